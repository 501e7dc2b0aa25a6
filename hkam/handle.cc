#include "hkam/internal.h"
