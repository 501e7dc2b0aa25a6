// Reading a database's two files whole, under its token locks when asked.

#include "hkamutil/rawfiles.h"

#include <cerrno>
#include <string>

#include "hkamutil/console.h"
#include "hkamutil/database.h"
#include "hkamutil/layout.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

constexpr int kLockAttempts = 21;  // the first and 20 retries
constexpr unsigned kLockWaitMs = 500;

// Opens one file; on failure names it and returns 3.
int open_one(const std::string& name, platform::Access access, platform::File& file) {
  file = platform::File(platform::open_regular(name, access));
  if (file.is_open()) return 0;
  error(cannot_open(name));
  return 3;
}

// After a token lock was not granted: says that another process holds it, or
// why the file system refused it, and returns 3.
int lock_failure(const Base& base) {
  if (platform::last_error() == EACCES) {
    report_locks_held(base);
  } else {
    error(base.typed + ": cannot lock the database: " + std::string(platform::error_text()));
  }
  return 3;
}

}  // namespace

RangeLock::~RangeLock() {
  release();
}

void RangeLock::release() {
  if (fd_ >= 0) platform::unlock_range(fd_, 0, length_);
  fd_ = -1;
}

bool RangeLock::take(int fd, std::uint32_t length, bool shared,
                     const std::function<void()>& before_waiting) {
  for (int attempt = 0; attempt < kLockAttempts; ++attempt) {
    if (attempt == 1 && before_waiting) before_waiting();
    if (attempt > 0) platform::sleep_ms(kLockWaitMs);
    const int result =
        shared ? platform::lock_range_shared(fd, 0, length) : platform::lock_range(fd, 0, length);
    if (result == 0) {
      fd_ = fd;
      length_ = length;
      return true;
    }
    if (platform::no_lock_support(platform::last_error())) return true;
    if (platform::last_error() != EACCES) return false;
  }
  return false;
}

int take_token_lock(const Base& base, int fd, std::uint32_t length, RangeLock& lock) {
  return lock.take(fd, length) ? 0 : lock_failure(base);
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
  int refusals = 0;
  while (done < image.size()) {
    const long n = platform::read(fd, std::span<std::uint8_t>(image).subspan(done));
    // Where locks are mandatory (Windows) a range that another process holds
    // locked cannot be read: that is waited out as a held lock is.
    if (n < 0 && platform::last_error() == EACCES && ++refusals < kLockAttempts) {
      platform::sleep_ms(kLockWaitMs);
      continue;
    }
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

int open_files(const Base& base, Kind kind, FileLocks locks, OpenFiles& files) {
  const std::string data_name = base.data_file();
  const std::string index_name = base.index_file();
  files.read_only = locks == FileLocks::kNone;
  int write_error = 0;
  platform::PathFailure write_failure;
  if (!files.read_only) {
    // The platform's exclusive locks need files open for writing too.
    const auto open_for_writing = [&](const std::string& name, platform::File& file) {
      file = platform::File(platform::open_regular(name, platform::Access::kReadWrite));
      if (!file.is_open() && write_error == 0) {
        write_error = platform::last_error();
        write_failure = platform::last_path_failure();
      }
    };
    open_for_writing(index_name, files.index);
    open_for_writing(data_name, files.data);
    if (!files.index.is_open() || !files.data.is_open()) {
      files.index.close();
      files.data.close();
      files.read_only = true;
    }
  }
  if (files.read_only) {
    if (report_irregular_file(base)) return 3;
    if (const int status = open_one(index_name, platform::Access::kRead, files.index);
        status != 0) {
      return status;
    }
    if (const int status = open_one(data_name, platform::Access::kRead, files.data); status != 0) {
      return status;
    }
    if (locks == FileLocks::kExclusive) {
      report_locks_need_write_access(base, write_failure, write_error);
      return 3;
    }
  }
  if (locks == FileLocks::kNone) return 0;
  // Exclusive locks of one file under both names would not both be granted;
  // shared ones would, and a reader of such files goes on.
  if (!files.read_only && report_one_file(base)) return 3;
  const auto data_length = static_cast<std::uint32_t>(layout_of(kind).record_size);
  // The index is let go of while the data lock is awaited: the holder may be
  // rebuilding it, and where a file that any process has open cannot be
  // replaced (Windows without POSIX renames, wine) its swap would wait for
  // this process while this process waits for the lock.
  bool held = files.data_lock.take(files.data.fd(), data_length, files.read_only,
                                   [&files] { files.index.close(); });
  // An index rebuilt by another process before the data lock was held has
  // been renamed into place: the file opened may be the old one. Under the
  // data lock no rebuild runs, so the name now holds the index to read.
  if (held && (!files.index.is_open() || !platform::same_file(files.index.fd(), index_name))) {
    if (const int status = open_one(
            index_name, files.read_only ? platform::Access::kRead : platform::Access::kReadWrite,
            files.index);
        status != 0) {
      return status;
    }
  }
  held = held && files.index_lock.take(files.index.fd(), kSlotSize, files.read_only);
  return held ? 0 : lock_failure(base);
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
  OpenFiles files;
  if (const int status =
          open_files(base, kind, locking ? FileLocks::kExclusive : FileLocks::kNone, files);
      status != 0) {
    return status;
  }
  return read_raw_images(base, kind, files.data.fd(), files.index.fd(), database);
}

}  // namespace hkamutil
