// The few POSIX calls that the test programs use and the Windows C runtime
// lacks, for the Windows build of the tests only (the build adds this header
// in front of every test source). The environment is changed in the C
// runtime and in the process's own block, which the platform layer reads.
#pragma once

#include <cstdlib>

extern "C" __declspec(dllimport) int __stdcall SetEnvironmentVariableA(const char* name,
                                                                       const char* value);

inline int setenv(const char* name, const char* value, int overwrite) {
  if (overwrite == 0 && std::getenv(name) != nullptr) return 0;
  SetEnvironmentVariableA(name, value);
  return _putenv_s(name, value) == 0 ? 0 : -1;
}

inline int unsetenv(const char* name) {
  SetEnvironmentVariableA(name, nullptr);
  return _putenv_s(name, "") == 0 ? 0 : -1;
}

#include <io.h>

// fcntl(fd, F_GETFD) only: whether fd is an open descriptor.
constexpr int F_GETFD = 1;
inline int fcntl(int fd, int command) {
  return command == F_GETFD && _get_osfhandle(fd) != -1 ? 0 : -1;
}

// Windows ignores the permissions a test sets with chmod (a read-only
// directory still takes new files), so the tests take the way they take for
// root, whom permissions do not stop either.
inline unsigned geteuid() {
  return 0;
}

// Only for tests that the Windows build leaves out; an open with it fails.
#ifndef O_DIRECTORY
#define O_DIRECTORY 0x200000
#endif

// Only for tests that the Windows build leaves out: they link with symlink(2)
// or link(2) and look at the link with lstat(2), which fail here.
#include <sys/stat.h>
inline int symlink(const char*, const char*) {
  return -1;
}
inline int link(const char*, const char*) {
  return -1;
}
inline int lstat(const char* path, struct stat* st) {
  return stat(path, st);
}
#ifndef S_ISLNK
#define S_ISLNK(mode) 0
#endif

// Only for tests that the Windows build leaves out (they give files to another
// user as root): there are no owners to change.
inline int lchown(const char*, unsigned, unsigned) {
  return -1;
}
