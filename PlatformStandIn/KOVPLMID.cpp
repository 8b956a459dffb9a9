#include "KOVPLMID.h"
