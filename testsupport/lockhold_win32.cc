// lockhold PATH OFFSET LENGTH HOLD_MS
//
// Test helper for Windows: takes an exclusive LockFileEx lock on
// [OFFSET, OFFSET + LENGTH) of the existing file PATH, says "locked" on
// standard output, and holds the lock until its standard input closes or,
// when HOLD_MS is not 0, until that many milliseconds have passed. A lock it
// cannot take is reported as "failed: error N" and exit status 1.

#include <windows.h>

#include <cstdio>
#include <cstdlib>

namespace {

DWORD WINAPI read_until_end(void*) {
  const HANDLE in = ::GetStdHandle(STD_INPUT_HANDLE);
  char c;
  DWORD n = 0;
  while (::ReadFile(in, &c, 1, &n, nullptr) && n > 0) {
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: lockhold PATH OFFSET LENGTH HOLD_MS\n");
    return 2;
  }
  const HANDLE file = ::CreateFileA(argv[1], GENERIC_READ | GENERIC_WRITE,
                                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                    OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  const unsigned long long offset = std::strtoull(argv[2], nullptr, 10);
  const unsigned long long length = std::strtoull(argv[3], nullptr, 10);
  const unsigned long hold_ms = std::strtoul(argv[4], nullptr, 10);
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(offset);
  where.OffsetHigh = static_cast<DWORD>(offset >> 32);
  if (file == INVALID_HANDLE_VALUE ||
      !::LockFileEx(file, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                    static_cast<DWORD>(length), static_cast<DWORD>(length >> 32), &where)) {
    std::printf("failed: error %lu\n", ::GetLastError());
    return 1;
  }
  std::printf("locked\n");
  std::fflush(stdout);
  const HANDLE reader = ::CreateThread(nullptr, 0, read_until_end, nullptr, 0, nullptr);
  ::WaitForSingleObject(reader, hold_ms > 0 ? hold_ms : INFINITE);
  ::ExitProcess(0);
}
