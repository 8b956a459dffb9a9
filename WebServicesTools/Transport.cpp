#include "QORPPRWebServicesCalls.h"
