#include "KOVOmxJson.h"
