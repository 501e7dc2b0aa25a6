// The record manager's working variables, the index slot's encoding, the key
// hash and the double-hashing probe sequence.

#include <cstring>

#include "crc/crc.h"
#include "futil/futil.h"
#include "hkam/internal.h"
#include "records/records.h"

std::uint16_t HASH_MAX = 0;
std::uint16_t HASH_CRC = 0;
std::uint16_t HASH_VALUE = 0;
std::uint16_t HASH_FIRST = 0;
std::uint16_t DELTA_HASH = 0;
std::uint16_t SEARCH = 0;
std::uint8_t DAT_REC[kHkamMaxRecsize] = {};
long long IDX_LENGTH = 0;
char DAT_FILE[kHkamFileNameSize] = {};
char IDX_FILE[kHkamFileNameSize] = {};

void HKAM_RESET() {
  HASH_MAX = 0;
  HASH_CRC = 0;
  HASH_VALUE = 0;
  HASH_FIRST = 0;
  DELTA_HASH = 0;
  SEARCH = 0;
  IDX_LENGTH = 0;
  std::memset(DAT_REC, 0, sizeof DAT_REC);
  std::memset(DAT_FILE, 0, sizeof DAT_FILE);
  std::memset(IDX_FILE, 0, sizeof IDX_FILE);
}

IDX_RECORD decode_slot(std::span<const std::uint8_t, kIdxRecordSize> bytes) {
  IDX_RECORD slot{};
  slot.HASH_DEL_FLG = bytes[0];
  slot.HASH_RE_USED = bytes[1];
  slot.HASH_CODE = records::get_u16(bytes, 2);
  slot.HASH_PTR = records::get_u16(bytes, 4);
  return slot;
}

void encode_slot(const IDX_RECORD& slot, std::span<std::uint8_t, kIdxRecordSize> bytes) {
  bytes[0] = slot.HASH_DEL_FLG;
  bytes[1] = slot.HASH_RE_USED;
  records::put_u16(bytes, 2, slot.HASH_CODE);
  records::put_u16(bytes, 4, slot.HASH_PTR);
}

std::uint16_t hkam_key_hash(std::string_view key) {
  // The table gives what the bit-serial register gives after the key and two
  // zero bytes, eight times faster; the register set is left as those steps
  // would leave it.
  std::uint16_t hash = 0;
  for (const char c : key)
    hash = crc::crc16_update(hash, static_cast<std::uint8_t>(ascii_upper(c)));
  CRC_REG_HI = hash;
  CRC_REG_LO = 0;
  CRC_INPUT = 0;
  return hash;
}

std::uint16_t CRC_CALC(struct HKAM* handle) {
  char* key = handle->STRING_KEY;
  // A key without a terminator in its 80 bytes is taken as its first 79, so
  // that hashing and comparing never read past the field.
  if (std::memchr(key, '\0', kHkamKeySize) == nullptr) key[kHkamKeySize - 1] = '\0';
  FARSTRUPR(key);
  return hkam_key_hash(key);
}

void START_HASH() {
  HASH_VALUE = static_cast<std::uint16_t>(HASH_CRC % HASH_MAX);
  HASH_FIRST = HASH_VALUE;
  DELTA_HASH = DELTA_CALC();
  SEARCH = 1;
}

std::uint16_t DELTA_CALC() {
  const auto step = static_cast<std::uint16_t>((HASH_CRC >> 8) % HASH_MAX);
  return step == 0 ? std::uint16_t{1} : step;
}

std::uint16_t NEXT_HASH() {
  // The sum is taken in 32 bits: with a prime HASH_MAX below 32768 this is the
  // 16-bit sum, and a damaged index of more hash slots cannot make the
  // sequence wrap into a cycle that never comes back to its first position.
  const std::uint32_t next = (static_cast<std::uint32_t>(HASH_VALUE) + DELTA_HASH) % HASH_MAX;
  HASH_VALUE = static_cast<std::uint16_t>(next);
  return HASH_VALUE == HASH_FIRST ? 0 : 1;
}

std::uint16_t hash_max_for_length(long long index_length) {
  const auto length = static_cast<std::uint32_t>(index_length);
  return static_cast<std::uint16_t>(length / kIdxRecordSize - 1u);
}
