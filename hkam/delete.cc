// Delete and undelete: set or clear the deleted flag of the record stored
// under a key, first in the record, then in its index slot. Nothing is
// removed; a deleted record stays readable and undeletable until an add takes
// its space over. String-keyed databases only.
//
// The search takes the first slot of the key's probe sequence whose hash and
// stored name match, passing dead slots by: a dead slot's record belongs to the
// entry that took it over, which lies further on and decides.

#include <cstdint>
#include <span>

#include "hkam/internal.h"
#include "platform/platform.h"
#include "records/records.h"

namespace {

enum class Flag { kDelete, kUndelete };

// Finds the key's record: 0 with the record in USER_REC and DATFPOS, its slot
// in IDX_REC and IDXFPOS; kHkamNotFound when no record is stored under it.
int find_record(struct HKAM* h) {
  const long long data_length = platform::length(h->DAT_HANDLE);
  if (data_length < 0) return kHkamIoFailed;
  if (const int r = operation_hash_max(); r != 0) return r;
  HASH_CRC = CRC_CALC(h);
  START_HASH();
  do {
    if (const int r = read_handle_slot(h, slot_position(HASH_VALUE)); r != 0) return r;
    const IDX_RECORD slot = handle_slot(h);
    if (slot.HASH_PTR == 0) return kHkamNotFound;
    if (slot.HASH_CODE != HASH_CRC || slot.HASH_RE_USED != 0) continue;
    if (!record_in_file(h, slot.HASH_PTR, data_length)) continue;
    const int got = FETCH_DAT_REC(h);
    if (got < 0 || got != h->DAT_RECSIZE) return kHkamIoFailed;
    if (MOV_TEST(h, h->USER_REC) != 0) return 0;
  } while ((SEARCH = NEXT_HASH()) != 0);
  return kHkamNotFound;
}

int write_record(struct HKAM* h) {
  return write_exact_at(h->DAT_HANDLE, h->DATFPOS,
                        std::span<const std::uint8_t>(h->USER_REC, records::kUserRecordSize));
}

int set_flags(struct HKAM* h, Flag flag) {
  if (const int r = find_record(h); r != 0) return r;
  std::uint8_t& deleted = h->USER_REC[records::kUserDeletedOffset];
  IDX_RECORD slot = handle_slot(h);
  if (flag == Flag::kDelete) {
    if (h->USER_REC[records::kUserBannedOffset] != 0) return 1;
    deleted = 1;
    if (const int r = write_record(h); r != 0) return r;
    slot.HASH_DEL_FLG = 1;
    return write_handle_slot(h, h->IDXFPOS, slot);
  }
  if (deleted != 0) {
    deleted = 0;
    if (const int r = write_record(h); r != 0) return r;
  }
  if (slot.HASH_DEL_FLG != 0) {
    slot.HASH_DEL_FLG = 0;
    return write_handle_slot(h, h->IDXFPOS, slot);
  }
  return 0;
}

int run(struct HKAM* h, Flag flag) {
  if (h->HKAM_STATUS == 0 || h->DAT_KEYTYPE != 0) return kHkamNotFound;
  if (const int r = begin_keyed_operation(h); r != 0) return r;
  const int result = set_flags(h, flag);
  end_keyed_operation(h);
  return result;
}

}  // namespace

int HKAM_DELETE(struct HKAM* h) {
  return run(h, Flag::kDelete);
}

int HKAM_UNDELETE(struct HKAM* h) {
  return run(h, Flag::kUndelete);
}
