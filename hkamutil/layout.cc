// Slot decoding, the key hash and the probe sequence, as the record manager
// walks its index.

#include "hkamutil/layout.h"

#include "crc/crc.h"
#include "helomat/records.h"

namespace hkamutil {

Slot slot_at(std::span<const std::uint8_t> index, std::size_t number) {
  const std::size_t at = number * kSlotSize;
  return Slot{index[at], index[at + 1], records::get_u16(index, at + 2),
              records::get_u16(index, at + 4)};
}

std::uint16_t hash_max_of(long long index_length) {
  const auto length = static_cast<std::uint32_t>(index_length);
  return static_cast<std::uint16_t>(length / kSlotSize - 1u);
}

std::string upper_key(std::string_view key) {
  std::string upper(key);
  for (char& c : upper) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return upper;
}

std::uint16_t key_hash(std::string_view key) {
  CRC_REG_HI = 0;
  CRC_REG_LO = 0;
  for (const char c : upper_key(key)) {
    CRC_INPUT = static_cast<unsigned char>(c);
    CCITT_CRC_CALC();
  }
  CRC_INPUT = 0;
  CCITT_CRC_CALC();
  CCITT_CRC_CALC();
  return CRC_REG_HI;
}

ProbeSequence::ProbeSequence(std::uint16_t hash, std::uint16_t hash_max)
    : hash_max_(hash_max),
      first_(static_cast<std::uint16_t>(hash % hash_max)),
      step_(static_cast<std::uint16_t>((hash >> 8) % hash_max)),
      position_(first_) {
  if (step_ == 0) step_ = 1;
}

bool ProbeSequence::next() {
  position_ = static_cast<std::uint16_t>((static_cast<unsigned>(position_) + step_) % hash_max_);
  return position_ != first_;
}

}  // namespace hkamutil
