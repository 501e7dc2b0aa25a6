// A board in a temporary directory for the tests of whole runs: the home
// directory ZQ with ZQ.CNF, ZQUSER.BBS, ZQMDIR.BBS, the template and the user
// database, a private message base MAIL/PRIVATE with MESSAGE.CTL and ZQMSGS,
// and the log directory LOGS. The drive C: is the board's root
// (DOSDRIVE_C), ZQPATH is C:\ZQ, and the run's current directory is the root.
//
// The user database is written byte by byte here, slots placed along the
// index's probe sequence, so that the runs do not depend on the record
// manager's own add.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "testsupport/testsupport.h"

namespace board_test {

struct Caller {
  std::string name;
  char level = 'V';
  std::uint8_t deleted = 0;
};

// The 128 bytes of a message header with the fields the poster fills.
struct Header {
  int number = 0;
  std::string sender = "Sysop";
  std::string addressee = "JO BLOGGS";
  std::string topic = "Welcome to the System";
  std::string date = " 3-01-90";
  std::string time = "14:07";
  int weekday = 5;
  int perm_priv = 1;
};
std::string header_bytes(const Header& header);

// The text of a zero-terminated field of a record image.
std::string field_text(std::string_view record, std::size_t offset, std::size_t width);
int field_s16(std::string_view record, std::size_t offset);

class Board {
 public:
  Board();

  std::string path(std::string_view relative) const { return dir_.file(relative); }
  std::string root() const { return dir_.path(); }
  void put(std::string_view relative, std::string_view bytes) const;
  std::string get(std::string_view relative) const;
  bool exists(std::string_view relative) const;
  void remove(std::string_view relative) const;

  void users(const std::vector<Caller>& callers) const;
  void headers(const std::vector<int>& numbers) const;
  // A second home directory `home` beside ZQ with the same board files and
  // user database, and `caller` ("ANNA BLOGGS") in its ZQUSER.BBS, so that
  // several callers can post into the one message base. Returns the ZQPATH
  // setting of a run for that caller.
  std::string add_home(const std::string& home, const std::string& caller) const;

  // The environment and directory of a run against this board.
  testsupport::RunOptions options() const;
  // Runs a program of the build (helomat unless named) with the arguments.
  testsupport::RunResult run(const std::vector<std::string>& args,
                             testsupport::RunOptions extra = {},
                             std::string_view program = "helomat") const;
  std::vector<std::string> argv(const std::vector<std::string>& args,
                                std::string_view program = "helomat") const;

 private:
  testsupport::TempDir dir_;
};

// The path in the board of the text of message `number`.
std::string text_path(int number);
// The text that the board's template gives for a caller's first name.
std::string welcome_text(const std::string& first_name);
// The number of the header at `index` of a MESSAGE.CTL image.
int number_at(const std::string& ctl, std::size_t index);
// Checks the headers of the board's MESSAGE.CTL from index `first` on, as the
// board reads them: the file whole headers, each numbered one above the one
// before, from Sysop about the welcome topic, each with the complete text of
// the caller it is addressed to. Returns the count of those headers for each
// addressee.
std::map<std::string, int> check_new_headers(const Board& board, std::size_t first);

// Options that fix the clock of a run at `moment` ("1990-03-01 14:07:30", UTC).
testsupport::RunOptions at_time(const char* moment);

// The standard arguments of a run that posts: /AV and the private base.
inline const std::vector<std::string> kPostArgs = {"/AV", "/Mc:\\mail\\private"};

extern const std::string kBanner;
extern const std::string kHelp;

}  // namespace board_test
