// The tool's two output streams. Standard output is gathered and written in
// large pieces through the platform layer, so a listing of thousands of records
// costs a few system calls; a failed write is remembered and reported once at
// the end. Messages go to standard error at once, each a line that begins
// "hkamutil: ". Both streams are written with platform::write, not with
// platform::print, so that the fault plan reaches the tool's own output as it
// reaches the writes of its files.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "records/records.h"

namespace hkamutil {

class Output {
 public:
  Output() = default;
  Output(const Output&) = delete;
  Output& operator=(const Output&) = delete;
  ~Output() { flush(); }

  Output& operator<<(std::string_view text);
  Output& operator<<(char c) { return *this << std::string_view(&c, 1); }
  // Writes what is gathered. False once any write to standard output failed.
  bool flush();
  // Drops what is gathered and forgets a failed write, so that a test or
  // fuzzer that runs the tool many times in one process starts each run anew.
  void reset();

 private:
  std::string buffer_;
  bool failed_ = false;
};

// The process's standard output.
Output& out();

// Writes all of bytes to fd, with as many platform::write calls as the system
// needs, each one heard by the fault plan; both streams and the files that
// backup and repair write go through it. False with the cause in the
// platform's error; a write that moves nothing is taken for a full disk
// (ENOSPC).
bool write_all(int fd, std::span<const std::uint8_t> bytes);

// Writes bytes to standard error as they are.
void write_error(std::string_view text);
// "hkamutil: " + message + "\n" on standard error, the message's control
// characters shown as printable() shows them.
void error(std::string_view message);

// A text from a record or a file, safe to show on a terminal: control
// characters (below 0x20 and 0x7F) become \xNN; other bytes stay.
using records::printable;

}  // namespace hkamutil
