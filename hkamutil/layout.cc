// Slot decoding, the key hash and the probe sequence, as the record manager
// walks its index: the layout comes from the record manager's header.

#include "hkamutil/layout.h"

#include "futil/futil.h"
#include "hkam/hkam.h"

namespace hkamutil {

Slot slot_at(std::span<const std::uint8_t> index, std::size_t number) {
  const IDX_RECORD slot = decode_slot(index.subspan(number * kSlotSize).first<kIdxRecordSize>());
  return Slot{slot.HASH_DEL_FLG, slot.HASH_RE_USED, slot.HASH_CODE, slot.HASH_PTR};
}

std::uint16_t hash_max_of(long long index_length) {
  return hash_max_for_length(index_length);
}

std::string upper_key(std::string_view key) {
  std::string upper(key);
  for (char& c : upper)
    c = ascii_upper(c);
  return upper;
}

std::uint16_t key_hash(std::string_view key) {
  return hkam_key_hash(key);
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
