/*
 * Builds the bytes of records and slots, writes them into the database files, and runs the record
 * manager on handles set up for those files. The path from a key to its place runs from hash_of
 * through probe_position to slot_offset, and put_entry uses the last two to lay a slot where a
 * read will probe for it. The keyed calls fill the handle's key fields first and then pass the
 * handle to HKAM. TestDb ties its temporary directory to one handle, which must be configured
 * before it is created or opened.
 */
#include "hkam/testdb.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "records/records.h"

namespace testdb {
namespace {

// Stores the lowest byte first, whatever the host's byte order: 0x01020304 becomes 04 03 02 01.
void put_u32(std::uint8_t* at, std::uint32_t value) {
  for (int i = 0; i < 4; ++i) {
    at[i] = static_cast<std::uint8_t>(value >> (8 * i));
  }
}

}  // namespace

void set_text(char* field, std::size_t size, std::string_view text) {
  // The strict comparison keeps room for the closing zero. On failure ASSERT_LT returns from this
  // function alone, so the field keeps its old text and the caller runs on.
  ASSERT_LT(text.size(), size) << text;
  std::memset(field, 0, size);
  std::memcpy(field, text.data(), text.size());
}

std::uint16_t hash_of(std::string_view key) {
  // One scratch handle serves all calls, so hashing leaves the key of the caller's own handle
  // alone.
  static HkamPtr scratch = make_hkam();
  set_key(scratch.get(), key);
  return CRC_CALC(scratch.get());
}

std::uint16_t probe_position(std::uint16_t hash, unsigned step, std::uint16_t hash_max) {
  // The stride comes from the hash's high byte. For hash 773 (0x0305) and hash_max 7 it is 3, so
  // steps 0, 1 and 2 give positions 3, 6 and 2.
  unsigned delta = (hash >> 8) % hash_max;
  // A stride of 0 would keep every step on the home position.
  if (delta == 0) delta = 1;
  return static_cast<std::uint16_t>((hash % hash_max + step * delta) % hash_max);
}

std::uint32_t probe_offset(std::string_view key, std::uint16_t hash_max, int probe) {
  return slot_offset(probe_position(hash_of(key), static_cast<unsigned>(probe), hash_max));
}

std::vector<std::uint8_t> slot_bytes(std::uint8_t del, std::uint8_t re_used, std::uint16_t code,
                                     std::uint16_t ptr) {
  // Both numbers go low byte first: code 0x1234 gives 34 12.
  return {del,
          re_used,
          static_cast<std::uint8_t>(code & 0xFF),
          static_cast<std::uint8_t>(code >> 8),
          static_cast<std::uint8_t>(ptr & 0xFF),
          static_cast<std::uint8_t>(ptr >> 8)};
}

std::vector<std::uint8_t> user_record(std::string_view name, std::uint32_t caller_no,
                                      std::uint8_t deleted) {
  USER_RECORD record{};
  record.USER_DELETED = deleted;
  EXPECT_TRUE(records::set_text(record.USER_NAME, name));
  record.USER_PRIVEL = 'V';
  record.USER_CALLER_NO = caller_no;
  // The fixed-size span below needs exactly this many bytes, so the vector gets its full size
  // before encode fills it.
  std::vector<std::uint8_t> bytes(records::kUserRecordSize);
  records::encode(record,
                  std::span<std::uint8_t, records::kUserRecordSize>(bytes.data(), bytes.size()));
  return bytes;
}

void put_bytes(const std::string& path, std::size_t offset, std::span<const std::uint8_t> bytes) {
  std::vector<std::uint8_t> file = testsupport::read_bytes(path);
  // The file only ever grows. Putting 4 bytes at offset 20 of a 10-byte file makes it 24 bytes
  // long, with zeros in bytes 10 to 19.
  if (file.size() < offset + bytes.size()) file.resize(offset + bytes.size());
  std::copy(bytes.begin(), bytes.end(), file.begin() + static_cast<std::ptrdiff_t>(offset));
  testsupport::write_file(path, std::span<const std::uint8_t>(file));
}

void put_slot(const std::string& path, std::uint16_t position, const IDX_RECORD& slot) {
  std::uint8_t bytes[kIdxRecordSize];
  encode_slot(slot, bytes);
  put_bytes(path, slot_offset(position), bytes);
}

int add_to(struct HKAM* h, std::string_view key, int operation, std::uint8_t deleted,
           std::uint32_t caller, std::uint8_t banned) {
  set_key(h, key);
  h->BINARY_KEY = caller;
  if (h->DAT_KEYTYPE != 0) {
    // Clearing first keeps bytes of an earlier record in this buffer out of the new one.
    std::memset(h->USER_MSG_REC, 0, records::kUserMsgRecordSize);
    h->USER_MSG_REC[records::kUserMsgDeletedOffset] = deleted;
    put_u32(h->USER_MSG_REC + records::kUserMsgCallerNoOffset, caller);
  } else {
    std::memset(h->USER_REC, 0, records::kUserRecordSize);
    h->USER_REC[records::kUserDeletedOffset] = deleted;
    // Copies at most the field's width less one, so the last byte stays zero from the memset and
    // ends the name.
    std::memcpy(h->USER_REC + records::kUserNameOffset, key.data(),
                std::min(key.size(), records::kUserNameWidth - 1));
    h->USER_REC[records::kUserBannedOffset] = banned;
    put_u32(h->USER_REC + records::kUserCallerNoOffset, caller);
  }
  return HKAM(operation, h);
}

// Leaves the record buffers alone before the call; a caller of a read looks for the record in the
// handle afterwards.
int operate(struct HKAM* h, int operation, std::string_view key, std::uint32_t caller) {
  set_key(h, key);
  h->BINARY_KEY = caller;
  return HKAM(operation, h);
}

TestDb::TestDb(KeyType type) : type_(type), handle_(make_hkam()) {
  // configure reads type_ and dir_, both declared before handle_ and so already set. The check is
  // an EXPECT because ASSERT macros cannot be used in a constructor.
  configure(h());
  EXPECT_EQ(HKAM(kHkamCreate, h()), 0);
}

TestDb::TestDb(std::string_view idx_bytes, std::string_view ctl_bytes, KeyType type)
    : type_(type), handle_(make_hkam()) {
  // Both files must be in place before the open below.
  testsupport::write_file(file("IDX"), idx_bytes);
  testsupport::write_file(file("CTL"), ctl_bytes);
  configure(h());
  EXPECT_EQ(HKAM(kHkamOpen, h()), 0);
}

void TestDb::configure(struct HKAM* h) const {
  const bool binary = type_ == KeyType::kBinary;
  h->DAT_RECSIZE = record_size();
  // A text key starts right after the deleted flag in byte 0.
  h->DAT_KEYPOS = binary ? 5 : 1;
  h->DAT_KEYTYPE = binary ? 1 : 0;
  set_text(h->HKAM_PATH, kHkamPathSize, dir_.path());
  set_text(h->HKAM_FNAME, kHkamFnameSize, "USER");
}

HkamPtr TestDb::another_handle(bool record_locking) const {
  HkamPtr other = make_hkam();
  configure(other.get());
  other->RECORD_LOCKING = record_locking ? 1 : 0;
  // Reports a refused open as nullptr without failing the test, so that a test can expect the
  // refusal.
  if (HKAM(kHkamOpen, other.get()) != 0) return nullptr;
  return other;
}

HkamPtr open_database(const std::string& dir, bool record_locking) {
  HkamPtr h = make_hkam();
  // These settings must match what configure sets for KeyType::kString, or the handle would
  // misread a TestDb's files.
  h->DAT_RECSIZE = 176;
  h->DAT_KEYPOS = 1;
  h->DAT_KEYTYPE = 0;
  set_text(h->HKAM_PATH, kHkamPathSize, dir);
  set_text(h->HKAM_FNAME, kHkamFnameSize, "USER");
  h->RECORD_LOCKING = record_locking ? 1 : 0;
  if (HKAM(kHkamOpen, h.get()) != 0) return nullptr;
  return h;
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

void TestDb::put_record(std::uint16_t number, std::span<const std::uint8_t> bytes) const {
  // Record 2 of a text-keyed database starts at byte 352.
  put_bytes(file("CTL"), static_cast<std::size_t>(record_size()) * number, bytes);
}

void TestDb::put_entry(std::uint16_t number, std::span<const std::uint8_t> bytes,
                       std::uint16_t hash, unsigned step, std::uint16_t hash_max) const {
  put_record(number, bytes);
  // Writes just this one slot, so the count in the header slot stays as it was. hash_max must fit
  // the index's length, or the slot lands off the probe path.
  put_slot(file("IDX"), probe_position(hash, step, hash_max), IDX_RECORD{0, 0, hash, number});
}

void TestDb::close() {
  EXPECT_EQ(HKAM(kHkamClose, h()), 0);
}

void TestDb::open() {
  // Reuses the settings already in the handle; configure is not run again.
  EXPECT_EQ(HKAM(kHkamOpen, h()), 0);
}

IDX_RECORD TestDb::slot_at(std::uint32_t offset) const {
  const std::vector<std::uint8_t> index = bytes("IDX");
  // The whole slot must lie in the file: with 12 bytes, offset 6 passes and 7 fails. A failure is
  // recorded and a zeroed slot returned, so count() then gives 0.
  if (offset + kIdxRecordSize > index.size()) {
    ADD_FAILURE() << "no slot at index byte " << offset;
    return {};
  }
  return decode_slot(
      std::span<const std::uint8_t, kIdxRecordSize>(index.data() + offset, kIdxRecordSize));
}

double seconds_of(const std::function<void()>& body) {
  // A steady clock is not moved by changes to the system time.
  const auto start = std::chrono::steady_clock::now();
  body();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace testdb
