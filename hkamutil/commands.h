// The tool's commands. run() parses the command line and hands the invocation
// to one command, which returns the exit status:
//   0 done; 1 refused, not found, or damage found; 2 usage error, with the
//   usage on standard error; 3 the files cannot be opened, created, read or
//   written, with a message naming the file.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "hkamutil/base.h"
#include "hkamutil/cli.h"
#include "hkamutil/codepage.h"
#include "hkamutil/render.h"
#include "platform/platform.h"

namespace hkamutil {

// The words after the program's name; returns the exit status. `typed`
// holds the same words as typed, where start_program gives them apart from
// the board's bytes (Windows): --codepage reads its texts from those, and a
// word that the board's code page cannot hold, read as the board's bytes, is
// refused with its `unfit` line and status 2.
int run(const std::vector<std::string_view>& words,
        std::span<const platform::TypedArgument> typed = {});

// Prints "hkamutil: message" and the usage of the command (or the tool) on
// standard error; returns 2.
int usage_error(std::string_view message, std::optional<Command> command);

// The field name of an option: "--caller-no" gives "caller_no".
std::string option_field_name(std::string_view option);
// The code page of --codepage, kNone when it is not given. Returns 0, or 2
// after a usage error.
int code_page_option(const Invocation& invocation, CodePage& page);

// The output options of list, get and find: --codepage, --with-passwords
// (refused for a usermsg database, which has no password) and --all-fields.
// Returns 0, or 2 after a usage error.
int render_options(const Invocation& invocation, RenderOptions& options);

// NAME (the operand after BASE) through the code page, checked as the key of
// get, delete, undelete and set. Returns 0, or 2 after a usage error.
int key_through(const Invocation& invocation, CodePage page, std::string& key);
// The caller number of --caller-no, when given and valid. Returns 0, or 2.
int caller_number(const Invocation& invocation, std::optional<std::uint32_t>& number);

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
int run_set(const Invocation& invocation, const Base& base);
int run_backup(const Invocation& invocation, const Base& base);

}  // namespace hkamutil
