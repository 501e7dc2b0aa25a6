// Reading a database's two files whole, under its token locks when asked.

#include "hkamutil/rawfiles.h"

#include <cerrno>
#include <string>

#include "hkamutil/console.h"
#include "hkamutil/layout.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

constexpr int kLockAttempts = 21;  // the first and 20 retries
constexpr unsigned kLockWaitMs = 500;

// A file that is to be locked is opened for writing too: the platform's locks
// are write locks.
int open_for_reading(const std::string& name, bool locking, platform::File& file) {
  file = platform::File(
      platform::open_file(name, locking ? platform::Access::kReadWrite : platform::Access::kRead));
  if (file.is_open()) return 0;
  error("cannot open " + name + ": " + std::string(platform::error_text()));
  return 3;
}

}  // namespace

RangeLock::~RangeLock() {
  if (fd_ >= 0) platform::unlock_range(fd_, 0, length_);
}

bool RangeLock::take(int fd, std::uint32_t length) {
  // Only a lock that another holder keeps is asked for again; a file system
  // without locks refuses at once.
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (attempt > 0) platform::sleep_ms(kLockWaitMs);
    if (platform::lock_range(fd, 0, length) == 0) {
      fd_ = fd;
      length_ = length;
      return true;
    }
    if (platform::last_error() != EACCES) return false;
  }
  return false;
}

int take_token_lock(const Base& base, int fd, std::uint32_t length, RangeLock& lock) {
  if (lock.take(fd, length)) return 0;
  if (platform::last_error() == EACCES) {
    error(base.typed + ": the database is locked by another process; gave up after 10 seconds");
  } else {
    error(base.typed + ": cannot lock the database: " + std::string(platform::error_text()));
  }
  return 3;
}

int read_image(int fd, const std::string& name, long long limit, long long& length,
               std::vector<std::uint8_t>& image) {
  length = platform::length(fd);
  if (length < 0 || platform::seek(fd, 0, platform::Origin::kStart) < 0) {
    error("cannot read " + name + ": " + std::string(platform::error_text()));
    return 3;
  }
  image.assign(static_cast<std::size_t>(length < limit ? length : limit), 0);
  std::size_t done = 0;
  while (done < image.size()) {
    const long n = platform::read(fd, std::span<std::uint8_t>(image).subspan(done));
    if (n < 0) {
      error("cannot read " + name + ": " + std::string(platform::error_text()));
      return 3;
    }
    if (n == 0) break;  // the file shrank while it was read
    done += static_cast<std::size_t>(n);
  }
  image.resize(done);
  return 0;
}

int read_raw_images(const Base& base, Kind kind, int data_fd, int index_fd, RawDatabase& database) {
  database = RawDatabase{};
  database.kind = kind;
  database.record_size = static_cast<std::size_t>(layout_of(kind).record_size);
  const auto data_limit = static_cast<long long>((kMaxRecords + 1) * database.record_size);
  const auto index_limit = static_cast<long long>((kMaxRecords + 1) * kSlotSize);
  if (const int status = read_image(index_fd, base.index_file(), index_limit, database.index_length,
                                    database.index);
      status != 0) {
    return status;
  }
  return read_image(data_fd, base.data_file(), data_limit, database.data_length, database.data);
}

int read_raw_database(const Base& base, Kind kind, bool locking, RawDatabase& database) {
  const std::string data_name = base.data_file();
  const std::string index_name = base.index_file();

  platform::File data_file;
  platform::File index_file;
  if (const int status = open_for_reading(index_name, locking, index_file); status != 0)
    return status;
  if (const int status = open_for_reading(data_name, locking, data_file); status != 0)
    return status;

  RangeLock data_lock;
  RangeLock index_lock;
  if (locking) {
    const auto record_size = static_cast<std::uint32_t>(layout_of(kind).record_size);
    if (const int status = take_token_lock(base, data_file.fd(), record_size, data_lock);
        status != 0) {
      return status;
    }
    if (const int status = take_token_lock(base, index_file.fd(), kSlotSize, index_lock);
        status != 0) {
      return status;
    }
  }

  return read_raw_images(base, kind, data_file.fd(), index_file.fd(), database);
}

}  // namespace hkamutil
