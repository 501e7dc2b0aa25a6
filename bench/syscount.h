// Counts the system calls that a piece of work makes, exactly: the work runs
// in a child process that this process traces (ptrace), and the system calls
// between two marker calls are counted, so that setting up and tearing down
// are left out.
#pragma once

#include <functional>

namespace bench {

// Runs setup, then work, then teardown in a traced child. Returns the number
// of system calls that work made, or -1 when the child could not be traced
// (ptrace not permitted) or a step returned false.
long count_system_calls(const std::function<bool()>& setup, const std::function<bool()>& work);

}  // namespace bench
