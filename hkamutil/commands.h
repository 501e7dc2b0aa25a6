// The tool's commands. run() parses the command line and hands the invocation
// to one command, which returns the exit status:
//   0 done; 1 refused, not found, or damage found; 2 usage error, with the
//   usage on standard error; 3 the files cannot be opened, created, read or
//   written, with a message naming the file.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "hkamutil/base.h"
#include "hkamutil/cli.h"

namespace hkamutil {

// The words after the program's name; returns the exit status.
int run(const std::vector<std::string_view>& words);

// Prints "hkamutil: message" and the usage of the command (or the tool) on
// standard error; returns 2.
int usage_error(std::string_view message, std::optional<Command> command);

// One command each; the invocation is complete and BASE split.
int run_create(const Invocation& invocation, const Base& base);
int run_add(const Invocation& invocation, const Base& base);
int run_import(const Invocation& invocation, const Base& base);
int run_get(const Invocation& invocation, const Base& base);
int run_find(const Invocation& invocation, const Base& base);
int run_delete(const Invocation& invocation, const Base& base);
int run_undelete(const Invocation& invocation, const Base& base);
int run_reorg(const Invocation& invocation, const Base& base);
int run_repair(const Invocation& invocation, const Base& base);
int run_list(const Invocation& invocation, const Base& base);
int run_check(const Invocation& invocation, const Base& base);
int run_stats(const Invocation& invocation, const Base& base);

}  // namespace hkamutil
