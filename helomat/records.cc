#include "helomat/records.h"
