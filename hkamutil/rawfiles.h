// Both files of a database read whole, straight through the platform layer,
// for the commands that look at every record or slot (list, check, stats).
// Nothing is written. With locking asked for, the two token locks that every
// keyed operation of the record manager takes (data record 0, then the index
// header slot) are held while the files are read, so the images agree with
// each other; a lock that another process keeps is asked for again every
// 500 ms up to 20 times, as the record manager does.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "hkamutil/base.h"
#include "platform/platform.h"

namespace hkamutil {

// Holds one byte-range lock for its lifetime.
class RangeLock {
 public:
  RangeLock() = default;
  RangeLock(const RangeLock&) = delete;
  RangeLock& operator=(const RangeLock&) = delete;
  ~RangeLock();

  // Asks for [0, length) until it is granted, every 500 ms up to 20 times,
  // as the record manager asks. On a file system without byte-range locks,
  // which refuses at once, it holds nothing and returns true: the command
  // runs unlocked there, as the record manager's operations do. A shared
  // lock needs the file open for reading only. `before_waiting`, when given,
  // runs once, before the first wait.
  bool take(int fd, std::uint32_t length, bool shared = false,
            const std::function<void()>& before_waiting = {});
  // Gives the range back now (nothing when none is held).
  void release();

 private:
  int fd_ = -1;
  std::uint32_t length_ = 0;
};

// Both files of a database open, and with locking the two token locks held
// (data record 0, then the index header slot): exclusive, as every keyed
// operation takes them, on files open for reading and writing; shared, which
// an exclusive lock still excludes, on files this user may only read.
struct OpenFiles {
  platform::File data;
  platform::File index;
  bool read_only = false;
  // Declared after the files: released before they are closed.
  RangeLock data_lock;
  RangeLock index_lock;
};

enum class FileLocks {
  kNone,        // read-only opens, no locks
  kExclusive,   // read-write opens and the record manager's locks; 3 when
                // the user may only read
  kAnyAllowed,  // exclusive locks, or shared ones on files the user may only read
};

// Opens (and locks) both files. Returns 0, or 3 after a message naming the
// file that cannot be opened, or saying why the locks could not be held.
int open_files(const Base& base, Kind kind, FileLocks locks, OpenFiles& files);

struct RawDatabase {
  Kind kind = Kind::kUser;
  std::size_t record_size = 0;
  long long data_length = 0;   // length of base.CTL
  long long index_length = 0;  // length of base.IDX
  // The files' bytes, capped where the 16-bit numbers can reach no further:
  // record 65535 of the data file, slot 65535 of the index.
  std::vector<std::uint8_t> data;
  std::vector<std::uint8_t> index;

  // Records after record 0 wholly inside the image.
  std::size_t record_count() const {
    return data.size() / record_size > 0 ? data.size() / record_size - 1 : 0;
  }
  std::span<const std::uint8_t> record(std::size_t number) const {
    return std::span<const std::uint8_t>(data).subspan(number * record_size, record_size);
  }
};

// Takes one token lock (data record 0, or the index header slot) on a
// descriptor open for writing; the data lock comes first, as in every keyed
// operation. Returns 0, or 3 after a message saying why not.
int take_token_lock(const Base& base, int fd, std::uint32_t length, RangeLock& lock);

// Reads the first `limit` bytes of an open file, or all of a shorter one,
// into `image`, and its length into `length`. Returns 0, or 3 after a message
// naming the file.
int read_image(int fd, const std::string& name, long long limit, long long& length,
               std::vector<std::uint8_t>& image);

// Reads both files. Returns 0, or 3 after a message naming the file that
// cannot be opened or read, or saying that the locks could not be held.
int read_raw_database(const Base& base, Kind kind, bool locking, RawDatabase& database);

// Reads both files through descriptors that the caller has open (and locked,
// when it holds the locks). Returns 0, or 3 after a message naming the file.
int read_raw_images(const Base& base, Kind kind, int data_fd, int index_fd, RawDatabase& database);

}  // namespace hkamutil
