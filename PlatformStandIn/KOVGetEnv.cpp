/*
 * Reads an environment variable; a null name or unset variable gives null.
 */
#include "KOVGetEnv.h"

#include <cstdlib>

const char* KOVGetEnv(const char* name) {
  if (name == nullptr) return nullptr;
  return std::getenv(name);
}
