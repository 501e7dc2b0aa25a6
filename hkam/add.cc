// The keyed add: stores one record under its key, re-using the space of a
// deleted record where it may, and enlarges the index once the records
// appended pass three quarters of its slots.
//
// Slot states met on the key's probe sequence (docs/index-maintenance.md):
//   empty    HASH_PTR 0: ends the probe; the new entry may go here
//   live     compared when its hash is the key's: the same key refuses the add
//   deleted  of another hash: the first one whose record reads deleted is
//            the candidate for the new record (may_take_over); of the key's
//            hash and key: refuses the add when its record reads live, else
//            the candidate, replacing any
//   dead     passed by like a slot of another key: its record now belongs to
//            the entry that took it over, further on some probe sequence
//
// The writes come in this order, so that a stop between two of them leaves a
// state the reads and later adds cope with: SRCH_DEL's dead mark, the record,
// the new entry, the header slot, then the expansion. An appended record whose
// write fails is cut off again.

#include <algorithm>
#include <cstdint>
#include <optional>
#include <span>

#include "hkam/internal.h"
#include "platform/platform.h"
#include "records/records.h"

namespace {

constexpr long long kMaxRecordNumber = 0xFFFF;

// The whole-index search reads the slots in pieces of this many, so that it
// reads every index of a PRIME size, up to the largest (188 KiB), in one call.
constexpr std::uint32_t kSrchDelPieceSlots = PRIME.back();
// Its work buffer: like the other working variables it exists once, and it
// costs nothing in a program that never adds.
std::uint8_t srch_del_piece[kSrchDelPieceSlots * kIdxRecordSize];

// The key stored in `record` (the staging record DAT_REC unless another is
// given) at DAT_KEYPOS equals the handle's key. A string key is compared as
// the read compares a name: the text up to its zero, read from at most the
// name field's 31 bytes (never past the record), with a to z upper-cased. A
// binary key is the four bytes there. A key position outside the record
// holds no key.
bool stored_key_matches(const struct HKAM* h, const std::uint8_t* record = DAT_REC) {
  const int record_size = h->DAT_RECSIZE;
  const int keypos = h->DAT_KEYPOS;
  if (keypos < 0 || keypos >= record_size) return false;
  const std::uint8_t* stored = record + keypos;
  const std::size_t room = static_cast<std::size_t>(record_size - keypos);
  if (h->DAT_KEYTYPE != 0)
    return room >= 4 && records::get_u32(std::span(stored, room), 0) == h->BINARY_KEY;
  return stored_name_matches(stored, std::min(room, records::kUserNameWidth), h->STRING_KEY);
}

// Whether any of the eight slots at `slots` has a non-zero HASH_DEL_FLG, the
// first byte of each: one test for the eight instead of eight.
bool any_deleted_flag(const std::uint8_t* slots) {
  unsigned flags = 0;
  for (std::size_t s = 0; s < 8; ++s)
    flags |= slots[s * kIdxRecordSize];
  return flags != 0;
}

bool is_deleted(const IDX_RECORD& slot) {
  return slot.HASH_DEL_FLG != 0 && slot.HASH_RE_USED == 0;
}

// Whether the record that a deleted slot points to may be taken over: it
// reads as deleted, or it already holds the new key (this key's own add,
// stopped after its record). A record that reads live under another key is a
// caller every read finds although its slot says deleted: an undelete stopped
// before its slot, or a record appended under a stale entry after the data
// file was cut short. 1 yes, 0 no, or kHkamIoFailed when it cannot be read.
// The record is read into a buffer of its own: DAT_REC keeps what the add
// leaves in it.
int may_take_over(struct HKAM* h, std::uint16_t number) {
  if (!record_size_fits(h)) return kHkamIoFailed;
  std::uint8_t record[kHkamMaxRecsize];
  const auto size = static_cast<std::uint32_t>(h->DAT_RECSIZE);
  if (const int r = read_exact_at(h->DAT_HANDLE, number * size, std::span(record, size)); r != 0)
    return r;
  return record[0] != 0 || stored_key_matches(h, record) ? 1 : 0;
}

// Where the new entry and its record go.
struct Place {
  std::uint32_t slot = 0;    // index byte of the slot for the new entry
  std::uint16_t record = 0;  // record taken over; 0: none chosen yet
};

enum class Probe { kPlaced, kEmptySlot, kDuplicate, kNoSlot };

// Walks the key's probe sequence. kPlaced: `place` holds a deleted slot and
// its record to take over. kEmptySlot: `place.slot` is the empty slot that
// ended the probe. kDuplicate: a live entry holds the key. kNoSlot: the
// sequence came back to its start with neither.
int probe(struct HKAM* h, long long data_length, Place& place, Probe& outcome) {
  std::optional<Place> candidate;
  START_HASH();
  do {
    const std::uint32_t position = slot_position(HASH_VALUE);
    if (const int r = read_handle_slot(h, position); r != 0) return r;
    const IDX_RECORD slot = handle_slot(h);
    if (slot.HASH_PTR == 0) {
      if (candidate) {
        place = *candidate;
        outcome = Probe::kPlaced;
      } else {
        place.slot = position;
        outcome = Probe::kEmptySlot;
      }
      return 0;
    }
    // A pointer past the data file leads to no record and is never handed out.
    const bool in_file = record_in_file(h, slot.HASH_PTR, data_length);
    if (slot.HASH_CODE != HASH_CRC) {
      if (!candidate && is_deleted(slot) && in_file) {
        const int free = may_take_over(h, slot.HASH_PTR);
        if (free < 0) return free;
        if (free != 0) candidate = Place{position, slot.HASH_PTR};
      }
      continue;
    }
    if (slot.HASH_RE_USED != 0 || !in_file) continue;
    const int got = FETCH_DAT_REC(h);
    if (got < 0 || got != h->DAT_RECSIZE) return kHkamIoFailed;
    if (!stored_key_matches(h)) continue;
    // A record of the key that reads live is the key's live record, whatever
    // its slot says (an undelete stopped before its slot): every read finds it.
    if (slot.HASH_DEL_FLG == 0 || DAT_REC[0] == 0) {
      outcome = Probe::kDuplicate;
      return 0;
    }
    place = Place{position, slot.HASH_PTR};
    outcome = Probe::kPlaced;
    return 0;
  } while ((SEARCH = NEXT_HASH()) != 0);
  if (candidate) {
    place = *candidate;
    outcome = Probe::kPlaced;
  } else {
    outcome = Probe::kNoSlot;
  }
  return 0;
}

// SRCH_DEL with its failures: finds the first deleted slot among slots 1 to
// HASH_MAX - 1 whose record lies in the data file and may be taken over
// (may_take_over), marks it dead on disk and
// gives its record number in `record` (0 when there is none). The slots are
// read in large pieces, which finds the same slot as reading them 128 at a
// time, in one system call instead of up to 251. REQUIRES: HASH_MAX is set
// from the index length.
int take_deleted_record(struct HKAM* h, long long data_length, std::uint16_t& record) {
  record = 0;
  std::uint8_t* const piece = srch_del_piece;
  const std::uint32_t last = HASH_MAX;  // the last slot is not examined
  for (std::uint32_t first = 1; first < last; first += kSrchDelPieceSlots) {
    const std::uint32_t count = std::min(kSrchDelPieceSlots, last - first);
    const std::span<std::uint8_t> bytes(piece, count * kIdxRecordSize);
    h->IDXFPOS = first * kIdxRecordSize;
    if (const int r = read_exact_at(h->IDX_HANDLE, h->IDXFPOS, bytes); r != 0) return r;
    for (std::uint32_t i = 0; i < count; ++i) {
      // Most slots are empty or live: eight at a time, their deleted flags
      // tell so without decoding a slot.
      if (i % 8 == 0 && count - i >= 8 && !any_deleted_flag(piece + i * kIdxRecordSize)) {
        i += 7;
        continue;
      }
      const std::uint8_t* const at = piece + i * kIdxRecordSize;
      if (at[0] == 0) continue;
      const IDX_RECORD slot =
          decode_slot(std::span<const std::uint8_t, kIdxRecordSize>(at, kIdxRecordSize));
      if (!is_deleted(slot) || !record_in_file(h, slot.HASH_PTR, data_length)) continue;
      const int free = may_take_over(h, slot.HASH_PTR);
      if (free < 0) return free;
      if (free == 0) continue;
      IDX_RECORD dead = slot;
      dead.HASH_RE_USED = 1;
      if (const int r = write_handle_slot(h, (first + i) * kIdxRecordSize, dead); r != 0) return r;
      record = slot.HASH_PTR;
      return 0;
    }
  }
  return 0;
}

// After an append that failed part-way (a full disk), cuts the data file back
// to the length it had before, so that the failed add leaves no part record
// behind; a stop before the cut leaves one, which repair copies off. A file
// longer than the append could have made it has been written by another
// process meanwhile and is left as it is. The append's error stays the
// current one.
void cut_back(const struct HKAM* h, long long before, long long append_end) {
  const int cause = platform::last_error();
  const long long now = platform::length(h->DAT_HANDLE);
  if (now > before && now <= append_end) platform::truncate_file(h->DAT_HANDLE, before);
  platform::set_last_error(cause);
}

int add_locked(struct HKAM* h, int no_del_scan) {
  const long long data_length = platform::length(h->DAT_HANDLE);
  if (data_length < 0) return kHkamIoFailed;
  if (const int r = operation_hash_max(); r != 0) return r;
  const std::uint32_t fill_limit = 3 * static_cast<std::uint32_t>(HASH_MAX) / 4;

  std::uint8_t header_bytes[kIdxRecordSize];
  if (const int r = read_exact_at(h->IDX_HANDLE, 0, header_bytes); r != 0) return r;
  std::uint16_t count = decode_slot(header_bytes).HASH_CODE;

  HASH_CRC = CRC_CALC(h);
  Place place;
  Probe outcome = Probe::kNoSlot;
  if (const int r = probe(h, data_length, place, outcome); r != 0) return r;
  if (outcome == Probe::kDuplicate) return kHkamNotFound;
  if (outcome == Probe::kNoSlot) return kHkamFull;

  const std::uint32_t record_size = static_cast<std::uint32_t>(h->DAT_RECSIZE);
  if (outcome == Probe::kEmptySlot && no_del_scan == 0) {
    if (const int r = take_deleted_record(h, data_length, place.record); r != 0) return r;
  }
  if (place.record == 0) {
    // Appended on the first record boundary at or past the end, so that a
    // record cut short by an earlier stop never shifts the numbering; never
    // as record 0, whose number marks an empty slot, when the data file has
    // lost even that.
    const long long number = std::max((data_length + record_size - 1) / record_size, 1LL);
    if (number > kMaxRecordNumber) return kHkamFull;
    place.record = static_cast<std::uint16_t>(number);
    ++count;
  }

  const bool binary = h->DAT_KEYTYPE != 0;
  std::uint8_t* record = binary ? h->USER_MSG_REC : h->USER_REC;
  const std::size_t size = binary ? records::kUserMsgRecordSize : records::kUserRecordSize;
  records::put_u16(std::span(record, size),
                   binary ? records::kUserMsgHashCodeOffset : records::kUserHashCodeOffset,
                   HASH_CRC);
  h->DATFPOS = place.record * record_size;
  if (const int r = write_exact_at(h->DAT_HANDLE, h->DATFPOS, std::span(record, size)); r != 0) {
    const auto at = static_cast<long long>(h->DATFPOS);
    if (at >= data_length) cut_back(h, data_length, at + static_cast<long long>(size));
    return r;
  }
  const IDX_RECORD entry{record[0], 0, HASH_CRC, place.record};
  if (const int r = write_handle_slot(h, place.slot, entry); r != 0) return r;

  std::uint8_t header[kIdxRecordSize];
  encode_slot(IDX_RECORD{0, 0, count, 0}, header);
  if (const int r = write_exact_at(h->IDX_HANDLE, 0, header); r != 0) return r;
  if (count > fill_limit) IDX_EXPAND(h);
  return 0;
}

}  // namespace

std::uint32_t SRCH_DEL(struct HKAM* h) {
  const long long data_length = platform::length(h->DAT_HANDLE);
  std::uint16_t record = 0;
  if (data_length < 0 || index_hash_max(h) != 0) return 0;
  if (take_deleted_record(h, data_length, record) != 0) return 0;
  return static_cast<std::uint32_t>(record) * static_cast<std::uint32_t>(h->DAT_RECSIZE);
}

int HKAM_ADD(struct HKAM* h, int NO_DEL_SCAN) {
  if (h->HKAM_STATUS == 0) return kHkamNotFound;
  if (const int r = begin_keyed_operation(h); r != 0) return r;
  const int result = add_locked(h, NO_DEL_SCAN);
  end_keyed_operation(h);
  return result;
}
