// The caller's words of ZQUSER.BBS: the parser (read_words over the whole
// text) and the step that feeds it from the file (read_caller).
//
// Oracles: the words are those of the documented rule, written out here:
// runs of characters other than blank, tab and line feed in the DOS text, a
// zero byte ending its word and its line; each field keeps what fits of its
// word, and each word's whole length is counted. The step accepts exactly
// when three words were found, both names hold at most 30 characters and
// the full name fits the board's 30-character field, and it then sets
// TOTNAME to "FIRST LAST".

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/board_text.h"
#include "fuzz/support.h"
#include "helomat/helomat.h"
#include "helomat/parse.h"

namespace {

std::vector<std::string> reference_words(std::string_view text) {
  std::vector<std::string> words;
  std::string word;
  bool skipping = false;
  for (const char c : text) {
    if (words.size() == 6) break;
    if (skipping) {
      skipping = c != '\n';
      continue;
    }
    const bool separator = c == ' ' || c == '\t' || c == '\n' || c == '\0';
    if (!separator) {
      word.push_back(c);
      continue;
    }
    if (!word.empty()) words.push_back(word);
    word.clear();
    skipping = c == '\0';
  }
  if (!word.empty() && words.size() < 6) words.push_back(word);
  return words;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string text = fuzz::dos_text(bytes);
  const std::vector<std::string> expected = reference_words(text);

  helomat::RunValues run{};
  const std::span<char> fields[] = {run.LEVEL,  run.FNAME, run.LNAME,
                                    run.ACCESS, run.SPEED, run.ANSI};
  helomat::CallerWords words(fields);
  const int count = helomat::read_words(text, words);
  fuzz::check(count == static_cast<int>(expected.size()), "another number of words");
  for (int i = 0; i < count; ++i) {
    const std::string& word = expected[static_cast<std::size_t>(i)];
    fuzz::check(words.length(i) == static_cast<long>(word.size()), "a word's length differs");
    const std::span<char> field = fields[i];
    fuzz::check(
        std::string_view(field.data()) == std::string_view(word).substr(0, field.size() - 1),
        "a field holds another part of its word");
  }

  fuzz::write_file(fuzz::scratch_path("ZQUSER.BBS"), bytes);
  helomat::reset_state();
  helomat::join(helomat::state.ZQPATH, {fuzz::scratch(), "/"});
  helomat::RunValues step{};
  const int rc = helomat::read_caller(step);
  const bool names_fit = expected.size() >= 3 && expected[1].size() <= 30 &&
                         expected[2].size() <= 30 &&
                         expected[1].size() + 1 + expected[2].size() <= 30;
  fuzz::check((rc == helomat::kGoOn) == names_fit, "the step's verdict differs from the rule's");
  if (names_fit) {
    fuzz::check(helomat::text(helomat::state.TOTNAME) == expected[1] + " " + expected[2],
                "the step set another full name");
  }
  return 0;
}
