/*
 * Builds a board's files as byte images, starts programs against them and reads the message base
 * back. The constructor lays down a complete default board, whose files a test may then replace
 * through put, users and headers before run starts a program with the board's environment merged
 * with the test's own. Afterwards check_new_headers decodes MESSAGE.CTL at the same offsets that
 * header_bytes writes, so the two must change together. The CRC registers are globals that each
 * hash resets, and the files on disk are the only other state that passes between the steps.
 */
#include "helomat/board_test.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>

#include "crc/crc.h"
#include "records/records.h"

namespace board_test {
namespace {

// A prime, so that any probe step from 1 to 502 visits every slot before it repeats.
constexpr std::size_t kSlots = 503;

// Hashes the name in upper case, so "Jo" and "JO" give the same value. The registers are shared
// globals and must be zeroed first, or the result would depend on the name hashed before.
std::uint16_t key_hash(std::string_view name) {
  CRC_REG_HI = 0;
  CRC_REG_LO = 0;
  for (char c : name) {
    const char up = c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
    CRC_INPUT = static_cast<std::uint8_t>(up);
    CCITT_CRC_CALC();
  }
  // Two zero bytes push the last characters through the register; the hash is read only after
  // both.
  CRC_INPUT = 0;
  CCITT_CRC_CALC();
  CCITT_CRC_CALC();
  return CRC_REG_HI;
}

// Overwrites in place without adding a terminator: the zero after the text comes from the
// zero-filled record. The length is not checked against the field, so a sender of more than 31
// characters would run into the addressee at offset 34.
void put_text(std::string& record, std::size_t offset, std::string_view text) {
  record.replace(offset, text.size(), text);
}

// Low byte first: 300 (0x012C) is stored as 2C 01.
void put_u16(std::string& bytes, std::size_t offset, int value) {
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>((value >> 8) & 0xFF);
}

}  // namespace

const std::string kBanner =
    "\n  Author  : HELOMAT developers  *---------*     NET/NODE: 1:0/0            "
    "\n  Version : 2.3 -  ZQ 15 + LAN  | HELOMAT |     Modem   : 000-000-0000     "
    "\n  Released: Aug  27, 1989       *---------*     Voice   : 000-000-0000     "
    "\n\n";

const std::string kHelp =
    "\nSyntax:  HELOMAT /Ax /Iinput.msg /Mtarget_msg_base /Lanyname.log /sSysop_Name\n\n"
    "Defaults are in parentheses. The A,I,M,L & S may be in either case. Use / or -\n\n"
    "/A  x is access level of caller to receive message.                       \n"
    "/I  The filename of a predefined message in ZQPATH.       (HELOMAT.TXT)\n"
    "/M  A PATHNAME to a PRIVATE message base from ZQMDIR.BBS. (No default)\n"
    "/L  The filename of a log to which info will be sent.     (HELOMAT.LOG)\n"
    "/S  Sysop's name. Use underscore in place of blank.       ('Sysop')\n\n"
    "Eg: HELOMAT  /AV /Ihello.txt /md:\\zqmail\\private /Lhello.log /SJo_Bloggs\n"
    "Eg: HELOMAT  /aR /md:\\zqmail\\private (Defaults Taken)       \n"
    "\n"
    "WARNING: This programme should be run _ONLY_ in ZQ 15.xx ZQNLOGOF.BAT not    \n"
    "         the ZQLOGOFF.BAT but the new ZQNLOGOF.BAT file.                \n";

// Bytes that are not set here stay zero. The text fields leave room for a terminator: "14:07"
// fills bytes 107 to 111 and byte 112 stays zero, just before the weekday at 113.
std::string header_bytes(const Header& h) {
  std::string bytes(128, '\0');
  put_u16(bytes, 1, h.number);
  put_text(bytes, 3, h.sender);
  put_text(bytes, 34, h.addressee);
  put_text(bytes, 65, h.topic);
  put_text(bytes, 96, h.date);
  put_text(bytes, 107, h.time);
  bytes[113] = static_cast<char>(h.weekday);
  bytes[118] = static_cast<char>(h.perm_priv);
  return bytes;
}

// A field with no zero byte in it is returned at its full width, since find then gives npos.
std::string field_text(std::string_view record, std::size_t offset, std::size_t width) {
  const std::string_view field = record.substr(offset, width);
  return std::string(field.substr(0, field.find('\0')));
}

// The bytes go through an unsigned type first, or one of 0x80 and above would be sign-extended and
// spoil the other half. FF FF gives -1.
int field_s16(std::string_view record, std::size_t offset) {
  return static_cast<std::int16_t>(static_cast<std::uint8_t>(record[offset]) |
                                   (static_cast<std::uint8_t>(record[offset + 1]) << 8));
}

Board::Board() {
  testsupport::make_dir(path("ZQ"));
  testsupport::make_dir(path("MAIL/PRIVATE/ZQMSGS"));
  testsupport::make_dir(path("LOGS"));
  put("ZQ/ZQ.CNF", "BAUD 2400\r\nLO C:\\LOGS\r\nNODE 1\r\n");
  put("ZQ/ZQUSER.BBS", "1 JO BLOGGS 9 2400 ANSI\r\n");
  put("ZQ/ZQMDIR.BBS", "c:\\mail\\private\r\n^C:\\MAIL\\PUBLIC\r\nC:\\MAIL\\OPEN\r\n");
  put("ZQ/helomat.txt", "Dear %F\r\n\r\nGood to have you here.\r\n");
  users({{"JO BLOGGS", 'V'}, {"ANN OTHER", 'R'}});
  // Three older messages, headers only, without text files. A run's first new header therefore has
  // index 3 and number 42, and checks of new headers start from index 3.
  headers({39, 40, 41});
}

void Board::put(std::string_view relative, std::string_view bytes) const {
  testsupport::write_file(path(relative), bytes);
}

std::string Board::get(std::string_view relative) const {
  return testsupport::read_file(path(relative));
}

bool Board::exists(std::string_view relative) const {
  return testsupport::file_exists(path(relative));
}

void Board::remove(std::string_view relative) const {
  std::filesystem::remove_all(path(relative));
}

void Board::users(const std::vector<Caller>& callers) const {
  // Record 0 is a zeroed placeholder, so caller number n lies at n times the record size.
  std::vector<std::uint8_t> data(records::kUserRecordSize, 0);
  // Six bytes an entry. Entry 0 is the index's own header, which is why slot p is found at entry p
  // + 1.
  std::vector<std::uint8_t> index((kSlots + 1) * 6, 0);
  std::uint16_t number = 0;
  for (const Caller& caller : callers) {
    ++number;
    const std::uint16_t hash = key_hash(caller.name);
    USER_RECORD record{};
    record.USER_DELETED = caller.deleted;
    records::set_text(record.USER_NAME, caller.name);
    record.USER_PRIVEL = static_cast<std::int8_t>(caller.level);
    record.USER_CALLER_NO = number;
    record.USER_HASH_CODE = hash;
    std::uint8_t bytes[records::kUserRecordSize];
    records::encode(record, bytes);
    data.insert(data.end(), std::begin(bytes), std::end(bytes));

    // Double hashing: 0x1234 (4660) starts at slot 133 and moves on by 0x12, 18 slots at a time. A
    // step of 0 would stay on one slot for ever, so it becomes 1.
    std::size_t position = hash % kSlots;
    std::size_t step = (hash >> 8) % kSlots;
    if (step == 0) step = 1;
    // Caller numbers start at 1, so a stored 0 marks a free slot. The loop needs one to end: the
    // table holds at most 503 callers, deleted ones included.
    while (records::get_u16(index, 6 * (position + 1) + 4) != 0) {
      position = (position + step) % kSlots;
    }
    const std::size_t slot = 6 * (position + 1);
    index[slot] = caller.deleted;
    records::put_u16(index, slot + 2, hash);
    records::put_u16(index, slot + 4, number);
  }
  records::put_u16(index, 2, number);
  testsupport::write_file(path("ZQ/USER.CTL"), data);
  testsupport::write_file(path("ZQ/USER.IDX"), index);
}

void Board::headers(const std::vector<int>& numbers) const {
  std::string bytes;
  for (int number : numbers) {
    bytes += header_bytes({.number = number, .addressee = "SOMEONE ELSE", .topic = "Hello"});
  }
  put("MAIL/PRIVATE/MESSAGE.CTL", bytes);
}

// Copies ZQ's files as they are at this moment, so users() must be called before it for the new
// home to know its callers. The returned setting takes the place of the board's ZQPATH in run().
std::string Board::add_home(const std::string& home, const std::string& caller) const {
  for (const char* file : {"ZQ.CNF", "ZQMDIR.BBS", "helomat.txt", "USER.CTL", "USER.IDX"}) {
    put(home + "/" + file, get(std::string("ZQ/") + file));
  }
  put(home + "/ZQUSER.BBS", "1 " + caller + " 9 2400 ANSI\r\n");
  return "ZQPATH=C:\\" + home;
}

std::string text_path(int number) {
  char name[48];
  std::snprintf(name, sizeof name, "MAIL/PRIVATE/ZQMSGS/%05d.MSG", number);
  return name;
}

// Must stay equal to the template that the constructor writes, with %F replaced by the first name.
std::string welcome_text(const std::string& first_name) {
  return "Dear " + first_name + ",\r\n\r\nGood to have you here.\r\n";
}

int number_at(const std::string& ctl, std::size_t index) {
  return field_s16(ctl, index * 128 + 1);
}

// The expectations do not stop the loop, so one bad header does not hide those after it, and a
// header without its text is still counted for its addressee.
std::map<std::string, int> check_new_headers(const Board& board, std::size_t first) {
  std::map<std::string, int> per_caller;
  const std::string ctl = board.get("MAIL/PRIVATE/MESSAGE.CTL");
  EXPECT_EQ(ctl.size() % 128, 0u) << "a header cut short";
  for (std::size_t i = first; i < ctl.size() / 128; ++i) {
    const std::string header = ctl.substr(i * 128, 128);
    const int number = number_at(ctl, i);
    // The first new header is also compared with the old one before it; only index 0 has no
    // predecessor.
    if (i > 0) {
      EXPECT_EQ(number, number_at(ctl, i - 1) + 1) << "header " << i;
    }
    EXPECT_EQ(field_text(header, 3, 31), "Sysop") << "header " << i;
    EXPECT_EQ(field_text(header, 65, 31), "Welcome to the System") << "header " << i;
    const std::string addressee = field_text(header, 34, 31);
    const std::string first_name = addressee.substr(0, addressee.find(' '));
    if (board.exists(text_path(number))) {
      EXPECT_EQ(board.get(text_path(number)), welcome_text(first_name)) << "message " << number;
    } else {
      ADD_FAILURE() << "message " << number << " has no text";
    }
    ++per_caller[addressee];
  }
  return per_caller;
}

testsupport::RunOptions Board::options() const {
  testsupport::RunOptions options;
  options.set_env = {"ZQPATH=C:\\ZQ", "DOSDRIVE_C=" + root()};
  options.cwd = root();
  return options;
}

std::vector<std::string> Board::argv(const std::vector<std::string>& args,
                                     std::string_view program) const {
  std::vector<std::string> argv = {testsupport::bin_path(program)};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

testsupport::RunResult Board::run(const std::vector<std::string>& args,
                                  testsupport::RunOptions extra, std::string_view program) const {
  testsupport::RunOptions all = options();
  // The test's own settings replace the board's of the same name.
  const auto name_of = [](const std::string& entry) { return entry.substr(0, entry.find('=')); };
  // The board's entries that the test sets or unsets are dropped before the test's are appended,
  // so no name appears twice with different values from the two sides.
  std::erase_if(all.set_env, [&](const std::string& entry) {
    for (const std::string& name : extra.unset_env) {
      if (name_of(entry) == name) return true;
    }
    for (const std::string& other : extra.set_env) {
      if (name_of(entry) == name_of(other)) return true;
    }
    return false;
  });
  all.set_env.insert(all.set_env.end(), extra.set_env.begin(), extra.set_env.end());
  // Settings are taken over field by field: anything in extra that is not copied here does not
  // reach the run.
  all.unset_env = extra.unset_env;
  all.wrapper = extra.wrapper;
  all.input = extra.input;
  if (!extra.cwd.empty()) all.cwd = extra.cwd;
  return testsupport::run(argv(args, program), all);
}

// Meant as the extra options of run(): the program starts under faketime, and TZ makes the moment
// count as UTC. To add settings, append to set_env rather than assign it.
testsupport::RunOptions at_time(const char* moment) {
  testsupport::RunOptions options;
  options.wrapper = {"faketime", moment};
  // The tick clock stays real; the sanitizers tolerate the preloaded clock.
  options.set_env = {"FAKETIME_DONT_FAKE_MONOTONIC=1", "TZ=UTC",
                     "ASAN_OPTIONS=verify_asan_link_order=0"};
  return options;
}

}  // namespace board_test
