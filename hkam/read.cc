// The keyed read: walks the probe sequence of the key's hash code and returns
// the first record whose key matches, by name or by caller number.

#include <cstring>

#include "futil/futil.h"
#include "hkam/internal.h"
#include "platform/platform.h"
#include "records/records.h"

namespace {

// True when the record's USER_NAME equals the key; a name without its
// terminator is compared as the field's 31 bytes.
bool name_matches(const std::uint8_t* record, const char* key) {
  return stored_name_matches(record + records::kUserNameOffset, records::kUserNameWidth, key);
}

std::uint32_t caller_number(const std::uint8_t* record, std::size_t size, std::size_t offset) {
  return records::get_u32(std::span<const std::uint8_t>(record, size), offset);
}

// Copies the staged record into the handle's buffer for its kind of database
// and tells whether its key is the one searched for.
bool staged_record_matches(struct HKAM* handle, int flag) {
  switch (handle->DAT_KEYTYPE) {
    case 0:
      std::memcpy(handle->USER_REC, DAT_REC, records::kUserRecordSize);
      if (flag != 0) {
        return caller_number(handle->USER_REC, records::kUserRecordSize,
                             records::kUserCallerNoOffset) == handle->BINARY_KEY;
      }
      return name_matches(handle->USER_REC, handle->STRING_KEY);
    case 1:
      std::memcpy(handle->USER_MSG_REC, DAT_REC, records::kUserMsgRecordSize);
      return caller_number(handle->USER_MSG_REC, records::kUserMsgRecordSize,
                           records::kUserMsgCallerNoOffset) == handle->BINARY_KEY;
    default:
      return false;
  }
}

}  // namespace

int search_keyed(struct HKAM* handle, int flag) {
  if (const int r = operation_hash_max(); r != 0) return r;
  HASH_CRC = flag != 0 ? handle->HASH_KEY : CRC_CALC(handle);
  START_HASH();
  do {
    // The slot lies within the length the operation began with: a short read
    // is a failure.
    if (const int r = read_handle_slot(handle, slot_position(HASH_VALUE)); r != 0) return r;
    const IDX_RECORD slot = handle_slot(handle);
    if (slot.HASH_PTR == 0) return kHkamNotFound;
    if (slot.HASH_CODE == HASH_CRC) {
      const int fetched = FETCH_DAT_REC(handle);
      if (fetched < 0) return kHkamIoFailed;
      // A record cut off by the end of the data file is no record: the slot
      // is damaged or ahead of an add in another process. The walk goes on.
      if (fetched == handle->DAT_RECSIZE && staged_record_matches(handle, flag)) {
        return DAT_REC[0];
      }
    }
    SEARCH = NEXT_HASH();
  } while (SEARCH != 0);
  return kHkamNotFound;
}

bool stored_name_matches(const std::uint8_t* stored, std::size_t width, const char* key) {
  std::size_t i = 0;
  for (; i < width && stored[i] != 0; ++i) {
    if (ascii_upper(static_cast<char>(stored[i])) != key[i]) return false;
  }
  return key[i] == '\0';
}

int FETCH_DAT_REC(struct HKAM* handle) {
  if (!record_size_fits(handle)) return -1;
  const auto size = static_cast<std::uint32_t>(handle->DAT_RECSIZE);
  handle->DATFPOS = size * handle_slot(handle).HASH_PTR;
  return READFILE_AT(handle->DAT_HANDLE, handle->DATFPOS, std::span<std::uint8_t>(DAT_REC, size));
}

int MOV_TEST(struct HKAM* handle, std::uint8_t* record) {
  std::memcpy(record, DAT_REC, records::kUserRecordSize);
  return name_matches(record, handle->STRING_KEY) ? 1 : 0;
}

int HKAM_READ(struct HKAM* handle, int flag) {
  if (handle->HKAM_STATUS == 0) return kHkamNotFound;
  const int begun = begin_keyed_operation(handle);
  if (begun < 0) return begun;
  const int result = search_keyed(handle, flag);
  end_keyed_operation(handle);
  return result;
}
