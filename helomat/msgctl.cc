// msgctl: prints the headers of a message base's MESSAGE.CTL, one block per
// header, so that a sysop or a demo can see what was posted.
//
//   msgctl PATH     PATH is a host path or a DOS path (drive letters through
//                   DOSDRIVE_X, names matched without regard to case).
// Exit status 0; 1 when the file cannot be read or ends in a partial header;
// 2 for a wrong command line.

#include <cstdio>
#include <string_view>
#include <utility>

#include "records/records.h"
#include "platform/platform.h"

namespace {

constexpr std::string_view kWeekdays[] = {"Sunday",   "Monday", "Tuesday", "Wednesday",
                                          "Thursday", "Friday", "Saturday"};

std::string_view weekday_name(int weekday) {
  return weekday >= 1 && weekday <= 7 ? kWeekdays[weekday - 1] : "?";
}

void print_header(const MSG_RECORD& h) {
  char block[512];
  const auto field = [](const auto& text_field) {
    const std::string_view t = records::get_text(text_field);
    return std::pair<int, const char*>(static_cast<int>(t.size()), t.data());
  };
  const auto [sender_size, sender] = field(h.MSG_SENDER);
  const auto [addressee_size, addressee] = field(h.MSG_ADDRESSEE);
  const auto [topic_size, topic] = field(h.MSG_TOPIC);
  const auto [date_size, date] = field(h.MSG_DATE);
  const auto [time_size, time] = field(h.MSG_TIME);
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
  platform::print(std::string_view(block, static_cast<std::size_t>(size)));
}

}  // namespace

int main(int argc, char* argv[]) {
  if (argc != 2) {
    std::fputs("usage: msgctl MESSAGE.CTL\n", stderr);
    return 2;
  }
  platform::File file(platform::open_file(argv[1], platform::Access::kRead));
  if (!file.is_open()) {
    std::fprintf(stderr, "msgctl: %s: %.*s\n", argv[1],
                 static_cast<int>(platform::error_text().size()), platform::error_text().data());
    return 1;
  }
  std::uint8_t bytes[records::kMsgRecordSize];
  for (;;) {
    const long got = platform::read(file.fd(), bytes);
    if (got == 0) return 0;
    if (got != static_cast<long>(records::kMsgRecordSize)) {
      if (got < 0) {
        std::fprintf(stderr, "msgctl: %s: %.*s\n", argv[1],
                     static_cast<int>(platform::error_text().size()),
                     platform::error_text().data());
      } else {
        std::fprintf(stderr, "msgctl: %s: ends in a partial header of %ld bytes\n", argv[1], got);
      }
      return 1;
    }
    MSG_RECORD header{};
    records::decode(bytes, header);
    print_header(header);
  }
}
