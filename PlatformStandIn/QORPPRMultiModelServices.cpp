#include "QORPPRMultiModelServices.h"
