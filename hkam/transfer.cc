// Whole transfers at a position, shared by the add, delete and undelete and
// the index rebuild: each moves exactly the bytes asked for, or reports the
// operation failed, so that nothing is written from data that was not read.

#include <cerrno>
#include <cstdint>
#include <span>

#include "hkam/internal.h"
#include "platform/platform.h"

int read_exact_at(int fd, std::uint32_t offset, std::span<std::uint8_t> bytes) {
  const int got = READFILE_AT(fd, offset, bytes);
  return got >= 0 && static_cast<std::size_t>(got) == bytes.size() ? 0 : kHkamIoFailed;
}

int write_exact_at(int fd, std::uint32_t offset, std::span<const std::uint8_t> bytes) {
  const int put = WRITEFILE_AT(fd, offset, bytes);
  if (put >= 0 && static_cast<std::size_t>(put) == bytes.size()) return 0;
  // A write that moved only part of its bytes ran out of space.
  if (put >= 0) platform::set_last_error(ENOSPC);
  return kHkamIoFailed;
}

bool record_in_file(const struct HKAM* h, std::uint16_t number, long long data_length) {
  const long long size = h->DAT_RECSIZE;
  return number != 0 && (static_cast<long long>(number) + 1) * size <= data_length;
}

int read_handle_slot(struct HKAM* h, std::uint32_t position) {
  h->IDXFPOS = position;
  return read_exact_at(h->IDX_HANDLE, position,
                       std::span<std::uint8_t>(h->IDX_REC, kIdxRecordSize));
}

int write_handle_slot(struct HKAM* h, std::uint32_t position, const IDX_RECORD& slot) {
  set_handle_slot(h, slot);
  h->IDXFPOS = position;
  return write_exact_at(h->IDX_HANDLE, position,
                        std::span<const std::uint8_t>(h->IDX_REC, kIdxRecordSize));
}

namespace {

int hash_max_from(long long length) {
  if (length < 2 * static_cast<long long>(kIdxRecordSize)) return kHkamDamaged;
  HASH_MAX = hash_max_for_length(length);
  return HASH_MAX == 0 ? kHkamDamaged : 0;
}

}  // namespace

int index_hash_max(struct HKAM* h) {
  const long long length = platform::length(h->IDX_HANDLE);
  if (length < 0) return kHkamIoFailed;
  return hash_max_from(length);
}

int operation_hash_max() {
  return hash_max_from(IDX_LENGTH);
}
