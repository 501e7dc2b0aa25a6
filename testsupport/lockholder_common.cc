// LockHolder: a second process, the lockhold helper, that holds a byte-range
// lock while a test runs against it. Each system starts and stops the helper
// in its own lockholder file.

#include <optional>
#include <string>

#include "gtest/gtest.h"
#include "testsupport/os.h"
#include "testsupport/testsupport.h"

namespace testsupport {

LockHolder::LockHolder(const std::string& host_path, std::uint32_t offset, std::uint32_t length,
                       unsigned hold_ms) {
  const std::optional<std::string> line =
      os::start_lockhold(host_path, offset, length, hold_ms, pid_, control_fd_);
  if (line.has_value() && *line != "locked") {
    ADD_FAILURE() << "lockhold on " << host_path << " did not take its lock: \"" << *line << "\"";
    release();
  }
}

LockHolder::~LockHolder() {
  release();
}

void LockHolder::release() {
  os::stop_lockhold(pid_, control_fd_);
}

}  // namespace testsupport
