// backup: a consistent copy of both files of a database, read while the two
// token locks are held, so that no add, delete or undelete of another process
// runs half into it. Each copy is written under a temporary name and given
// its final name only when it is complete, and never over an existing file.
// An interrupt, hangup or termination signal meanwhile is held off until what
// this run wrote is removed again, so that none of it blocks the next backup.

#include <array>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>

#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/database.h"
#include "hkamutil/rawfiles.h"
#include "platform/platform.h"

namespace hkamutil {
namespace {

constexpr std::string_view kTemporary = ".tmp";
constexpr int kInterrupted = 4;

// The refusal of a temporary file that exists already; returns 1.
int temporary_exists(const std::string& name, const Base& dest) {
  error(name + " exists: another backup to " + dest.typed +
        " is running, or one was cut short (remove it if none runs); nothing written");
  return 1;
}

// Copies the whole of `from` into the new file `to`. Returns 0, 1 when `to`
// exists (made by another backup to `dest` since the names were checked), or
// 3 after a message naming the file that failed.
// `made` tells whether `to` was created, so that only a file of this run is
// removed again. A signal that came meanwhile ends the copy early with
// kInterrupted, without a message.
int copy_into(const platform::File& from, const std::string& from_name, const std::string& to,
              const Base& dest, bool& made, const platform::EndingSignalsHeld& held) {
  platform::File target(platform::create_new(to));
  made = target.is_open();
  if (!made) {
    if (platform::last_error() == EEXIST && platform::find_first(to)) {
      return temporary_exists(to, dest);
    }
    error("cannot create " + to + ": " + failure_reason(to));
    return 3;
  }
  if (platform::seek(from.fd(), 0, platform::Origin::kStart) < 0) {
    error("cannot read " + from_name + ": " + std::string(platform::error_text()));
    return 3;
  }
  std::array<std::uint8_t, 64 * 1024> buffer;
  for (;;) {
    if (held.pending()) return kInterrupted;
    const long n = platform::read(from.fd(), buffer);
    if (n < 0) {
      error("cannot read " + from_name + ": " + std::string(platform::error_text()));
      return 3;
    }
    if (n == 0) break;
    if (!write_all(target.fd(), std::span(buffer).first(static_cast<std::size_t>(n)))) {
      error("cannot write " + to + ": " + std::string(platform::error_text()));
      return 3;
    }
  }
  if (target.close() != 0) {
    error("cannot write " + to + ": " + std::string(platform::error_text()));
    return 3;
  }
  return 0;
}

// Gives the complete copy its final name, refusing an existing file: a link
// cannot replace one. Where the file system has no links, the name is checked
// and the copy renamed.
int put_in_place(const std::string& temporary, const std::string& final_name) {
  if (platform::link_file(temporary, final_name) == 0) {
    platform::remove_file(temporary);
    return 0;
  }
  if (platform::last_error() == EEXIST || platform::find_first(final_name)) {
    error(final_name + " exists; nothing written");
    return 1;
  }
  if (platform::rename_file(temporary, final_name) == 0) return 0;
  error("cannot rename " + temporary + " to " + final_name + ": " +
        std::string(platform::error_text()));
  return 3;
}

}  // namespace

int run_backup(const Invocation& invocation, const Base& base) {
  Base dest;
  if (const std::string problem = split_base(invocation.operands[1], dest); !problem.empty()) {
    return usage_error("DEST '" + invocation.operands[1] + "': " + problem, invocation.command);
  }
  const std::array<std::string, 2> finals = {dest.data_file(), dest.index_file()};
  const std::array<std::string, 2> temporaries = {finals[0] + std::string(kTemporary),
                                                  finals[1] + std::string(kTemporary)};
  for (const std::string& name : finals) {
    if (platform::find_first(name)) {
      error(name + " exists; nothing written");
      return 1;
    }
  }
  for (const std::string& name : temporaries) {
    if (platform::find_first(name)) return temporary_exists(name, dest);
  }

  int status = 0;
  std::array<bool, 2> made = {false, false};
  // Held from the first file this run makes to the removal of what it left;
  // the waits for the locks before it stay interruptible. Let through at the
  // return, a held signal ends the program as it would have.
  std::optional<platform::EndingSignalsHeld> held;
  {
    OpenFiles files;
    status = open_files(base, invocation.kind,
                        invocation.locking() ? FileLocks::kAnyAllowed : FileLocks::kNone, files);
    if (status != 0) return status;
    held.emplace();
    status = copy_into(files.data, base.data_file(), temporaries[0], dest, made[0], *held);
    if (status == 0) {
      status = copy_into(files.index, base.index_file(), temporaries[1], dest, made[1], *held);
    }
  }  // the locks are released here
  if (status == 0) status = put_in_place(temporaries[0], finals[0]);
  if (status == 0) {
    status = put_in_place(temporaries[1], finals[1]);
    if (status != 0) platform::remove_file(finals[0]);  // no half pair is left
  }
  if (held->pending()) {
    if (status == 0) {
      platform::remove_file(finals[1]);
      platform::remove_file(finals[0]);
    }
    if (status == 0 || status == kInterrupted) {
      error("backup to " + dest.typed + " interrupted; nothing written");
      status = 3;  // seen only where the signal does not end the program
    }
  }
  for (std::size_t i = 0; i < temporaries.size(); ++i) {
    if (made[i] && platform::find_first(temporaries[i])) platform::remove_file(temporaries[i]);
  }
  return status;
}

}  // namespace hkamutil
