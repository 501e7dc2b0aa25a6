// File I/O with retries, the screen report, and the two token locks.
//
// READFILE and WRITEFILE move at most 512 bytes at a time through a buffer of
// the call's own; their positioned forms, which the keyed operations use, move
// the bytes at an offset straight to or from the caller's buffer. All retry a
// failing transfer every 500 ms, at most 20 times per call. The token locks are
// data record 0 and the index header slot; with RECORD_LOCKING set a keyed
// operation holds both for its whole run, so they stand for the whole database
// between processes.

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>
#include <string_view>

#include "hkam/internal.h"
#include "platform/platform.h"

namespace {

constexpr std::size_t kTransferSize = 512;
constexpr int kCreateAttempts = 32;  // one second apart: 31 pauses
constexpr unsigned kReportPauseMs = 2000;

// The byte count of a span as the wrappers count, capped to int.
std::size_t capped(std::size_t size) {
  return std::min(size, static_cast<std::size_t>(INT_MAX));
}

// The one retry loop of the four wrappers: `step(total)` moves some of the
// rest of `count` bytes and returns what its platform call returned. The total
// moved is the result, short at end of file or on a full disk (0); a failure
// is retried, kPositionFailed (positioned calls only) fails at once as a seek.
template <typename Step>
int transfer_all(std::size_t count, Step step) {
  std::size_t total = 0;
  int failures = 0;
  while (total < count) {
    const long n = step(total);
    if (n == platform::kPositionFailed) return -1;
    if (n > 0) {
      total += static_cast<std::size_t>(n);
    } else if (n == 0) {
      break;
    } else {
      if (++failures > kHkamRetryLimit) return static_cast<int>(n);
      platform::sleep_ms(kHkamRetryWaitMs);
    }
  }
  return static_cast<int>(total);
}

enum class LockOutcome { kHeld, kRefused, kUnsupported };

// Asks for the range until it is granted, waiting as READFILE waits between
// attempts; `before_waiting()` runs once, before the first wait. A file system
// without byte-range locks is the DOS machine without its file-sharing
// service: the request fails for good and the operation runs unlocked, as it
// always did there.
template <typename BeforeWaiting>
LockOutcome take_range(int fd, std::uint32_t offset, std::uint32_t length,
                       BeforeWaiting before_waiting) {
  int failures = 0;
  for (;;) {
    if (platform::lock_range(fd, offset, length) == 0) return LockOutcome::kHeld;
    const int error = platform::last_error();
    if (error != EACCES && error != EAGAIN) return LockOutcome::kUnsupported;
    if (++failures > kHkamRetryLimit) return LockOutcome::kRefused;
    if (failures == 1) before_waiting();
    platform::sleep_ms(kHkamRetryWaitMs);
  }
}

// LOCK_DAT and LOCK_IDX: the same steps on the fields of one file.
template <typename BeforeWaiting>
int lock_file(const struct HKAM* handle, int fd, std::uint32_t offset, std::uint32_t length,
              int& active, std::uint32_t& recorded_offset, std::uint32_t& recorded_length,
              BeforeWaiting before_waiting) {
  if (handle->RECORD_LOCKING == 0) return 0;
  switch (take_range(fd, offset, length, before_waiting)) {
    case LockOutcome::kHeld:
      active = 1;
      recorded_offset = offset;
      recorded_length = length;
      return 0;
    case LockOutcome::kUnsupported:
      return 0;
    case LockOutcome::kRefused:
      break;
  }
  return kHkamLockFailed;
}

void unlock_file(int fd, int& active, std::uint32_t offset, std::uint32_t length) {
  if (active != 0) platform::unlock_range(fd, offset, length);
  active = 0;
}

// Appends text to a bounded buffer, cutting it when the buffer is full.
class Message {
 public:
  void add(std::string_view text) {
    const std::size_t room = buffer_.size() - used_;
    const std::size_t n = std::min(room, text.size());
    std::memcpy(buffer_.data() + used_, text.data(), n);
    used_ += n;
  }
  std::string_view text() const { return {buffer_.data(), used_}; }

 private:
  std::array<char, 1024> buffer_;
  std::size_t used_ = 0;
};

}  // namespace

int READFILE(int fd, std::span<std::uint8_t> destination) {
  std::array<std::uint8_t, kTransferSize> transfer;
  const std::size_t count = capped(destination.size());
  return transfer_all(count, [&](std::size_t total) {
    const std::size_t piece = std::min(kTransferSize, count - total);
    const long n = platform::read(fd, std::span(transfer.data(), piece));
    if (n > 0)
      std::memcpy(destination.data() + total, transfer.data(), static_cast<std::size_t>(n));
    return n;
  });
}

int WRITEFILE(int fd, std::span<const std::uint8_t> source) {
  std::array<std::uint8_t, kTransferSize> transfer;
  const std::size_t count = capped(source.size());
  return transfer_all(count, [&](std::size_t total) {
    const std::size_t piece = std::min(kTransferSize, count - total);
    std::memcpy(transfer.data(), source.data() + total, piece);
    return platform::write(fd, std::span<const std::uint8_t>(transfer.data(), piece));
  });
}

int READFILE_AT(int fd, std::uint32_t offset, std::span<std::uint8_t> destination) {
  const std::size_t count = capped(destination.size());
  return transfer_all(count, [&](std::size_t total) {
    return platform::read_at(fd, static_cast<long long>(offset) + static_cast<long long>(total),
                             destination.subspan(total, count - total));
  });
}

int WRITEFILE_AT(int fd, std::uint32_t offset, std::span<const std::uint8_t> source) {
  const std::size_t count = capped(source.size());
  return transfer_all(count, [&](std::size_t total) {
    return platform::write_at(fd, static_cast<long long>(offset) + static_cast<long long>(total),
                              source.subspan(total, count - total));
  });
}

int SEEKFILE(int fd, std::uint32_t offset, int origin) {
  platform::Origin from = platform::Origin::kStart;
  if (origin == 1) from = platform::Origin::kCurrent;
  if (origin == 2) from = platform::Origin::kEnd;
  return platform::seek(fd, offset, from) < 0 ? -1 : 0;
}

int CREATEFILE(const char* name) {
  for (int attempt = 1;; ++attempt) {
    // A work file lies in the database's folder, which every node writes: a
    // symbolic link left at its name is not followed, so that no file it
    // names is emptied or made.
    const int fd = platform::create_truncate_no_link(name);
    if (fd >= 0) return fd;
    // A missing directory, a lack of handles, such a link or what else the
    // create refuses at the name (a FIFO, a second name of a file) will not
    // mend itself; anything else (a file held or read-only) may, so it is tried
    // again for a while.
    const int error = platform::last_error();
    const bool lasting = error == ENOENT || error == ENOTDIR || error == EMFILE ||
                         error == ENFILE || error == ELOOP || error == platform::kErrorNamedPipe ||
                         error == platform::kErrorDevice || error == platform::kErrorSocket ||
                         error == platform::kErrorNotRegular || error == platform::kErrorSecondName;
    if (attempt == kCreateAttempts || lasting) {
      PRT_ERROR(HKAM_TAG, "Unable to create: %s", name);
      return -1;
    }
    platform::sleep_seconds(1);
  }
}

int CLOSEFILE(int fd, const char* name) {
  const int result = platform::close(fd);
  if (result < 0) PRT_ERROR(HKAM_TAG, "Unable to close: %s", name);
  return result;
}

void PRT_ERROR(const char* tag, const char* format, const char* argument) {
  // Laid out as the pattern "\n\n%s: %s\n" + format + "\n\n" with the error
  // text and the argument, but assembled piece by piece: no text that comes
  // from outside (a tag, a file name) is ever read as a format.
  const std::string_view reason = platform::error_text();
  Message message;
  message.add("\n\n");
  message.add(tag);
  message.add(": ");
  message.add(reason);
  message.add("\n");
  const std::string_view pattern = format;
  const std::size_t at = pattern.find("%s");
  if (at == std::string_view::npos) {
    message.add(pattern);
  } else {
    message.add(pattern.substr(0, at));
    message.add(argument == nullptr ? "" : argument);
    message.add(pattern.substr(at + 2));
  }
  message.add("\n\n");
  platform::direct_output(message.text());
  platform::sleep_ms(kReportPauseMs);
}

int LOCK_DAT(struct HKAM* handle, std::uint32_t offset, std::uint32_t length) {
  return lock_file(handle, handle->DAT_HANDLE, offset, length, handle->DAT_LOCK_ACTIVE,
                   handle->DAT_LOCK_OFFSET, handle->DAT_LOCK_LGTH, [] {});
}

int lock_data_for_operation(struct HKAM* handle, std::uint32_t offset, std::uint32_t length) {
  // The process that holds the data lock may be rebuilding the index, and
  // where a file that any process has open cannot be replaced (Windows
  // without POSIX renames, wine) its swap would wait for this handle's index
  // while this handle waits for its lock.
  return lock_file(handle, handle->DAT_HANDLE, offset, length, handle->DAT_LOCK_ACTIVE,
                   handle->DAT_LOCK_OFFSET, handle->DAT_LOCK_LGTH, [handle] {
                     if (handle->IDX_HANDLE < 0 || handle->IDX_LOCK_ACTIVE != 0) return;
                     platform::close(handle->IDX_HANDLE);
                     handle->IDX_HANDLE = -1;
                     handle->IDX_ID_KNOWN = 0;
                   });
}

int LOCK_IDX(struct HKAM* handle, std::uint32_t offset, std::uint32_t length) {
  return lock_file(handle, handle->IDX_HANDLE, offset, length, handle->IDX_LOCK_ACTIVE,
                   handle->IDX_LOCK_OFFSET, handle->IDX_LOCK_LGTH, [] {});
}

void UNLOCK_DAT(struct HKAM* handle) {
  unlock_file(handle->DAT_HANDLE, handle->DAT_LOCK_ACTIVE, handle->DAT_LOCK_OFFSET,
              handle->DAT_LOCK_LGTH);
}

void UNLOCK_IDX(struct HKAM* handle) {
  unlock_file(handle->IDX_HANDLE, handle->IDX_LOCK_ACTIVE, handle->IDX_LOCK_OFFSET,
              handle->IDX_LOCK_LGTH);
}
