// A whole helomat run, in-process, on a board whose files come from the
// input, under a fault rule from the input. The input's parts, in order:
//   ZQ.CNF, ZQUSER.BBS, ZQMDIR.BBS, the template hello.txt, USER.CTL,
//   USER.IDX, the message base's MESSAGE.CTL, then a last part whose first
//   line is a fault rule (platform/fault.h) and whose second line's first
//   character is the /A level.
// A missing part is a missing file. The run is
//   helomat /A<level> /Ihello.txt /Mc:\mail\private
// with drive C: the scratch board and ZQPATH C:\ZQ. Only files inside the
// board may be written: a ZQ.CNF from the input that holds "LO" anywhere is
// replaced by one whose LO line names C:\LOGS (the LO scan has a target of
// its own), and fault rules that end the process or fire on every call are
// left out.
//
// Oracles: nothing crashes, leaks or overruns; a posting is all or nothing:
// MESSAGE.CTL either keeps its bytes, or gains exactly one header numbered
// one above the last, whose message text file then exists (and a run without
// faults that adds no header leaves no new text file); a MESSAGE.CTL that is
// damaged (a length no multiple of 128, a last number that is negative or
// 32767) is refused and left unchanged.

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "fuzz/support.h"
#include "helomat/helomat.h"
#include "platform/fault.h"
#include "records/records.h"

namespace {

constexpr const char* kFiles[] = {
    "ZQ/ZQ.CNF",   "ZQ/ZQUSER.BBS", "ZQ/ZQMDIR.BBS",           "ZQ/hello.txt",
    "ZQ/USER.CTL", "ZQ/USER.IDX",   "MAIL/PRIVATE/MESSAGE.CTL"};
constexpr std::size_t kFileParts = std::size(kFiles);

std::set<std::string> message_texts(const std::string& folder) {
  std::set<std::string> names;
  std::error_code ignored;
  for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
    names.insert(entry.path().filename().string());
  return names;
}

int last_number(std::string_view ctl) {
  if (ctl.size() < records::kMsgRecordSize) return 0;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(ctl.data() + ctl.size() - 128);
  MSG_RECORD header{};
  records::decode(std::span<const std::uint8_t, records::kMsgRecordSize>(bytes, 128), header);
  return header.MSG_NUMBER;
}

const std::string& start_directory() {
  static const std::string directory = std::filesystem::current_path().string();
  return directory;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::vector<std::string_view> parts = fuzz::split(fuzz::as_text(data, size));
  const std::string board = fuzz::scratch_path("c");
  for (const char* folder : {"ZQ", "LOGS", "MAIL/PRIVATE/ZQMSGS"})
    fuzz::make_dirs(board + "/" + folder);
  for (std::size_t i = 0; i < kFileParts && i < parts.size(); ++i) {
    std::string_view bytes = parts[i];
    if (i == 0 && bytes.find("LO") != std::string_view::npos) bytes = "NODES 2\r\nLO C:\\LOGS\r\n";
    fuzz::write_file(board + "/" + kFiles[i], bytes);
  }
  std::string rule;
  char level = 'V';
  if (parts.size() > kFileParts) {
    const std::string_view last = parts[kFileParts];
    const std::size_t line_end = last.find('\n');
    rule = std::string(last.substr(0, line_end));
    if (line_end != std::string_view::npos && line_end + 1 < last.size())
      level = last[line_end + 1];
  }
  if (rule.find("exit") != std::string::npos || rule.find("every") != std::string::npos)
    rule.clear();
  if (level == '\0') level = 'V';

  const std::string message_ctl = board + "/" + kFiles[kFileParts - 1];
  const std::string texts = board + "/MAIL/PRIVATE/ZQMSGS";
  bool had_ctl = false;
  const std::string before = fuzz::read_file(message_ctl, &had_ctl);
  const std::set<std::string> texts_before = message_texts(texts);
  const int last = last_number(before);
  const bool damaged =
      had_ctl && (before.size() % records::kMsgRecordSize != 0 || last < 0 || last == 32767);

  fuzz::set_env("DOSDRIVE_C", &board);
  const std::string zqpath = "C:\\ZQ";
  fuzz::set_env("ZQPATH", &zqpath);
  std::string program = "helomat";
  std::string level_option = std::string("/A") + level;
  std::string template_option = "/Ihello.txt";
  std::string base_option = "/Mc:\\mail\\private";
  char* argv[] = {program.data(), level_option.data(), template_option.data(), base_option.data(),
                  nullptr};

  // The probe file of the file-sharing check lies in the current directory.
  start_directory();
  if (::chdir(fuzz::scratch().c_str()) != 0) fuzz::fail("chdir");
  const bool armed = !rule.empty() && platform::fault::arm_from_text(rule) == 0;
  const int status = helomat::MAIN(4, argv);
  platform::fault::disarm_all();
  if (::chdir(start_directory().c_str()) != 0) fuzz::fail("chdir back");

  fuzz::check(status == 0 || status == 1, "the run ended with another status than 0 or 1");
  bool has_ctl = false;
  const std::string after = fuzz::read_file(message_ctl, &has_ctl);
  fuzz::check(has_ctl == had_ctl, "MESSAGE.CTL came or went");
  if (damaged) {
    fuzz::check(status == 1, "a damaged MESSAGE.CTL was not refused");
    fuzz::check(after == before, "a damaged MESSAGE.CTL was changed");
  }
  const std::set<std::string> texts_after = message_texts(texts);
  if (after == before) {
    if (!armed) {
      fuzz::check(texts_after == texts_before, "a run that posted nothing left a new message text");
    }
    return 0;
  }
  fuzz::check(after.size() == before.size() + records::kMsgRecordSize &&
                  after.compare(0, before.size(), before) == 0,
              "MESSAGE.CTL changed otherwise than by one appended header");
  const int number = last_number(after);
  fuzz::check(number == last + 1, "the header appended is not numbered one above the last");
  char name[16];
  std::snprintf(name, sizeof name, "%05d.MSG", number);
  fuzz::check(texts_after.count(name) == 1, "a header was appended without its message text");
  return 0;
}
