// The board's record encoders and the byte and string routines, against the
// results their headers document: decoding any record image and encoding it
// again gives the same bytes (the records are packed without gaps); every
// string routine gives what the documented reference gives, for strings and
// arguments from the input within the stated preconditions; the key hash is
// the CRC-16/XMODEM of the key with a to z upper-cased.

#include <fuzzer/FuzzedDataProvider.h>

#include <array>
#include <cctype>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "futil/futil.h"
#include "fuzz/support.h"
#include "hkam/hkam.h"
#include "records/records.h"

namespace {

// Computes the expected results a second time, by simple means, and compares. The target first
// puts the raw input through round_trip() for three record types, then draws two strings, a and b,
// and some numbers from the same bytes. The string routines run on those, mostly in one shared
// buffer, against a reference function or std::string. The values are drawn in a fixed order, so
// moving a Consume call changes what a saved input means.
template <typename Record, std::size_t N>
void round_trip(std::string_view bytes) {
  std::array<std::uint8_t, N> image{};
  // A short input leaves the rest of the image zero and a long one is cut at N.
  std::memcpy(image.data(), bytes.data(), std::min(bytes.size(), N));
  Record record{};
  records::decode(std::span<const std::uint8_t, N>(image), record);
  std::array<std::uint8_t, N> again{};
  records::encode(record, std::span<std::uint8_t, N>(again));
  fuzz::check(again == image, "a record image did not encode back to its bytes");
}

// Keeps the order the same whether plain char is signed or not: byte 0xFF counts as -1, so against
// 'a' it gives -1 - 97 = -98.
int signed_byte(char c) {
  return static_cast<signed char>(c);
}

// Past its end a string reads as zero bytes: "ab" against "abc" gives 0 - 99 = -99 with n 3, but 0
// with n 2. The result is the difference itself, not just its sign.
int reference_compare(const std::string& a, const std::string& b, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    const char x = i < a.size() ? a[i] : '\0';
    const char y = i < b.size() ? b[i] : '\0';
    if (x != y) return signed_byte(x) - signed_byte(y);
    if (x == '\0') return 0;
  }
  return 0;
}

std::int32_t reference_atol(const std::string& s) {
  const std::string head = s.substr(0, 19);
  std::size_t i = 0;
  while (i < head.size() && std::isspace(static_cast<unsigned char>(head[i])))
    ++i;
  bool negative = false;
  if (i < head.size() && (head[i] == '-' || head[i] == '+')) negative = head[i++] == '-';
  std::int64_t value = 0;
  for (; i < head.size() && head[i] >= '0' && head[i] <= '9'; ++i) {
    value = value * 10 + (head[i] - '0');
    // Nineteen digits can exceed a signed 64-bit value, so it is held at 2^40: one more digit
    // still fits, and the clamp to 32 bits below gives the same answer.
    if (value > std::int64_t{1} << 40) value = std::int64_t{1} << 40;
  }
  if (negative) value = -value;
  value = std::max<std::int64_t>(value, std::numeric_limits<std::int32_t>::min());
  value = std::min<std::int64_t>(value, std::numeric_limits<std::int32_t>::max());
  return static_cast<std::int32_t>(value);
}

// Each byte enters at the top of the register and eight shifts take it through: "a" becomes 0x41,
// the register 0x4100 and the result 0x58E5, as for "A".
std::uint16_t reference_hash(std::string_view key) {
  std::uint16_t crc = 0;
  for (const char c : key) {
    const auto byte = static_cast<std::uint8_t>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    crc = static_cast<std::uint16_t>(crc ^ (byte << 8));
    for (int bit = 0; bit < 8; ++bit)
      crc = static_cast<std::uint16_t>(crc & 0x8000 ? (crc << 1) ^ 0x1021 : crc << 1);
  }
  return crc;
}

// A zero-terminated string of the input, without zero bytes.
std::string string_from(FuzzedDataProvider& input) {
  std::string s = input.ConsumeRandomLengthString(300);
  // The C routines stop at a zero byte while std::string counts past it, so the references would
  // no longer apply.
  s.erase(std::remove(s.begin(), s.end(), '\0'), s.end());
  return s;
}

int length_of(const std::string& s) {
  return static_cast<int>(s.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view whole = fuzz::as_text(data, size);
  round_trip<USER_RECORD, records::kUserRecordSize>(whole);
  round_trip<USER_MSG_RECORD, records::kUserMsgRecordSize>(whole);
  round_trip<MSG_RECORD, records::kMsgRecordSize>(whole);

  FuzzedDataProvider input(data, size);
  const std::string a = string_from(input);
  const std::string b = string_from(input);
  // Holds a and b joined, a terminator and one spare byte. The filling is not zero, so that a
  // terminator a routine fails to write is not hidden.
  std::vector<char> buffer(a.size() + b.size() + 2, 'x');
  const auto text = [&] { return std::string(buffer.data()); };

  fuzz::check(FARSTRLEN(a.c_str()) == length_of(a), "FARSTRLEN");
  std::string upper = a;
  for (char& c : upper)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  FARSTRCPY(buffer.data(), a.c_str());
  fuzz::check(text() == a, "FARSTRCPY");
  FARSTRUPR(buffer.data());
  fuzz::check(text() == upper, "FARSTRUPR");
  FARSTRCPY(buffer.data(), a.c_str());
  FARSTRCAT(buffer.data(), b.c_str());
  fuzz::check(text() == a + b, "FARSTRCAT");

  const std::size_t longer = std::max(a.size(), b.size()) + 1;
  const int cmp = FARSTRCMP(a.c_str(), b.c_str());
  fuzz::check(cmp == reference_compare(a, b, longer), "FARSTRCMP");
  fuzz::check((cmp == 0) == (a == b), "FARSTRCMP equality");
  const int n = input.ConsumeIntegralInRange<int>(-2, static_cast<int>(longer) + 2);
  fuzz::check(FARSTRNCMP(a.c_str(), b.c_str(), n) ==
                  reference_compare(a, b, n < 0 ? 0 : static_cast<std::size_t>(n)),
              "FARSTRNCMP");

  const std::size_t found = b.find(a);
  fuzz::check(
      FARPOS(a.c_str(), b.c_str()) == (found == std::string::npos ? -1 : static_cast<int>(found)),
      "FARPOS");

  // Positions count from 1; length + 1 is the last one allowed, as substr throws beyond it. From
  // "HELLO", start 2 and count 3 give "ELL".
  const int start = input.ConsumeIntegralInRange<int>(1, length_of(a) + 1);
  const int count = input.ConsumeIntegralInRange<int>(0, length_of(a) + 2);
  std::vector<char> copy(static_cast<std::size_t>(count) + 1, 'x');
  FARCOPY(copy.data(), a.c_str(), start, count);
  fuzz::check(std::string(copy.data()) ==
                  a.substr(static_cast<std::size_t>(start - 1), static_cast<std::size_t>(count)),
              "FARCOPY");
  // The room includes the terminator: "HELLO" with room 3 gives "HE".
  const int room = input.ConsumeIntegralInRange<int>(1, length_of(a) + 3);
  std::vector<char> bounded(static_cast<std::size_t>(room), 'x');
  FARCOPY_P(bounded.data(), a.c_str(), room);
  fuzz::check(std::string(bounded.data()) == a.substr(0, static_cast<std::size_t>(room - 1)),
              "FARCOPY_P");

  const int pos = input.ConsumeIntegralInRange<int>(1, length_of(a) + 1);
  const int removed = input.ConsumeIntegralInRange<int>(0, std::numeric_limits<int>::max());
  FARSTRCPY(buffer.data(), a.c_str());
  FARDELETE(buffer.data(), pos, removed);
  std::string deleted = a;
  const auto from = static_cast<std::size_t>(pos - 1);
  // A count of 0 deletes to the end, as does one that reaches past it: "ABCDE" at 2 becomes "AE"
  // with 3 and "A" with 0. The sum is taken in size_t because removed may be the largest int.
  if (removed == 0 || from + static_cast<std::size_t>(removed) >= a.size()) {
    deleted.resize(std::min(from, a.size()));
  } else {
    deleted.erase(from, static_cast<std::size_t>(removed));
  }
  fuzz::check(text() == deleted, "FARDELETE");

  fuzz::check(FARATOL(a.c_str()) == reference_atol(a), "FARATOL");

  const int value = input.ConsumeIntegral<int>();
  // With -1 the loops below compare nothing.
  const int span = input.ConsumeIntegralInRange<int>(-1, length_of(a));
  FARSTRCPY(buffer.data(), a.c_str());
  FARMEMSET(buffer.data(), value, span);
  for (int i = 0; i < span; ++i)
    fuzz::check(buffer[static_cast<std::size_t>(i)] == static_cast<char>(value & 0xFF),
                "FARMEMSET");
  FARMEMMOVE(buffer.data(), b.c_str(), span < 0 ? span : std::min(span, length_of(b)));
  for (int i = 0; i < std::min(span, length_of(b)); ++i)
    fuzz::check(buffer[static_cast<std::size_t>(i)] == b[static_cast<std::size_t>(i)],
                "FARMEMMOVE");

  fuzz::check(hkam_key_hash(a) == reference_hash(a), "the key hash");
  return 0;
}
