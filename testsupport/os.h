// What each system's files of the test helpers (files.cc and lockholder.cc,
// or their _win32 forms) give the parts that both systems share. Test code
// only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace testsupport::os {

// Removes a tree, first giving back the permissions a test may have taken
// away, so that nothing is left behind.
void remove_tree(const std::string& path);

// Starts the lockhold helper on the range and waits for its one line, which
// it returns ("locked" once it holds the range); `process` and `control_fd`
// then name the child and the write end of its standard input. Nothing when
// the helper could not be started (a test failure already).
std::optional<std::string> start_lockhold(const std::string& host_path, std::uint32_t offset,
                                          std::uint32_t length, unsigned hold_ms, int& process,
                                          int& control_fd);
// Closes the helper's standard input, so that it lets go of its lock, and
// waits for it to end; both are -1 afterwards.
void stop_lockhold(int& process, int& control_fd);

}  // namespace testsupport::os
