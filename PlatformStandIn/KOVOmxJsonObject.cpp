#include "KOVOmxJsonObject.h"
