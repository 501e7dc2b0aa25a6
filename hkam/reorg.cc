#include "hkam/internal.h"

// Placeholders until the index rebuild lands.
void RE_ORG(struct HKAM*) {}
void IDX_EXPAND(struct HKAM*) {}
int BACKUP_IDX(struct HKAM*) { return 0; }
int FEXIST(const char*) { return 0; }
