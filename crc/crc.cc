#include "crc/crc.h"
