// Test helpers of the record manager's tests: a database made by HKAM_CREATE
// in a temporary directory, and records and slots placed straight into its
// files, so that reads can be tested without the add.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "helomat/records.h"
#include "hkam/internal.h"
#include "platform/fault.h"
#include "testsupport/testsupport.h"

namespace hkam_testing {

inline void set_text(char* field, std::size_t size, std::string_view text) {
  ASSERT_LT(text.size(), size);
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size());
}

inline void set_key(struct HKAM* h, std::string_view key) {
  set_text(h->STRING_KEY, kHkamKeySize, key);
}

// The hash code of a key, as every keyed operation computes it.
inline std::uint16_t hash_of(std::string_view key) {
  HkamPtr h = make_hkam();
  set_key(h.get(), key);
  return CRC_CALC(h.get());
}

// A USER_RECORD image with the given name, caller number and deleted flag.
inline std::vector<std::uint8_t> user_record(std::string_view name, std::uint32_t caller_no = 0,
                                             std::uint8_t deleted = 0) {
  USER_RECORD record{};
  record.USER_DELETED = deleted;
  EXPECT_TRUE(records::set_text(record.USER_NAME, name));
  record.USER_PRIVEL = 'V';
  record.USER_CALLER_NO = caller_no;
  std::vector<std::uint8_t> bytes(records::kUserRecordSize);
  records::encode(record,
                  std::span<std::uint8_t, records::kUserRecordSize>(bytes.data(), bytes.size()));
  return bytes;
}

// Overwrites (or extends) a file with bytes at offset.
inline void put_bytes(const std::string& path, std::size_t offset,
                      std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> file = testsupport::read_bytes(path);
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  testsupport::write_file(path, std::span<const std::uint8_t>(file));
}

inline std::uint32_t slot_offset(std::uint16_t hash_position) {
  return static_cast<std::uint32_t>(kIdxRecordSize) * (hash_position + 1u);
}

// Places a slot at hash position `position` of the index file at path.
inline void put_slot(const std::string& path, std::uint16_t position, const IDX_RECORD& slot) {
  std::uint8_t bytes[kIdxRecordSize];
  encode_slot(slot, bytes);
  put_bytes(path, slot_offset(position), bytes);
}

// A database made by HKAM_CREATE in a fresh directory and open on `handle`.
class Database {
 public:
  explicit Database(int recsize = 176, int keytype = 0) : handle(make_hkam()), recsize_(recsize) {
    configure(handle.get(), keytype);
    EXPECT_EQ(HKAM(kHkamCreate, handle.get()), 0);
  }

  // Sets a handle's parameters for this database (it stays closed).
  void configure(struct HKAM* h, int keytype = 0) const {
    h->DAT_RECSIZE = recsize_;
    h->DAT_KEYPOS = keytype == 1 ? 5 : 1;
    h->DAT_KEYTYPE = keytype;
    set_text(h->HKAM_PATH, kHkamPathSize, dir.path());
    set_text(h->HKAM_FNAME, kHkamFnameSize, "USER");
  }

  std::string dat() const { return dir.file("USER.CTL"); }
  std::string idx() const { return dir.file("USER.IDX"); }

  // Writes record `number` of the data file.
  void put_record(std::uint16_t number, std::span<const std::uint8_t> bytes) const {
    put_bytes(dat(), static_cast<std::size_t>(recsize_) * number, bytes);
  }
  // Puts a record and points a slot at it under its hash code at the given
  // position of the probe sequence of that code (0 the first position).
  void put_entry(std::uint16_t number, std::span<const std::uint8_t> bytes, std::uint16_t hash,
                 unsigned step = 0, std::uint16_t hash_max = PRIME[0]) const {
    put_record(number, bytes);
    put_slot(idx(), probe_position(hash, step, hash_max), IDX_RECORD{0, 0, hash, number});
  }

  static std::uint16_t probe_position(std::uint16_t hash, unsigned step, std::uint16_t hash_max) {
    unsigned delta = (hash >> 8) % hash_max;
    if (delta == 0) delta = 1;
    return static_cast<std::uint16_t>((hash % hash_max + step * delta) % hash_max);
  }

  testsupport::TempDir dir;
  HkamPtr handle;

 private:
  int recsize_;
};

// Resets the fault plan around each test.
class FaultFree : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::fault::disarm_all();
    platform::fault::reset_counts();
  }
  void TearDown() override { platform::fault::disarm_all(); }
  static long calls(platform::fault::Call call) { return platform::fault::calls(call); }
};

// What a body run in a child process wrote to the screen, and its result.
struct Screen {
  std::string text;
  int result = -1;
};

// Runs body in a forked child without a controlling terminal, so that the
// record manager's screen reports go to standard error, which is captured.
// The body's result must lie in 0 to 255.
inline Screen run_without_terminal(const std::function<int()>& body) {
  int pipe_fds[2];
  Screen screen;
  if (::pipe(pipe_fds) != 0) {
    ADD_FAILURE() << "pipe";
    return screen;
  }
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    ::close(pipe_fds[1]);
    ::_exit(body());
  }
  ::close(pipe_fds[1]);
  char buffer[512];
  ssize_t n;
  while ((n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0) {
    screen.text.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  screen.result = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return screen;
}

// Seconds spent in body.
inline double seconds_of(const std::function<void()>& body) {
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace hkam_testing
