// The handle's allocation and release, and the owner that closes an open
// handle before releasing it.

#include <new>

#include "hkam/internal.h"
#include "records/records.h"

struct HKAM* ALLOCATE_FCB() {
  struct HKAM* handle = new (std::nothrow) struct HKAM();
  if (handle == nullptr) return nullptr;
  handle->USER_REC = new (std::nothrow) std::uint8_t[records::kUserRecordSize]();
  handle->USER_MSG_REC = new (std::nothrow) std::uint8_t[records::kUserMsgRecordSize]();
  handle->IDX_REC = new (std::nothrow) std::uint8_t[kIdxRecordSize]();
  // All three allocations run before any is checked. The handle starts zeroed and delete[] ignores
  // null, so one release covers any mix of buffers obtained and refused.
  if (handle->USER_REC == nullptr || handle->USER_MSG_REC == nullptr ||
      handle->IDX_REC == nullptr) {
    RELEASE_FCB(handle);
    return nullptr;
  }
  return handle;
}

void RELEASE_FCB(struct HKAM* handle) {
  if (handle == nullptr) return;
  delete[] handle->IDX_REC;
  delete[] handle->USER_MSG_REC;
  delete[] handle->USER_REC;
  delete handle;
}

void HkamCloser::operator()(struct HKAM* handle) const {
  if (handle == nullptr) return;
  // The close needs the live handle, so it comes before the release. Its result is dropped: the
  // handle is freed even when closing fails.
  if (handle->HKAM_STATUS != 0) HKAM(kHkamClose, handle);
  RELEASE_FCB(handle);
}
