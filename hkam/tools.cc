// The operations for tools beyond the dispatcher's: an open for reading only,
// and the rewrite in place of the record a keyed read finds.

#include <array>
#include <cstring>
#include <span>

#include "hkam/internal.h"
#include "platform/platform.h"
#include "records/records.h"

namespace {

struct Span {
  std::size_t offset;
  std::size_t size;
};

// The bytes a rewrite must leave as they are: the deleted flag, the key and
// the hash code, under which the index holds the record.
constexpr std::array<Span, 3> kUserKept = {{
    {records::kUserDeletedOffset, 1},
    {records::kUserNameOffset, records::kUserNameWidth},
    {records::kUserHashCodeOffset, 2},
}};
constexpr std::array<Span, 3> kUserMsgKept = {{
    {records::kUserMsgDeletedOffset, 1},
    {records::kUserMsgCallerNoOffset, 4},
    {records::kUserMsgHashCodeOffset, 2},
}};

bool kept(std::span<const Span> spans, const std::uint8_t* before, const std::uint8_t* after) {
  for (const Span& span : spans) {
    if (std::memcmp(before + span.offset, after + span.offset, span.size) != 0) return false;
  }
  return true;
}

int rewrite_found(struct HKAM* handle, int flag, HkamChange change, void* context) {
  const int found = search_keyed(handle, flag);
  if (found != 0) return found;  // missing, deleted, or a failure
  const bool user = handle->DAT_KEYTYPE == 0;
  std::uint8_t* record = user ? handle->USER_REC : handle->USER_MSG_REC;
  const std::size_t size = user ? records::kUserRecordSize : records::kUserMsgRecordSize;
  std::array<std::uint8_t, records::kUserRecordSize> before;
  std::memcpy(before.data(), record, size);
  if (const int refused = change(std::span<std::uint8_t>(record, size), context); refused != 0) {
    std::memcpy(record, before.data(), size);
    return refused;
  }
  if (!kept(user ? std::span<const Span>(kUserKept) : std::span<const Span>(kUserMsgKept),
            before.data(), record)) {
    std::memcpy(record, before.data(), size);
    return kHkamKeyChanged;
  }
  return write_exact_at(handle->DAT_HANDLE, handle->DATFPOS,
                        std::span<const std::uint8_t>(record, size));
}

}  // namespace

int HKAM_OPEN_READ_ONLY(struct HKAM* handle) {
  if (handle == nullptr) return 1;
  if (handle->HKAM_STATUS != 0) return 3;
  if (!record_size_fits(handle) || BUILD_FILENAMES(handle) != 0) return 1;
  // Linux knows no sharing modes: every open shares the file (deny-none).
  const int idx = platform::open_file(IDX_FILE, platform::Access::kRead);
  const int dat = platform::open_file(DAT_FILE, platform::Access::kRead);
  return keep_open_pair(handle, idx, dat, true);
}

int HKAM_REWRITE(struct HKAM* handle, int flag, HkamChange change, void* context) {
  if (handle == nullptr || handle->HKAM_STATUS == 0 || change == nullptr) return kHkamNotFound;
  if (handle->DAT_KEYTYPE != 0 && handle->DAT_KEYTYPE != 1) return kHkamNotFound;
  if (const int begun = begin_keyed_operation(handle); begun < 0) return begun;
  const int result = rewrite_found(handle, flag, change, context);
  end_keyed_operation(handle);
  return result;
}
