// msgctl's reader on the input as a MESSAGE.CTL: the listing in both forms
// (list), and the whole program in process on a file of those bytes (run).
//
// Oracles: every whole header is listed and a partial one counted, never
// shown; the JSON listing parses back to one object per header, each with
// the number and weekday its header holds; the program prints what list()
// gives and exits 0, or 1 when the file ends in a partial header.

#include <nlohmann/json.hpp>

#include <cstdint>
#include <string>

#include "fuzz/support.h"
#include "msgctl/msgctl.h"
#include "records/records.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::start_input();
  const std::span<const std::uint8_t> bytes(data, size);
  const msgctl::Listing text = msgctl::list(bytes, msgctl::Format::kText);
  fuzz::check(text.headers == size / 128 && text.trailing == size % 128,
              "the listing counts the headers otherwise");
  const msgctl::Listing json = msgctl::list(bytes, msgctl::Format::kJson);
  fuzz::check(json.headers == text.headers && json.trailing == text.trailing,
              "the two forms count otherwise");
  const nlohmann::json parsed = nlohmann::json::parse(json.text, nullptr, false);
  fuzz::check(!parsed.is_discarded() && parsed.is_array(), "the JSON listing does not parse");
  fuzz::check(parsed.size() == json.headers, "the JSON listing has another number of headers");
  for (std::size_t i = 0; i < parsed.size(); ++i) {
    MSG_RECORD header{};
    records::decode(std::span<const std::uint8_t, records::kMsgRecordSize>(data + 128 * i, 128),
                    header);
    fuzz::check(parsed[i]["number"] == header.MSG_NUMBER, "a header's number is listed otherwise");
    fuzz::check(parsed[i]["weekday"] == header.MSG_WEEKDAY,
                "a header's weekday is listed otherwise");
  }

  const std::string path = fuzz::scratch_path("MESSAGE.CTL");
  fuzz::write_file(path, fuzz::as_text(data, size));
  const std::string_view words[] = {path};
  std::string out;
  std::string err;
  const int status = msgctl::run(words, out, err);
  fuzz::check(status == (text.trailing == 0 ? 0 : 1), "msgctl's status differs from the listing's");
  fuzz::check(out == text.text, "msgctl printed another listing than list() gives");
  const std::string_view json_words[] = {"--json", path};
  out.clear();
  msgctl::run(json_words, out, err);
  fuzz::check(out == json.text, "msgctl --json printed another listing than list() gives");
  return 0;
}
