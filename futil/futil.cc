#include "futil/futil.h"
