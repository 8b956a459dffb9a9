/*
 * Defines the toolbox's private constructor and destructor out of line, beside the module marker.
 */
#include "QORPPRWebServicesCalls.h"

QORPPRWebServicesCalls::QORPPRWebServicesCalls() = default;
QORPPRWebServicesCalls::~QORPPRWebServicesCalls() = default;

extern "C" int ARBELON_PRX2_INTERNAL_QORPPRWebServicesTools() {
  return 1;
}
