#include "KOVGetEnv.h"
