// The index file as the tool reads it directly, for the commands that look at
// every slot (list, check, stats): the record manager has no scan operation.
//
// base.IDX is a sequence of 6-byte slots, little-endian: HASH_DEL_FLG (1),
// HASH_RE_USED (1), HASH_CODE (2), HASH_PTR (2). Slot 0 is the header, whose
// HASH_CODE holds the count of records appended to the data file. Slot n lies
// at byte 6n and holds hash position n - 1; there are HASH_MAX = length / 6 - 1
// hash slots. A key's hash code is the CRC-16/XMODEM of its text with a to z
// upper-cased; its probe sequence starts at hash mod HASH_MAX and steps by
// (hash >> 8) mod HASH_MAX, or 1 when that is 0.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "hkam/hkam.h"

namespace hkamutil {

inline constexpr std::size_t kSlotSize = kIdxRecordSize;
// The index sizes (hash slots), ascending; a new index has the first.
inline constexpr std::array<std::uint16_t, 6> kTableSizes = PRIME;
// Records are numbered in 16 bits; record 0 holds no data.
inline constexpr std::size_t kMaxRecords = 65535;

struct Slot {
  std::uint8_t del_flag;  // HASH_DEL_FLG
  std::uint8_t re_used;   // HASH_RE_USED
  std::uint16_t code;     // HASH_CODE
  std::uint16_t pointer;  // HASH_PTR

  bool empty() const { return pointer == 0; }
  bool dead() const { return pointer != 0 && re_used != 0; }
  bool deleted() const { return pointer != 0 && re_used == 0 && del_flag != 0; }
  bool live() const { return pointer != 0 && re_used == 0 && del_flag == 0; }
};

// Slot `number` of an index image; REQUIRES: it lies wholly inside.
Slot slot_at(std::span<const std::uint8_t> index, std::size_t number);

// HASH_MAX of an index file of that length, as every operation derives it: an
// unsigned 32-bit (length / 6) - 1, truncated to 16 bits.
std::uint16_t hash_max_of(long long index_length);

// The key hash: CRC-16/XMODEM of the text with a to z upper-cased.
std::uint16_t key_hash(std::string_view key);
// a to z upper-cased, every other byte kept.
std::string upper_key(std::string_view key);

// The probe sequence of one hash code over hash_max (non-zero) positions.
class ProbeSequence {
 public:
  ProbeSequence(std::uint16_t hash, std::uint16_t hash_max);
  // The current hash position, 0 to hash_max - 1; its slot is position + 1.
  std::uint16_t position() const { return position_; }
  // Steps on; false once the sequence is back at its first position.
  bool next();

 private:
  std::uint16_t hash_max_;
  std::uint16_t first_;
  std::uint16_t step_;
  std::uint16_t position_;
};

}  // namespace hkamutil
