// A progress bar on standard error for the long commands (import, reorg,
// check), drawn only when standard error is a terminal; otherwise nothing at
// all is written. It is redrawn only when the shown percentage changes, and
// wiped at the end so that the lines around it stay clean.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace hkamutil {

class Progress {
 public:
  Progress(std::string_view label, std::uint64_t total);
  Progress(const Progress&) = delete;
  Progress& operator=(const Progress&) = delete;
  ~Progress() { finish(); }

  void update(std::uint64_t done);
  // Shows a message line (with its newline) above the bar.
  void message(std::string_view line);
  void finish();

 private:
  void draw();
  void wipe();

  bool enabled_;
  std::string label_;
  std::uint64_t total_;
  std::uint64_t done_ = 0;
  int shown_percent_ = -1;
};

}  // namespace hkamutil
