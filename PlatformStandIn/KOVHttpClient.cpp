#include "KOVHttpClient.h"
