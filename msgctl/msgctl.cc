// msgctl's command line, its reading of MESSAGE.CTL and the two forms of its
// listing.

#include "msgctl/msgctl.h"

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <optional>
#include <utility>
#include <vector>

#include "platform/platform.h"
#include "records/records.h"

namespace msgctl {
namespace {

using Json = nlohmann::ordered_json;

constexpr std::string_view kUsage =
    "Usage: msgctl [--json] PATH\n"
    "       msgctl --help | --version\n";

constexpr std::string_view kHelpStart =
    "\nPrints the headers of a message base's MESSAGE.CTL, one block per header:\n"
    "number, sender, addressee, topic, date, time, weekday and the flags deleted,\n";
constexpr std::string_view kLinuxPaths =
    "private and received. PATH is a host path (/srv/mail/private/MESSAGE.CTL)\n"
    "or a DOS path (D:\\MAIL\\PRIVATE\\MESSAGE.CTL, drive D: through DOSDRIVE_D);\n"
    "names are found without regard to the case of a to z. The file is only read.\n";
// On Windows a DOS path is a Windows path, and a drive letter is the drive.
constexpr std::string_view kWindowsPaths =
    "private and received. PATH is a Windows path, which is a DOS path too\n"
    "(D:\\MAIL\\PRIVATE\\MESSAGE.CTL); a drive X: is the folder DOSDRIVE_X names\n"
    "when that is set. The file is only read.\n";
constexpr std::string_view kHelpOptions =
    "\nOptions:\n"
    "  --json     a JSON array of the headers, one object a line\n"
    "  --help     show this help and exit\n"
    "  --version  show the version and exit\n"
    "  --         end the options, for a PATH that begins with -\n"
    "\nExit status: 0 every header shown; 1 the file cannot be opened or read, it\n"
    "ends in a partial header (the whole headers before it are shown), or standard\n"
    "output cannot be written; 2 usage error.\n";

constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

std::string_view weekday_name(int weekday) {
  return weekday >= 1 && weekday <= 7 ? kWeekdays[weekday - 1] : "?";
}

// A header's texts and the command line's words reach the terminal through
// this, so that a topic a caller wrote cannot act on the sysop's screen.
using records::printable;

void append_text(const MSG_RECORD& h, std::string& out) {
  // Room for the labels and five fields of which every byte is shown as four.
  char block[1024];
  const std::string texts[] = {
      printable(records::get_text(h.MSG_SENDER)), printable(records::get_text(h.MSG_ADDRESSEE)),
      printable(records::get_text(h.MSG_TOPIC)),  printable(records::get_text(h.MSG_DATE)),
      printable(records::get_text(h.MSG_TIME)),
  };
  const auto field = [](const std::string& t) {
    return std::pair<int, const char*>(static_cast<int>(t.size()), t.data());
  };
  const auto [sender_size, sender] = field(texts[0]);
  const auto [addressee_size, addressee] = field(texts[1]);
  const auto [topic_size, topic] = field(texts[2]);
  const auto [date_size, date] = field(texts[3]);
  const auto [time_size, time] = field(texts[4]);
  const std::string_view day = weekday_name(h.MSG_WEEKDAY);
  const int size =
      std::snprintf(block, sizeof block,
                    "Message %d\n"
                    "  Sender    : %.*s\n"
                    "  Addressee : %.*s\n"
                    "  Topic     : %.*s\n"
                    "  Date      : %.*s\n"
                    "  Time      : %.*s\n"
                    "  Weekday   : %d (%.*s)\n"
                    "  Flags     : deleted %d, private %d, received %d\n",
                    h.MSG_NUMBER, sender_size, sender, addressee_size, addressee, topic_size, topic,
                    date_size, date, time_size, time, h.MSG_WEEKDAY, static_cast<int>(day.size()),
                    day.data(), h.MSG_DELETED, h.MSG_PERM_PRIV, h.MSG_RECEIVED);
  out.append(block, static_cast<std::size_t>(size));
}

void append_json(const MSG_RECORD& h, std::string& out) {
  const auto text = [](const auto& text_field) {
    return std::string(records::get_text(text_field));
  };
  Json json;
  json["number"] = h.MSG_NUMBER;
  json["sender"] = text(h.MSG_SENDER);
  json["addressee"] = text(h.MSG_ADDRESSEE);
  json["topic"] = text(h.MSG_TOPIC);
  json["date"] = text(h.MSG_DATE);
  json["time"] = text(h.MSG_TIME);
  json["weekday"] = h.MSG_WEEKDAY;
  json["deleted"] = h.MSG_DELETED != 0;
  json["private"] = h.MSG_PERM_PRIV != 0;
  json["received"] = h.MSG_RECEIVED != 0;
  json["dest_net"] = h.MSG_DEST_NET;
  json["dest_node"] = h.MSG_DEST_NODE;
  json["reply_no"] = h.MSG_REPLY_NO;
  json["orig_no"] = h.MSG_ORIG_NO;
  out += json.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// Lists the whole headers of `bytes`, which follow `listed` headers listed
// before them (the first one of a JSON array has no comma before it).
void append_headers(std::span<const std::uint8_t> bytes, Format format, std::size_t listed,
                    std::string& out) {
  for (std::size_t i = 0; i < bytes.size() / records::kMsgRecordSize; ++i) {
    MSG_RECORD header{};
    records::decode(bytes.subspan(i * records::kMsgRecordSize).first<records::kMsgRecordSize>(),
                    header);
    if (format == Format::kJson) {
      out += listed + i == 0 ? "\n" : ",\n";
      append_json(header, out);
    } else {
      append_text(header, out);
    }
  }
}

// What the reading of the file came to.
struct Reading {
  bool opened = false;
  bool failed = false;        // a read failed (the current error says why)
  bool flush_failed = false;  // the output could not be written
  std::size_t trailing = 0;   // bytes of a partial header at the end
};

// Reads the file in pieces and lists each piece's whole headers into `out`
// as it comes, handing `out` to `flush` (when given) once it holds 64 KiB.
Reading read_and_list(std::string_view path, Format format, std::string& out, const Flush& flush) {
  Reading reading;
  platform::File fd(platform::open_file(path, platform::Access::kRead));
  if (!fd.is_open()) return reading;
  reading.opened = true;
  if (format == Format::kJson) out.push_back('[');
  constexpr std::size_t kPiece = 64 * records::kMsgRecordSize;
  constexpr std::size_t kFlushSize = 64 * 1024;
  // Where locks are mandatory (Windows), a poster's whole-file lock makes the
  // file unreadable while it posts: that is waited out as the poster waits
  // for a held lock, 20 times half a second at most.
  constexpr int kRefusalLimit = 20;
  constexpr unsigned kRefusalWaitMs = 500;
  int refusals = 0;
  // The bytes of a header not yet read whole, then the piece read after them.
  std::vector<std::uint8_t> bytes;
  std::size_t listed = 0;
  for (;;) {
    const std::size_t used = bytes.size();
    bytes.resize(used + kPiece);
    const long got = platform::read(fd.fd(), std::span(bytes).subspan(used));
    bytes.resize(used + (got > 0 ? static_cast<std::size_t>(got) : 0));
    if (got < 0 && platform::last_error() == EACCES && refusals++ < kRefusalLimit) {
      platform::sleep_ms(kRefusalWaitMs);
      continue;
    }
    const std::size_t whole = bytes.size() / records::kMsgRecordSize;
    append_headers(bytes, format, listed, out);
    listed += whole;
    bytes.erase(bytes.begin(),
                bytes.begin() + static_cast<std::ptrdiff_t>(whole * records::kMsgRecordSize));
    if (got <= 0) {
      reading.failed = got < 0;
      reading.trailing = bytes.size();
      break;
    }
    if (flush && out.size() >= kFlushSize && !flush(out)) {
      reading.flush_failed = true;
      return reading;
    }
  }
  if (format == Format::kJson) out += "\n]\n";
  return reading;
}

// "what 'word'"; built by appending, as GCC 12 at -O3 misreads a sum of
// strings beginning with a literal (-Wrestrict).
std::string quoted(std::string_view what, std::string_view word) {
  std::string text(what);
  text.append("'").append(word).append("'");
  return text;
}

int usage_error(std::string_view message, std::string& err) {
  err.append("msgctl: ").append(message).append("\n").append(kUsage);
  err += "Try 'msgctl --help' for more information.\n";
  return 2;
}

}  // namespace

Listing list(std::span<const std::uint8_t> bytes, Format format) {
  Listing listing;
  listing.headers = bytes.size() / records::kMsgRecordSize;
  listing.trailing = bytes.size() % records::kMsgRecordSize;
  if (format == Format::kJson) listing.text.push_back('[');
  append_headers(bytes, format, 0, listing.text);
  if (format == Format::kJson) listing.text += "\n]\n";
  return listing;
}

int run(std::span<const std::string_view> words, std::string& out, std::string& err,
        const Flush& flush) {
  Format format = Format::kText;
  std::optional<std::string_view> path;
  bool options_end = false;
  for (const std::string_view word : words) {
    if (!options_end && word.size() > 1 && word[0] == '-') {
      if (word == "--") {
        options_end = true;
      } else if (word == "--help") {
        const bool windows = platform::host_system() == platform::HostSystem::kWindows;
        out.append(kUsage).append(kHelpStart).append(windows ? kWindowsPaths : kLinuxPaths);
        out.append(kHelpOptions);
        return 0;
      } else if (word == "--version") {
        out += "msgctl (HELOMAT) " MSGCTL_VERSION "\n";
        return 0;
      } else if (word == "--json") {
        format = Format::kJson;
      } else {
        return usage_error(quoted("unrecognized option ", printable(word)), err);
      }
    } else if (path) {
      return usage_error(quoted("one PATH only, not also ", printable(word)), err);
    } else {
      path = word;
    }
  }
  if (!path) return usage_error("PATH missing", err);

  const auto failure = [&](std::string_view why) {
    err.append("msgctl: ").append(printable(*path)).append(": ").append(why).append("\n");
    return 1;
  };
  const Reading reading = read_and_list(*path, format, out, flush);
  if (!reading.opened) {
    // The reason as the path's mapping found it, so that a drive without
    // its directory is said as such ("DOSDRIVE_E is not set"), not as a
    // missing file.
    const platform::PathFailure& open_failure = platform::last_path_failure();
    return failure(open_failure.dos_path == *path ? std::string_view(open_failure.reason)
                                                  : platform::error_text());
  }
  if (reading.flush_failed) return 1;
  if (reading.failed) return failure(platform::error_text());
  if (reading.trailing != 0) {
    std::string why = "ends in a partial header of ";
    why.append(std::to_string(reading.trailing)).append(" bytes");
    return failure(why);
  }
  return 0;
}

}  // namespace msgctl
