// The search of ZQMDIR.BBS for the /M message base: the parser over the
// whole text (search_mdir) and the step that feeds it from the file
// (check_message_base). The input's first part is the /M value (upper-cased
// as the option reading leaves it, cut at a zero byte), the second the file.
//
// Oracles: both follow the documented rule, written out here: each piece,
// taken in upper case (a to z), is searched for the value; a first
// occurrence with "^" just before it makes the base public only (refused at
// once), any other makes it listed. The step accepts exactly a listed base.

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/board_text.h"
#include "fuzz/support.h"
#include "helomat/helomat.h"
#include "helomat/parse.h"

namespace {

helomat::BaseListing reference(std::string_view text, const std::string& parmm) {
  helomat::BaseListing listing = helomat::BaseListing::kNotListed;
  for (fuzz::RefPiece piece : fuzz::pieces(text)) {
    for (char& c : piece.content)
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    const std::size_t at = piece.content.find(parmm);
    if (at == std::string::npos) continue;
    if (at > 0 && piece.content[at - 1] == '^') return helomat::BaseListing::kPublicOnly;
    listing = helomat::BaseListing::kListed;
  }
  return listing;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::vector<std::string_view> parts = fuzz::split(fuzz::as_text(data, size));
  if (parts.size() < 2) return 0;
  std::string parmm(parts[0].substr(0, 255));
  parmm.resize(std::min(parmm.size(), parmm.find('\0')));
  for (char& c : parmm)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  const std::string text = fuzz::dos_text(parts[1]);
  const helomat::BaseListing parsed = helomat::search_mdir(text, parmm);
  fuzz::check(parsed == reference(text, parmm), "search_mdir differs from the rule");

  fuzz::write_file(fuzz::scratch_path("ZQMDIR.BBS"), parts[1]);
  helomat::reset_state();
  helomat::join(helomat::state.ZQPATH, {fuzz::scratch(), "/"});
  helomat::RunValues run{};
  helomat::join(run.PARMM, {parmm});
  const int rc = helomat::check_message_base(run);
  fuzz::check((rc == helomat::kGoOn) == (parsed == helomat::BaseListing::kListed),
              "the step and the parser disagree on ZQMDIR.BBS");
  return 0;
}
