#include "KOVFileServices.h"
