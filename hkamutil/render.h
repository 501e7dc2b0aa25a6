// How records are shown: as text for people, and as JSON and CSV for scripts.
// The JSON and CSV forms are stable (docs/hkamutil.md lists every field); the
// text forms may change.
//
// Texts are shown up to their terminator, or as the whole field when a damaged
// record has none. JSON strings must be UTF-8: bytes that are not are shown as
// U+FFFD, unless a code page turns each byte 0x80 to 0xFF into its letter.
// CSV keeps every byte as it stands, or shows it through the code page.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "hkamutil/base.h"
#include "hkamutil/codepage.h"

namespace hkamutil {

// A 16-bit value as every text form and message shows a hash code: "0x" and
// four upper-case hexadecimal digits.
std::string hex16(std::uint16_t value);

// One record image (176 or 16 bytes for the kind) and its record number.
struct RecordImage {
  unsigned number;
  std::span<const std::uint8_t> bytes;
};

struct RenderOptions {
  CodePage page = CodePage::kNone;
  bool passwords = false;   // show USER_PASSWORD: a CSV column, a JSON member, a text line
  bool all_fields = false;  // CSV: every member of the JSON object, in its order
};

// get and find: one field a line.
std::string record_text(Kind kind, const RecordImage& record, const RenderOptions& options);
// list: a heading, then one line per record.
std::string list_heading(Kind kind);
std::string list_line(Kind kind, const RecordImage& record, const RenderOptions& options);
// One JSON object, on one line (indent < 0) or laid out (indent >= 0).
std::string record_json(Kind kind, const RecordImage& record, int indent,
                        const RenderOptions& options);
// The CSV header row and one record's row. A user database's usual columns
// are name, level, caller_no, deleted, banned, home and phone.
std::string csv_heading(Kind kind, const RenderOptions& options);
std::string csv_record(Kind kind, const RecordImage& record, const RenderOptions& options);

}  // namespace hkamutil
