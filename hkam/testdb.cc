#include "hkam/testdb.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>

#include "helomat/records.h"

namespace testdb {
namespace {

void set_key(struct HKAM* h, std::string_view key) {
  std::memset(h->STRING_KEY, 0, sizeof h->STRING_KEY);
  std::memcpy(h->STRING_KEY, key.data(), std::min(key.size(), sizeof h->STRING_KEY - 1));
}

void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

std::uint16_t hash_of(std::string_view key) {
  static HkamPtr scratch = make_hkam();
  set_key(scratch.get(), key);
  return CRC_CALC(scratch.get());
}

std::uint32_t probe_offset(std::string_view key, std::uint16_t hash_max, int probe) {
  const std::uint16_t hash = hash_of(key);
  std::uint32_t step = (hash >> 8) % hash_max;
  if (step == 0) step = 1;
  return slot_offset((hash % hash_max + static_cast<std::uint32_t>(probe) * step) % hash_max);
}

std::vector<std::uint8_t> slot_bytes(std::uint8_t del, std::uint8_t re_used, std::uint16_t code,
                                     std::uint16_t ptr) {
  return {del,
          re_used,
          static_cast<std::uint8_t>(code & 0xFF),
          static_cast<std::uint8_t>(code >> 8),
          static_cast<std::uint8_t>(ptr & 0xFF),
          static_cast<std::uint8_t>(ptr >> 8)};
}

int add_to(struct HKAM* h, std::string_view key, int operation, std::uint8_t deleted,
           std::uint32_t caller, std::uint8_t banned) {
  set_key(h, key);
  h->BINARY_KEY = caller;
  if (h->DAT_KEYTYPE != 0) {
    std::memset(h->USER_MSG_REC, 0, records::kUserMsgRecordSize);
    h->USER_MSG_REC[records::kUserMsgDeletedOffset] = deleted;
    put_u32(h->USER_MSG_REC + records::kUserMsgCallerNoOffset, caller);
  } else {
    std::memset(h->USER_REC, 0, records::kUserRecordSize);
    h->USER_REC[records::kUserDeletedOffset] = deleted;
    std::memcpy(h->USER_REC + records::kUserNameOffset, key.data(),
                std::min(key.size(), records::kUserNameWidth - 1));
    h->USER_REC[records::kUserBannedOffset] = banned;
    put_u32(h->USER_REC + records::kUserCallerNoOffset, caller);
  }
  return HKAM(operation, h);
}

int operate(struct HKAM* h, int operation, std::string_view key, std::uint32_t caller) {
  set_key(h, key);
  h->BINARY_KEY = caller;
  return HKAM(operation, h);
}

int start_child(const std::function<int()>& body) {
  std::fflush(nullptr);
  const pid_t pid = ::fork();
  if (pid < 0) ADD_FAILURE() << "fork failed";
  if (pid == 0) ::_exit(body());
  return pid;
}

int wait_child(int pid) {
  if (pid < 0) return -1;
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return -1;
  }
  if (WIFEXITED(status)) return WEXITSTATUS(status);
  return 128 + WTERMSIG(status);
}

TestDb::TestDb(KeyType type) : type_(type), handle_(make_hkam()) {
  prepare(h(), type_, dir_.path());
  EXPECT_EQ(HKAM(kHkamCreate, h()), 0);
}

TestDb::TestDb(std::string_view idx_bytes, std::string_view ctl_bytes, KeyType type)
    : type_(type), handle_(make_hkam()) {
  testsupport::write_file(file("IDX"), idx_bytes);
  testsupport::write_file(file("CTL"), ctl_bytes);
  prepare(h(), type_, dir_.path());
  EXPECT_EQ(HKAM(kHkamOpen, h()), 0);
}

void TestDb::prepare(struct HKAM* h, KeyType type, const std::string& dir) {
  const bool binary = type == KeyType::kBinary;
  h->DAT_RECSIZE = binary ? 16 : 176;
  h->DAT_KEYPOS = binary ? 5 : 1;
  h->DAT_KEYTYPE = binary ? 1 : 0;
  std::snprintf(h->HKAM_PATH, sizeof h->HKAM_PATH, "%s", dir.c_str());
  std::snprintf(h->HKAM_FNAME, sizeof h->HKAM_FNAME, "USER");
}

HkamPtr TestDb::another_handle(bool record_locking) const {
  HkamPtr other = make_hkam();
  prepare(other.get(), type_, dir_.path());
  other->RECORD_LOCKING = record_locking ? 1 : 0;
  if (HKAM(kHkamOpen, other.get()) != 0) return nullptr;
  return other;
}

std::string TestDb::file(std::string_view extension) const {
  return dir_.file("USER." + std::string(extension));
}

std::vector<std::uint8_t> TestDb::bytes(std::string_view extension) const {
  return testsupport::read_bytes(file(extension));
}

bool TestDb::exists(std::string_view extension) const {
  return testsupport::file_exists(file(extension));
}

void TestDb::close() {
  EXPECT_EQ(HKAM(kHkamClose, h()), 0);
}

void TestDb::open() {
  EXPECT_EQ(HKAM(kHkamOpen, h()), 0);
}

IDX_RECORD TestDb::slot_at(std::uint32_t offset) const {
  const std::vector<std::uint8_t> index = bytes("IDX");
  if (offset + 6 > index.size()) {
    ADD_FAILURE() << "no slot at index byte " << offset;
    return {};
  }
  return decode_slot(std::span<const std::uint8_t, 6>(index.data() + offset, 6));
}

}  // namespace testdb
