#include "hkam/internal.h"

// Placeholders until delete and undelete land.
int HKAM_DELETE(struct HKAM*) { return 1; }
int HKAM_UNDELETE(struct HKAM*) { return 1; }
