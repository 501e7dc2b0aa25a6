// A library for LD_PRELOAD that makes the system calls of a program do less
// than asked, as they may on a network or FUSE file system and when signals
// arrive, though never on a local disk: with SHORT_CALLS=short every read and
// write moves at most one byte; with SHORT_CALLS=interrupt every open, read,
// write, lock, truncation and close is first refused with EINTR, having done
// nothing (a close has released its descriptor, as Linux's does); both with
// SHORT_CALLS=short,interrupt. A program that carries on after each gives the
// same output and the same files as without the library.

// The plain names stay the system's own here, beside the 64-bit ones, so that
// each of the two is replaced by a function of its own type.
#undef _FILE_OFFSET_BITS
#undef _TIME_BITS

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

namespace {

struct Modes {
  bool short_transfers = false;
  bool interrupts = false;
};

const Modes& modes() {
  static const Modes given = [] {
    Modes m;
    const char* text = std::getenv("SHORT_CALLS");
    if (text != nullptr) {
      m.short_transfers = std::strstr(text, "short") != nullptr;
      m.interrupts = std::strstr(text, "interrupt") != nullptr;
    }
    return m;
  }();
  return given;
}

// The function the program would have called without this library.
template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// Each kind of call alternates: refused with EINTR, then made as asked, so
// that a program that tries again after EINTR gets on.
enum Kind { kOpen, kRead, kWrite, kLock, kTruncate, kClose, kKinds };
thread_local bool refused_last[kKinds];

bool interrupted(Kind kind) {
  if (!modes().interrupts) return false;
  refused_last[kind] = !refused_last[kind];
  if (!refused_last[kind]) return false;
  errno = EINTR;
  return true;
}

std::size_t cut(std::size_t count) {
  return modes().short_transfers && count > 1 ? 1 : count;
}

bool is_lock(int command) {
  return command == F_SETLK || command == F_SETLKW || command == F_GETLK ||
         command == F_OFD_SETLK || command == F_OFD_SETLKW || command == F_OFD_GETLK;
}

int opened(const char* name, const char* path, int flags, va_list args) {
  const mode_t mode = (flags & O_CREAT) != 0 ? static_cast<mode_t>(va_arg(args, unsigned)) : 0;
  if (interrupted(kOpen)) return -1;
  return next<int (*)(const char*, int, ...)>(name)(path, flags, mode);
}

int controlled(const char* name, int fd, int command, va_list args) {
  void* argument = va_arg(args, void*);
  if (is_lock(command) && interrupted(kLock)) return -1;
  return next<int (*)(int, int, ...)>(name)(fd, command, argument);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t count) {
  if (interrupted(kRead)) return -1;
  return next<ssize_t (*)(int, void*, size_t)>("read")(fd, buffer, cut(count));
}

ssize_t write(int fd, const void* buffer, size_t count) {
  if (interrupted(kWrite)) return -1;
  return next<ssize_t (*)(int, const void*, size_t)>("write")(fd, buffer, cut(count));
}

ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
  if (interrupted(kRead)) return -1;
  return next<ssize_t (*)(int, void*, size_t, off_t)>("pread")(fd, buffer, cut(count), offset);
}

ssize_t pread64(int fd, void* buffer, size_t count, off64_t offset) {
  if (interrupted(kRead)) return -1;
  return next<ssize_t (*)(int, void*, size_t, off64_t)>("pread64")(fd, buffer, cut(count), offset);
}

ssize_t pwrite(int fd, const void* buffer, size_t count, off_t offset) {
  if (interrupted(kWrite)) return -1;
  return next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite")(fd, buffer, cut(count),
                                                                      offset);
}

ssize_t pwrite64(int fd, const void* buffer, size_t count, off64_t offset) {
  if (interrupted(kWrite)) return -1;
  return next<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64")(fd, buffer, cut(count),
                                                                          offset);
}

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = opened("open", path, flags, args);
  va_end(args);
  return fd;
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const int fd = opened("open64", path, flags, args);
  va_end(args);
  return fd;
}

int fcntl(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const int result = controlled("fcntl", fd, command, args);
  va_end(args);
  return result;
}

int fcntl64(int fd, int command, ...) {
  va_list args;
  va_start(args, command);
  const int result = controlled("fcntl64", fd, command, args);
  va_end(args);
  return result;
}

int ftruncate(int fd, off_t length) noexcept {
  if (interrupted(kTruncate)) return -1;
  return next<int (*)(int, off_t)>("ftruncate")(fd, length);
}

int ftruncate64(int fd, off64_t length) noexcept {
  if (interrupted(kTruncate)) return -1;
  return next<int (*)(int, off64_t)>("ftruncate64")(fd, length);
}

int close(int fd) {
  const int result = next<int (*)(int)>("close")(fd);
  if (result == 0 && interrupted(kClose)) return -1;
  return result;
}

}  // extern "C"
