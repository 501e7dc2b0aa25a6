// The LO scan of ZQ.CNF: the parser over the whole text (scan_lo) and the
// step that feeds it from the file (SCAN_CNF_FOR), on the input's bytes.
//
// Oracles: both agree with the documented rule, written out independently
// here: the value is the first line one of whose pieces begins with "LO",
// from that piece's fourth character to the line's end (a zero byte ending
// it), without the line feed; no such line, an empty value and one of more
// than 255 characters are refused. The step accepts exactly what the parser
// accepts, with the same value.

#include <cstdint>
#include <string>

#include "fuzz/board_text.h"
#include "fuzz/support.h"
#include "helomat/helomat.h"
#include "helomat/parse.h"

namespace {

helomat::LoResult reference(std::string_view text) {
  helomat::LoResult result;
  bool found = false;
  for (const fuzz::RefPiece& piece : fuzz::pieces(text)) {
    if (!found) {
      if (!piece.content.starts_with("LO")) continue;
      found = true;
      result.value = piece.content.size() > 3 ? piece.content.substr(3) : "";
    } else {
      result.value += piece.content;
    }
    if (result.value.size() > 255) {
      result.verdict = helomat::LoResult::Verdict::kTooLong;
      result.value.clear();
      return result;
    }
    if (piece.line_end || piece.cut) break;
  }
  if (!found) {
    result.verdict = helomat::LoResult::Verdict::kNoLine;
  } else if (result.value.empty()) {
    result.verdict = helomat::LoResult::Verdict::kEmpty;
  } else {
    result.verdict = helomat::LoResult::Verdict::kValue;
  }
  return result;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::string_view bytes = fuzz::as_text(data, size);
  const std::string text = fuzz::dos_text(bytes);
  const helomat::LoResult parsed = helomat::scan_lo(text, "LO");
  const helomat::LoResult expected = reference(text);
  fuzz::check(parsed.verdict == expected.verdict, "scan_lo's verdict differs from the rule's");
  fuzz::check(parsed.value == expected.value, "scan_lo's value differs from the rule's");

  fuzz::write_file(fuzz::scratch_path("ZQ.CNF"), bytes);
  helomat::reset_state();
  helomat::join(helomat::state.ZQPATH, {fuzz::scratch(), "/"});
  TextField<helomat::kNameWidth> value{};
  const int rc = helomat::SCAN_CNF_FOR("LO", value);
  const bool accepted = parsed.verdict == helomat::LoResult::Verdict::kValue;
  fuzz::check((rc == helomat::kGoOn) == accepted, "the step and the parser disagree on ZQ.CNF");
  if (accepted) fuzz::check(helomat::text(value) == parsed.value, "the step took another value");
  return 0;
}
