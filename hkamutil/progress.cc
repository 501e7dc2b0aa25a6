// The progress bar: "label [########------------]  40%" on one line.

#include "hkamutil/progress.h"

#include "hkamutil/console.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

// Keeps one terminal line current by rewriting it from its start. The constructor draws the bar,
// update redraws it, and message wipes it, writes the line and draws it again. After finish,
// update does nothing but message still writes its line.
constexpr int kBarWidth = 40;
constexpr int kStandardError = 2;

}  // namespace

Progress::Progress(std::string_view label, std::uint64_t total)
    : enabled_(platform::is_terminal(kStandardError)), label_(label), total_(total) {
  if (enabled_) draw();
}

void Progress::update(std::uint64_t done) {
  if (!enabled_) return;
  // Capping at the total keeps the percentage to three digits, which the padding in draw relies
  // on.
  done_ = done < total_ ? done : total_;
  const int percent = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
  if (percent != shown_percent_) draw();
}

void Progress::message(std::string_view line) {
  if (enabled_) wipe();
  write_error(line);
  if (enabled_) draw();
}

void Progress::finish() {
  // The destructor calls this too; a second call writes nothing.
  if (!enabled_) return;
  wipe();
  enabled_ = false;
}

void Progress::draw() {
  shown_percent_ = total_ == 0 ? 100 : static_cast<int>(done_ * 100 / total_);
  // Rounds down: 37% gives 37 * 40 / 100 = 14 marks and 26 dashes.
  const int filled = shown_percent_ * kBarWidth / 100;
  std::string bar = "\r" + label_ + " [";
  bar.append(static_cast<std::size_t>(filled), '#');
  bar.append(static_cast<std::size_t>(kBarWidth - filled), '-');
  const std::string percent = std::to_string(shown_percent_);
  bar += "] " + std::string(3 - percent.size(), ' ') + percent + "%";
  write_error(bar);
}

// Carriage return, then erase to the end of the line.
void Progress::wipe() {
  write_error("\r\x1b[K");
}

}  // namespace hkamutil
