#include "hkam/internal.h"

// Placeholder until the add lands: refused with the code for an unknown operation.
int HKAM_ADD(struct HKAM*, int) { return 1; }
std::uint32_t SRCH_DEL(struct HKAM*) { return 0; }
