// The caller lookup: opens the board's user database USER through the record
// manager, reads the caller's record by name and compares its access level
// with the /A letter. The database is read without locks.

#include <string>

#include "futil/futil.h"
#include "helomat/helomat.h"
#include "hkam/hkam.h"

namespace helomat {
namespace {

// The handle of a database that cannot be opened is neither closed nor
// released: the run ends at once, and the handle stays here until it does
// (release_unopened_handle).
struct HKAM* unopened_handle = nullptr;

}  // namespace

void release_unopened_handle() {
  RELEASE_FCB(unopened_handle);
  unopened_handle = nullptr;
}

int FIND_USER() {
  struct HKAM* handle = ALLOCATE_FCB();
  // A handle that cannot be had is a database that cannot be opened.
  if (handle == nullptr) {
    PRINT_ERRORS(1, USERCTL);
    return 0;
  }
  handle->DAT_RECSIZE = static_cast<int>(records::kUserRecordSize);
  handle->DAT_KEYPOS = static_cast<int>(records::kUserNameOffset);
  handle->DAT_KEYTYPE = 0;
  // ZQPATH holds at most 255 characters and HKAM_PATH 255.
  static_assert(sizeof handle->HKAM_PATH >= kNameWidth);
  FARSTRCPY(handle->HKAM_PATH, state.ZQPATH.data());
  FARSTRCPY(handle->HKAM_FNAME, "USER");

  if (HKAM(kHkamOpen, handle) != 0) {
    PRINT_ERRORS(1, USERCTL);
    // The record manager opens USER.IDX, then USER.CTL, both in ZQPATH.
    const std::string home(text(state.ZQPATH));
    explain_open_failure(home + "USER.CTL", home + "USER.IDX");
    unopened_handle = handle;
    return 0;
  }

  // TOTNAME holds at most 30 characters and STRING_KEY 79.
  static_assert(sizeof handle->STRING_KEY >= kBoardNameWidth);
  FARSTRCPY(handle->STRING_KEY, state.TOTNAME.data());
  // Any result but 0 is no live record: a deleted one, none, or an index that
  // cannot be walked.
  if (HKAM(kHkamReadKey, handle) != 0) {
    PRINT_ERRORS(4, text(state.TOTNAME));
    HKAM(kHkamClose, handle);
    RELEASE_FCB(handle);
    return 1;
  }

  state.WORK_CHAR = state.PARMA[0];
  const char privel = static_cast<char>(handle->USER_REC[records::kUserPrivelOffset]);
  if (privel == state.WORK_CHAR) {
    state.LEVEL_MATCH = 1;
  } else {
    state.LEVEL_MATCH = 0;
    state.WORK_CHAR = privel;
  }

  HKAM(kHkamClose, handle);
  RELEASE_FCB(handle);
  return kGoOn;
}

}  // namespace helomat
