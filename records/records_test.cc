/*
 * Pins down how records::encode and records::decode map USER_RECORD, USER_MSG_RECORD and
 * MSG_RECORD to fixed-size byte images, and how set_text, get_text and printable treat text. Three
 * tables of Field rows state the expected offset and width of each field; expect_layout fills one
 * field at a time and looks at which bytes of the image change. That check cannot see byte order,
 * since a field of all ones reads the same both ways, so a separate test uses known numbers. The
 * round trip starts from an image rather than a record, which shows bytes that decoding would
 * drop.
 */
#include "records/records.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace {

// Sets every bit of a field, so that its bytes are the only non-zero ones.
template <typename T>
void set_all_bits(T& field) {
  // Numbers and characters end the recursion; anything else is walked as a range, so MSG_REPLY_NO
  // gets all ones in each of its three numbers. A field that is neither does not compile.
  if constexpr (std::is_integral_v<T>) {
    // Minus one converts to all ones at any integer width, for instance 0xFFFF in a two-byte
    // field, so no byte of the field stays zero.
    field = static_cast<T>(-1);
  } else {
    for (auto& element : field)
      set_all_bits(element);
  }
}

// Recovers the record type from the type of a pointer to member. The general template has no body,
// so an argument of another kind fails to compile.
template <typename>
struct MemberOf;
template <typename Class, typename T>
struct MemberOf<T Class::*> {
  using Record = Class;
};

// The member is a template argument and not a parameter, so all instances for one record share the
// signature void(Record&) and fit Field::set, whatever the type of the field.
template <auto Member>
void set_field(typename MemberOf<decltype(Member)>::Record& record) {
  set_all_bits(record.*Member);
}

// One row of a layout table, tying a place in the encoded image to the function that fills the
// field stored there.
template <typename Record>
struct Field {
  const char* name;
  // Both count bytes of the image, not of the C++ struct, where padding may shift members.
  std::size_t offset, width;
  void (*set)(Record&);
};

// The layouts as the board's files have them.
const Field<USER_RECORD> kUserFields[] = {
    {"USER_DELETED", 0, 1, set_field<&USER_RECORD::USER_DELETED>},
    {"USER_NAME", 1, 31, set_field<&USER_RECORD::USER_NAME>},
    {"USER_FIRST_DATE", 32, 9, set_field<&USER_RECORD::USER_FIRST_DATE>},
    {"USER_FIRST_TIME", 41, 6, set_field<&USER_RECORD::USER_FIRST_TIME>},
    {"USER_LAST_DATE", 47, 9, set_field<&USER_RECORD::USER_LAST_DATE>},
    {"USER_LAST_TIME", 56, 6, set_field<&USER_RECORD::USER_LAST_TIME>},
    {"USER_CREDIT", 62, 2, set_field<&USER_RECORD::USER_CREDIT>},
    {"USER_CHARGES", 64, 2, set_field<&USER_RECORD::USER_CHARGES>},
    {"USER_TIMES_ON", 66, 2, set_field<&USER_RECORD::USER_TIMES_ON>},
    {"USER_BANNED", 68, 1, set_field<&USER_RECORD::USER_BANNED>},
    {"USER_EXPERT", 69, 1, set_field<&USER_RECORD::USER_EXPERT>},
    {"USER_MORE", 70, 1, set_field<&USER_RECORD::USER_MORE>},
    {"USER_HOME", 71, 31, set_field<&USER_RECORD::USER_HOME>},
    {"USER_PHONE", 102, 11, set_field<&USER_RECORD::USER_PHONE>},
    {"USER_PASSWORD", 113, 21, set_field<&USER_RECORD::USER_PASSWORD>},
    {"USER_PRIVEL", 134, 1, set_field<&USER_RECORD::USER_PRIVEL>},
    {"USER_CALLS", 135, 2, set_field<&USER_RECORD::USER_CALLS>},
    {"USER_ACCUM_TIME", 137, 2, set_field<&USER_RECORD::USER_ACCUM_TIME>},
    {"USER_PROTOCOL", 139, 1, set_field<&USER_RECORD::USER_PROTOCOL>},
    {"USER_SCREEN_LGTH", 140, 2, set_field<&USER_RECORD::USER_SCREEN_LGTH>},
    {"USER_UPLOAD_K", 142, 2, set_field<&USER_RECORD::USER_UPLOAD_K>},
    {"USER_UPLOAD_FILES", 144, 2, set_field<&USER_RECORD::USER_UPLOAD_FILES>},
    {"USER_DNLOAD_K", 146, 2, set_field<&USER_RECORD::USER_DNLOAD_K>},
    {"USER_DNLOAD_FILES", 148, 2, set_field<&USER_RECORD::USER_DNLOAD_FILES>},
    {"USER_CALLER_NO", 150, 4, set_field<&USER_RECORD::USER_CALLER_NO>},
    {"USER_HASH_CODE", 154, 2, set_field<&USER_RECORD::USER_HASH_CODE>},
    {"USER_FILLER", 156, 20, set_field<&USER_RECORD::USER_FILLER>},
};

// Rows must follow the order of the image, because expect_layout wants each offset to equal the
// end of the row before. The last one ends at 12 + 4 = 16, which must be the record size.
const Field<USER_MSG_RECORD> kUserMsgFields[] = {
    {"USER_MSG_DELETED", 0, 1, set_field<&USER_MSG_RECORD::USER_MSG_DELETED>},
    {"USER_MSG_PRIOR_READ", 1, 2, set_field<&USER_MSG_RECORD::USER_MSG_PRIOR_READ>},
    {"USER_MSG_HIGHEST_READ", 3, 2, set_field<&USER_MSG_RECORD::USER_MSG_HIGHEST_READ>},
    {"USER_MSG_CALLER_NO", 5, 4, set_field<&USER_MSG_RECORD::USER_MSG_CALLER_NO>},
    {"USER_MSG_HASH_CODE", 9, 2, set_field<&USER_MSG_RECORD::USER_MSG_HASH_CODE>},
    {"USER_MSG_BANNED", 11, 1, set_field<&USER_MSG_RECORD::USER_MSG_BANNED>},
    {"USER_MSG_FILLER", 12, 4, set_field<&USER_MSG_RECORD::USER_MSG_FILLER>},
};

// MSG_REPLY_NO is one row of 6 bytes for three two-byte numbers. The table ends at 126 + 2 = 128.
const Field<MSG_RECORD> kMsgFields[] = {
    {"MSG_DELETED", 0, 1, set_field<&MSG_RECORD::MSG_DELETED>},
    {"MSG_NUMBER", 1, 2, set_field<&MSG_RECORD::MSG_NUMBER>},
    {"MSG_SENDER", 3, 31, set_field<&MSG_RECORD::MSG_SENDER>},
    {"MSG_ADDRESSEE", 34, 31, set_field<&MSG_RECORD::MSG_ADDRESSEE>},
    {"MSG_TOPIC", 65, 31, set_field<&MSG_RECORD::MSG_TOPIC>},
    {"MSG_DATE", 96, 9, set_field<&MSG_RECORD::MSG_DATE>},
    {"MSG_DEST_NET", 105, 2, set_field<&MSG_RECORD::MSG_DEST_NET>},
    {"MSG_TIME", 107, 6, set_field<&MSG_RECORD::MSG_TIME>},
    {"MSG_WEEKDAY", 113, 1, set_field<&MSG_RECORD::MSG_WEEKDAY>},
    {"MSG_FILLER", 114, 2, set_field<&MSG_RECORD::MSG_FILLER>},
    {"MSG_DEST_NODE", 116, 2, set_field<&MSG_RECORD::MSG_DEST_NODE>},
    {"MSG_PERM_PRIV", 118, 1, set_field<&MSG_RECORD::MSG_PERM_PRIV>},
    {"MSG_RECEIVED", 119, 1, set_field<&MSG_RECORD::MSG_RECEIVED>},
    {"MSG_REPLY_NO", 120, 6, set_field<&MSG_RECORD::MSG_REPLY_NO>},
    {"MSG_ORIG_NO", 126, 2, set_field<&MSG_RECORD::MSG_ORIG_NO>},
};

// Record and Size are named by the caller, while Rows is deduced from the table.
template <typename Record, std::size_t Size, std::size_t Rows>
void expect_layout(const Field<Record> (&fields)[Rows]) {
  // End of the previous row, and so the offset the next row must have.
  std::size_t next = 0;
  for (const Field<Record>& field : fields) {
    // An overlap fails here as well as a gap. USER_NAME at 1 with width 31 ends at 32, where
    // USER_FIRST_DATE has to begin.
    EXPECT_EQ(field.offset, next) << field.name << ": the table leaves a gap";
    next = field.offset + field.width;

    // A fresh zeroed record for each row keeps the fields set by earlier rows out of this image.
    Record record{};
    field.set(record);
    std::array<std::uint8_t, Size> image{};
    records::encode(record, image);
    for (std::size_t i = 0; i < Size; ++i) {
      // The end is exclusive: USER_CREDIT, at 62 with width 2, covers bytes 62 and 63.
      const bool inside = i >= field.offset && i < field.offset + field.width;
      // Works both ways: a zero byte inside means the field is misplaced or too narrow, and a
      // non-zero byte outside means it spills over its neighbours.
      EXPECT_EQ(image[i] != 0, inside) << field.name << ", byte " << i;
    }
  }
  // Catches rows missing at the end of a table, which the gap check cannot notice.
  EXPECT_EQ(next, Size);
}

TEST(Records, EveryFieldLandsAtItsOffset) {
  expect_layout<USER_RECORD, records::kUserRecordSize>(kUserFields);
  expect_layout<USER_MSG_RECORD, records::kUserMsgRecordSize>(kUserMsgFields);
  expect_layout<MSG_RECORD, records::kMsgRecordSize>(kMsgFields);
}

TEST(Records, NumbersAreLittleEndianAndTextsKeepTheirTerminator) {
  USER_RECORD user{};
  user.USER_PRIVEL = 'V';
  user.USER_CALLS = 0x1234;
  // Four different bytes, so that any swap shows; the lowest, 0xEF, must come first, at 150.
  user.USER_CALLER_NO = 0x89ABCDEF;
  user.USER_HASH_CODE = 0x3994;
  user.USER_BANNED = 1;
  ASSERT_TRUE(records::set_text(user.USER_NAME, "JO BLOGGS"));
  std::array<std::uint8_t, records::kUserRecordSize> u{};
  records::encode(user, u);
  EXPECT_EQ(u[records::kUserPrivelOffset], 'V');
  EXPECT_EQ(u[135], 0x34);
  EXPECT_EQ(u[136], 0x12);
  // Reading through the named offset and through the plain index 150 below ties the constant and
  // get_u32 to the same bytes.
  EXPECT_EQ(records::get_u32(u, records::kUserCallerNoOffset), 0x89ABCDEFu);
  EXPECT_EQ(u[150], 0xEF);
  EXPECT_EQ(records::get_u16(u, records::kUserHashCodeOffset), 0x3994);
  EXPECT_EQ(u[records::kUserBannedOffset], 1);
  // The cast reads up to the first zero byte, so this passes only if the terminator was encoded
  // too.
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&u[records::kUserNameOffset])), "JO BLOGGS");

  USER_MSG_RECORD user_msg{};
  user_msg.USER_MSG_DELETED = 1;
  user_msg.USER_MSG_CALLER_NO = 0x01020304;
  user_msg.USER_MSG_HASH_CODE = 0xBEEF;
  user_msg.USER_MSG_BANNED = 2;
  std::array<std::uint8_t, records::kUserMsgRecordSize> um{};
  records::encode(user_msg, um);
  EXPECT_EQ(um[records::kUserMsgDeletedOffset], 1);
  EXPECT_EQ(records::get_u32(um, records::kUserMsgCallerNoOffset), 0x01020304u);
  EXPECT_EQ(um[5], 0x04);
  EXPECT_EQ(records::get_u16(um, records::kUserMsgHashCodeOffset), 0xBEEF);
  EXPECT_EQ(um[records::kUserMsgBannedOffset], 2);

  MSG_RECORD msg{};
  // As a 16-bit two's complement number -2 is 0xFFFE, hence the bytes 0xFE and 0xFF at 1 and 2.
  msg.MSG_NUMBER = -2;
  msg.MSG_ORIG_NO = 0x0102;
  // The numbers go to 120, 122 and 124, so the last one, -3, is read back at 124 as 0xFFFD.
  msg.MSG_REPLY_NO = {1, 2, -3};
  // Five characters and the terminator fill the six bytes of MSG_TIME exactly.
  ASSERT_TRUE(records::set_text(msg.MSG_TIME, "14:07"));
  std::array<std::uint8_t, records::kMsgRecordSize> m{};
  records::encode(msg, m);
  EXPECT_EQ(m[1], 0xFE);
  EXPECT_EQ(m[2], 0xFF);
  const std::array<std::uint8_t, 6> time = {'1', '4', ':', '0', '7', 0};
  EXPECT_TRUE(std::equal(time.begin(), time.end(), m.begin() + 107));
  EXPECT_EQ(m[126], 0x02);
  EXPECT_EQ(m[127], 0x01);
  EXPECT_EQ(records::get_u16(m, 124), 0xFFFD);
}

// Every byte of an image with distinct values survives decoding and encoding,
// and so does the record decoded from it.
template <typename Record, std::size_t Size>
void expect_round_trip() {
  std::array<std::uint8_t, Size> image;
  // 37 is odd, so the values repeat only after 256 bytes, more than the longest record has; they
  // run 11, 48, 85 and so on. The one zero falls at index 145, outside the text fields, so texts
  // without a terminator have to survive as well.
  for (std::size_t i = 0; i < Size; ++i)
    image[i] = static_cast<std::uint8_t>(i * 37 + 11);
  Record record{};
  records::decode(image, record);
  std::array<std::uint8_t, Size> again{};
  records::encode(record, again);
  // Comparing images covers the fillers and deletion marks too, provided that decode keeps them.
  EXPECT_EQ(again, image);
  Record back{};
  records::decode(again, back);
  EXPECT_TRUE(back == record);
}

TEST(Records, RoundTrip) {
  expect_round_trip<USER_RECORD, records::kUserRecordSize>();
  expect_round_trip<USER_MSG_RECORD, records::kUserMsgRecordSize>();
  expect_round_trip<MSG_RECORD, records::kMsgRecordSize>();
}

TEST(Records, ClearedRecordsEncodeToZeroBytes) {
  std::array<std::uint8_t, records::kUserRecordSize> u;
  std::array<std::uint8_t, records::kUserMsgRecordSize> um;
  std::array<std::uint8_t, records::kMsgRecordSize> m;
  // The buffers start out non-zero so that a byte encode leaves unwritten shows up; in a zeroed
  // buffer it would pass for a cleared field.
  u.fill(0xAA);
  um.fill(0xAA);
  m.fill(0xAA);
  records::encode(USER_RECORD{}, u);
  records::encode(USER_MSG_RECORD{}, um);
  records::encode(MSG_RECORD{}, m);
  for (std::uint8_t b : u)
    EXPECT_EQ(b, 0);
  for (std::uint8_t b : um)
    EXPECT_EQ(b, 0);
  for (std::uint8_t b : m)
    EXPECT_EQ(b, 0);
}

TEST(Records, FullLengthNameRoundTripsWithItsTerminator) {
  // Thirty characters are the most a 31-byte field takes with its terminator. The name starts at
  // byte 1, so its last character is at 30 and the zero at 31.
  const std::string name(30, 'N');
  USER_RECORD user{};
  ASSERT_TRUE(records::set_text(user.USER_NAME, name));
  std::array<std::uint8_t, records::kUserRecordSize> image{};
  records::encode(user, image);
  EXPECT_EQ(image[30], 'N');
  EXPECT_EQ(image[31], 0);
  USER_RECORD back{};
  records::decode(image, back);
  EXPECT_EQ(records::get_text(back.USER_NAME), name);
}

TEST(Records, TextsAreRefusedNeverCut) {
  TextField<31> field{};
  ASSERT_TRUE(records::set_text(field, "JO BLOGGS"));
  // 31 characters would fill the field and leave no room for the terminator.
  EXPECT_FALSE(records::set_text(field, std::string(31, 'X')));
  // The length is given because a view made from the bare literal would stop at the zero byte
  // inside it.
  EXPECT_FALSE(records::set_text(field, std::string_view("JO\0X", 4)));
  // Both refused calls must leave the earlier text untouched.
  EXPECT_EQ(records::get_text(field), "JO BLOGGS");

  // A shorter text clears what a longer one left behind.
  ASSERT_TRUE(records::set_text(field, "AL"));
  // Starts just after "AL"; leftovers of "JO BLOGGS" behind the new terminator would otherwise be
  // encoded with the field.
  for (std::size_t i = 2; i < field.size(); ++i)
    EXPECT_EQ(field[i], '\0') << i;
}

TEST(Records, TextWithoutTerminatorIsReadToTheFieldEnd) {
  TextField<31> field;
  // No zero byte anywhere, so get_text has to stop at the size of the field.
  field.fill('X');
  EXPECT_EQ(records::get_text(field), std::string(31, 'X'));
}

TEST(Records, PrintableShowsControlCharactersAndKeepsTheRest) {
  // Each escape in the expected text is four characters: a backslash, an x and two capital hex
  // digits. Byte 0x1B becomes \x1B, while the "[2J" after it stays.
  const struct {
    std::string_view text;
    std::string_view shown;
  } cases[] = {
      {"JO BLOGGS", "JO BLOGGS"},
      {"\x1b[2J", "\\x1B[2J"},
      {std::string_view("A\0B", 3), "A\\x00B"},
      {"\r\n\t\x7f", "\\x0D\\x0A\\x09\\x7F"},
      {"\x80\xb0\xff \\x41", "\x80\xb0\xff \\x41"},  // code page signs and a backslash stay
  };
  for (const auto& c : cases)
    EXPECT_EQ(records::printable(c.text), c.shown) << c.shown;
}

}  // namespace
