// MESSAGE.CTL's last header and the posting built on it: the parser
// (next_message_number) and the posting step (post_message) on a message
// base whose MESSAGE.CTL is the input's first part and whose template is the
// second (a default one when there is none).
//
// Oracles: the next number follows the documented rule, written out here: a
// length no multiple of 128 is damaged, an empty file starts at 1, a last
// header numbered 32767 or negative gives no number, else the last number
// plus one; the whole-file and the length-and-last-header forms agree. The
// step posts exactly when there is a number: MESSAGE.CTL then gains one
// header of that number, and the message text is the template with the
// pieces holding "%F" ended by the first name and a comma, in DOS line ends;
// otherwise MESSAGE.CTL keeps its bytes and no text file is made.

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "fuzz/board_text.h"
#include "fuzz/support.h"
#include "helomat/helomat.h"
#include "helomat/parse.h"
#include "records/records.h"

namespace {

using Verdict = helomat::NextNumber::Verdict;

int number_at_end(std::string_view file) {
  const auto* last = reinterpret_cast<const std::uint8_t*>(file.data() + file.size() - 128);
  MSG_RECORD header{};
  records::decode(std::span<const std::uint8_t, records::kMsgRecordSize>(last, 128), header);
  return header.MSG_NUMBER;
}

std::string reference_text(std::string_view template_bytes, std::string_view first_name) {
  std::string text;
  for (const fuzz::RefPiece& piece : fuzz::pieces(fuzz::dos_text(template_bytes))) {
    const std::size_t mark = piece.content.find("%F");
    if (mark != std::string::npos) {
      text += piece.content.substr(0, mark) + std::string(first_name) + ",\r\n";
    } else {
      text += piece.content + (piece.line_end ? "\r\n" : "");
    }
  }
  return text;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::vector<std::string_view> parts = fuzz::split(fuzz::as_text(data, size));
  const std::string_view file = parts[0];
  const std::string_view template_bytes = parts.size() > 1 ? parts[1] : "Dear %F\r\nWelcome.\r\n";

  Verdict expected = Verdict::kNumber;
  int number = 1;
  if (file.size() % 128 != 0) {
    expected = Verdict::kNotAligned;
  } else if (!file.empty()) {
    const int last = number_at_end(file);
    expected = last == 32767 ? Verdict::kNoNumberLeft
               : last < 0    ? Verdict::kNegative
                             : Verdict::kNumber;
    number = last + 1;
  }
  const helomat::NextNumber whole = helomat::next_message_number(fuzz::as_bytes(file));
  fuzz::check(whole.verdict == expected, "next_message_number's verdict differs from the rule's");
  if (expected == Verdict::kNumber) {
    fuzz::check(whole.number == number, "next_message_number gave another number");
  }
  const std::span<const std::uint8_t> last = file.size() >= 128
                                                 ? fuzz::as_bytes(file.substr(file.size() - 128))
                                                 : std::span<const std::uint8_t>{};
  const helomat::NextNumber by_parts =
      helomat::next_message_number(static_cast<long long>(file.size()), last);
  fuzz::check(by_parts.verdict == whole.verdict && by_parts.number == whole.number,
              "the two forms of next_message_number disagree");

  const std::string base = fuzz::scratch_path("PRIVATE");
  fuzz::make_dirs(base + "/ZQMSGS");
  fuzz::write_file(base + "/MESSAGE.CTL", file);
  fuzz::write_file(fuzz::scratch_path("hello.txt"), template_bytes);
  helomat::reset_state();
  helomat::RunValues run{};
  helomat::join(run.PARMM, {base});
  helomat::join(run.ZQPARMI, {fuzz::scratch_path("hello.txt")});
  helomat::join(run.FNAME, {"JO"});
  helomat::join(run.LNAME, {"BLOGGS"});
  const int rc = helomat::post_message(run);

  const std::string after = fuzz::read_file(base + "/MESSAGE.CTL");
  char name[32];
  std::snprintf(name, sizeof name, "/ZQMSGS/%05d.MSG", number);
  bool text_made = false;
  const std::string text = fuzz::read_file(base + name, &text_made);
  if (expected != Verdict::kNumber) {
    fuzz::check(rc == 1, "a MESSAGE.CTL without a next number was not refused");
    fuzz::check(after == file, "a refused MESSAGE.CTL was changed");
    return 0;
  }
  fuzz::check(rc == helomat::kGoOn, "a posting to a sound MESSAGE.CTL failed");
  fuzz::check(after.size() == file.size() + 128 && after.compare(0, file.size(), file) == 0,
              "the posting did not append one header");
  fuzz::check(number_at_end(after) == number, "the header appended has another number");
  fuzz::check(text_made, "the message text was not made");
  fuzz::check(text == reference_text(template_bytes, "JO"),
              "the message text differs from the template's rule");
  return 0;
}
