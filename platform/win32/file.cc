// Raw files on Windows handles: CreateFileW with full sharing (deny none),
// transfers through the handle under the shared checks of raw_file.cc,
// positions, and the directory operations on mapped paths. The layer's
// descriptors are C runtime descriptors wrapped around the handles, so that
// the rest of the code keeps its int handles.

#include <io.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "platform/fault.h"
#include "platform/internal.h"
#include "platform/platform.h"
#include "platform/win32/win32.h"

namespace platform {
namespace {

using fault::Call;
using internal::fail;
using internal::OpenMode;
using internal::refused;

constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
// The rename over an index that another process has open is refused while that
// process holds it; it is tried again as a held lock is.
constexpr int kRenameRetryLimit = 20;
constexpr DWORD kRenameRetryWaitMs = 500;

OVERLAPPED at_offset(long long offset) {
  OVERLAPPED where{};
  where.Offset = static_cast<DWORD>(static_cast<unsigned long long>(offset));
  where.OffsetHigh = static_cast<DWORD>(static_cast<unsigned long long>(offset) >> 32);
  return where;
}

// One ReadFile through the handle of fd: at the file position, or with
// `where` at its offset. The end of the file reads as 0 bytes, and so does the
// end of a pipe whose writer has gone for a read at the position.
long read_handle(int fd, std::span<std::uint8_t> buffer, OVERLAPPED* where) {
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(EBADF);
  DWORD n = 0;
  if (!::ReadFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n, where)) {
    const DWORD error = ::GetLastError();
    if (error == ERROR_HANDLE_EOF || (where == nullptr && error == ERROR_BROKEN_PIPE)) return 0;
    return win32::fail_win32(error);
  }
  return static_cast<long>(n);
}

// One WriteFile through the handle of fd, as read_handle reads.
long write_handle(int fd, std::span<const std::uint8_t> buffer, OVERLAPPED* where) {
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(EBADF);
  DWORD n = 0;
  if (!::WriteFile(handle, buffer.data(), static_cast<DWORD>(buffer.size()), &n, where)) {
    return win32::fail_last();
  }
  return static_cast<long>(n);
}

bool is_directory(const std::wstring& path) {
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Whether a folder on the way to `path` is a file: Windows then finds no path,
// where Linux and the rest of the layer say that it is not a directory.
bool folder_is_a_file(std::wstring path) {
  for (;;) {
    const std::size_t cut = path.find_last_of(L'\\');
    if (cut == std::wstring::npos || cut == 0 || path[cut - 1] == L':' || path[cut - 1] == L'\\') {
      return false;
    }
    path.resize(cut);
    const DWORD attributes = ::GetFileAttributesW(path.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES) return (attributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
  }
}

// Opens or creates the file a DOS path names; a failure is kept for
// last_path_failure().
int open_mapped(std::string_view dos_path, DWORD access, DWORD disposition) {
  std::wstring path;
  if (win32::wide_path(dos_path, path) != 0) {
    internal::note_path_failure(dos_path, last_error());
    return -1;
  }
  const HANDLE handle = ::CreateFileW(path.c_str(), access, kShareAll, nullptr, disposition,
                                      FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    const DWORD error = ::GetLastError();
    // Windows refuses a directory as "access denied"; DOS and Linux name it.
    if (error == ERROR_ACCESS_DENIED && is_directory(path)) {
      fail(EISDIR);
    } else if (error == ERROR_PATH_NOT_FOUND && folder_is_a_file(path)) {
      fail(ENOTDIR);
    } else {
      win32::fail_win32(error);
    }
    internal::note_path_failure(dos_path, win32::to_oem(path), last_error());
    return -1;
  }
  const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), 0);
  if (fd < 0) {
    // The C runtime has no descriptor left for the handle.
    ::CloseHandle(handle);
    fail(EMFILE);
    internal::note_path_failure(dos_path, win32::to_oem(path), EMFILE);
    return -1;
  }
  return fd;
}

// What GetFileInformationByHandle tells of the file a DOS path names now.
bool identify(std::string_view dos_path, BY_HANDLE_FILE_INFORMATION& info) {
  std::wstring path;
  if (win32::wide_path(dos_path, path) != 0) return false;
  const HANDLE handle = ::CreateFileW(path.c_str(), 0, kShareAll, nullptr, OPEN_EXISTING,
                                      FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    win32::fail_last();
    return false;
  }
  const bool ok = ::GetFileInformationByHandle(handle, &info) != 0;
  if (!ok) win32::fail_last();
  ::CloseHandle(handle);
  return ok;
}

// Renames with the POSIX semantics of newer Windows file systems: the target
// is replaced even while other processes have it open (with FILE_SHARE_DELETE,
// as every open of this layer does). Returns false when the system or the file
// system does not offer it.
bool rename_posix(const std::wstring& from, const std::wstring& to) {
  const HANDLE source = ::CreateFileW(from.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr,
                                      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (source == INVALID_HANDLE_VALUE) return false;
  constexpr DWORD kReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
  constexpr DWORD kPosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
  constexpr int kFileRenameInfoEx = 22;    // FileRenameInfoEx
  const std::size_t size = sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t);
  std::string storage(size, '\0');
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(storage.data());
  info->Flags = kReplaceIfExists | kPosixSemantics;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  to.copy(info->FileName, to.size());
  const bool ok = ::SetFileInformationByHandle(
                      source, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileRenameInfoEx), info,
                      static_cast<DWORD>(size)) != 0;
  ::CloseHandle(source);
  return ok;
}

// Deletes with the POSIX semantics of newer Windows file systems: the name
// goes at once even while other processes have the file open. False when the
// system or the file system does not offer it (or the file cannot be opened
// for deletion).
bool remove_posix(const std::wstring& path) {
  const HANDLE file =
      ::CreateFileW(path.c_str(), DELETE, kShareAll, nullptr, OPEN_EXISTING,
                    FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) return false;
  constexpr int kFileDispositionInfoEx = 21;  // FileDispositionInfoEx
  struct {
    DWORD Flags;
  } disposition{0x1 | 0x2};  // FILE_DISPOSITION_FLAG_DELETE | FILE_DISPOSITION_FLAG_POSIX_SEMANTICS
  const bool ok = ::SetFileInformationByHandle(
                      file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(kFileDispositionInfoEx),
                      &disposition, sizeof disposition) != 0;
  ::CloseHandle(file);
  return ok;
}

}  // namespace

namespace win32 {

HANDLE handle_of(int fd) {
  if (fd < 0) return INVALID_HANDLE_VALUE;
  return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

}  // namespace win32

int internal::system_open(std::string_view dos_path, OpenMode mode) {
  switch (mode) {
    case OpenMode::kRead:
      return open_mapped(dos_path, GENERIC_READ, OPEN_EXISTING);
    case OpenMode::kWrite:
      return open_mapped(dos_path, GENERIC_WRITE, OPEN_EXISTING);
    case OpenMode::kReadWrite:
      return open_mapped(dos_path, GENERIC_READ | GENERIC_WRITE, OPEN_EXISTING);
    case OpenMode::kCreateNew:
      return open_mapped(dos_path, GENERIC_READ | GENERIC_WRITE, CREATE_NEW);
    case OpenMode::kCreateTruncate:
      return open_mapped(dos_path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    // Making a symbolic link there takes a privilege that a board's users do
    // not hold, so the name is opened as for kCreateTruncate.
    case OpenMode::kCreateTruncateNoLink:
      return open_mapped(dos_path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS);
    case OpenMode::kCreateOrOpen:
      return open_mapped(dos_path, GENERIC_READ | GENERIC_WRITE, OPEN_ALWAYS);
    case OpenMode::kAppend:
      // Append data without write data: every write goes to the end of the
      // file. Read access is what LockFileEx asks of a handle.
      return open_mapped(dos_path, GENERIC_READ | FILE_APPEND_DATA | SYNCHRONIZE, OPEN_ALWAYS);
  }
  return fail(EINVAL);
}

int internal::system_open_regular(std::string_view dos_path, Access access) {
  DWORD rights = GENERIC_READ;
  if (access == Access::kWrite) rights = GENERIC_WRITE;
  if (access == Access::kReadWrite) rights = GENERIC_READ | GENERIC_WRITE;
  // Opening a device name (NUL, CON, COM1, which older Windows finds also
  // with an extension) or a named pipe does not wait; what it opened is told
  // by the handle's type, and only a disk file is kept.
  const int fd = open_mapped(dos_path, rights, OPEN_EXISTING);
  if (fd < 0) return -1;
  int error = kErrorNotRegular;
  switch (::GetFileType(win32::handle_of(fd))) {
    case FILE_TYPE_DISK:
      return fd;
    case FILE_TYPE_CHAR:
      error = kErrorDevice;
      break;
    case FILE_TYPE_PIPE:
      error = kErrorNamedPipe;
      break;
    default:
      break;
  }
  ::_close(fd);
  fail(error);
  internal::note_path_failure(dos_path, error);
  return -1;
}

long internal::system_read(int fd, std::span<std::uint8_t> buffer) {
  return read_handle(fd, buffer, nullptr);
}

long internal::system_write(int fd, std::span<const std::uint8_t> buffer) {
  return write_handle(fd, buffer, nullptr);
}

// Positioned transfers through OVERLAPPED offsets on the synchronous handle.
// Windows moves the file position past the bytes moved, as platform.h allows.
long internal::system_read_at(int fd, long long offset, std::span<std::uint8_t> buffer) {
  OVERLAPPED where = at_offset(offset);
  return read_handle(fd, buffer, &where);
}

long internal::system_write_at(int fd, long long offset, std::span<const std::uint8_t> buffer) {
  OVERLAPPED where = at_offset(offset);
  return write_handle(fd, buffer, &where);
}

long long seek(int fd, long long offset, Origin origin) {
  if (refused(Call::kSeek)) return -1;
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(EBADF);
  DWORD method = FILE_BEGIN;
  if (origin == Origin::kCurrent) method = FILE_CURRENT;
  if (origin == Origin::kEnd) method = FILE_END;
  LARGE_INTEGER distance;
  distance.QuadPart = offset;
  LARGE_INTEGER at;
  if (!::SetFilePointerEx(handle, distance, &at, method)) return win32::fail_last();
  return at.QuadPart;
}

long long length(int fd) {
  if (refused(Call::kLength)) return -1;
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(EBADF);
  LARGE_INTEGER size;
  if (!::GetFileSizeEx(handle, &size)) return win32::fail_last();
  return size.QuadPart;
}

int internal::system_truncate(int fd, long long new_length) {
  const HANDLE handle = win32::handle_of(fd);
  if (handle == INVALID_HANDLE_VALUE) return fail(EBADF);
  // SetEndOfFile cuts at the file pointer; the position is kept, as ftruncate
  // keeps it.
  LARGE_INTEGER zero{};
  LARGE_INTEGER saved;
  if (!::SetFilePointerEx(handle, zero, &saved, FILE_CURRENT)) return win32::fail_last();
  LARGE_INTEGER target;
  target.QuadPart = new_length;
  const bool ok = ::SetFilePointerEx(handle, target, nullptr, FILE_BEGIN) && ::SetEndOfFile(handle);
  const DWORD error = ::GetLastError();
  ::SetFilePointerEx(handle, saved, nullptr, FILE_BEGIN);
  return ok ? 0 : win32::fail_win32(error);
}

int internal::system_close(int fd) {
  return ::_close(fd) == 0 ? 0 : fail(EBADF);
}

int remove_file(std::string_view dos_path) {
  if (refused(Call::kRemove)) return -1;
  std::wstring path;
  if (win32::wide_path(dos_path, path) != 0) return -1;
  // A file that another handle has open is only marked for deletion, and its
  // name stays until the last handle closes: a create of that name would then
  // fail, or (in wine) open the old file again, so that the rebuild's backup
  // copy would empty the index it shares its data with. The name is taken
  // away at once, as on Linux: by a POSIX-semantics delete where Windows has
  // it, else by renaming the file aside first and deleting it under that name.
  if (remove_posix(path)) return 0;
  static unsigned removals = 0;
  const std::wstring aside =
      path + L".~" + std::to_wstring(::GetCurrentProcessId()) + L"-" + std::to_wstring(++removals);
  if (::MoveFileExW(path.c_str(), aside.c_str(), 0)) {
    if (::DeleteFileW(aside.c_str())) return 0;
    const DWORD error = ::GetLastError();
    ::MoveFileExW(aside.c_str(), path.c_str(), 0);  // give the name back
    return win32::fail_win32(error);
  }
  return ::DeleteFileW(path.c_str()) ? 0 : win32::fail_last();
}

int rename_file(std::string_view from_dos_path, std::string_view to_dos_path) {
  if (refused(Call::kRename)) return -1;
  std::wstring from;
  std::wstring to;
  if (win32::wide_path(from_dos_path, from) != 0) return -1;
  if (win32::wide_path(to_dos_path, to) != 0) return -1;
  if (rename_posix(from, to)) return 0;
  // Without POSIX semantics a target that another process has open cannot be
  // replaced; the holders of an index keep it only for one operation, so the
  // rename is tried again for as long as a held lock would be.
  for (int failures = 0;; ++failures) {
    if (::MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING)) return 0;
    const DWORD error = ::GetLastError();
    // A directory in the target's place is refused as "access denied" too; it
    // is no holder to wait for, and Linux names it.
    if (error == ERROR_ACCESS_DENIED && is_directory(to)) return fail(EISDIR);
    const bool held = error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION;
    if (!held || failures == kRenameRetryLimit ||
        ::GetFileAttributesW(to.c_str()) == INVALID_FILE_ATTRIBUTES) {
      return win32::fail_win32(error);
    }
    ::Sleep(kRenameRetryWaitMs);
  }
}

int link_file(std::string_view existing_dos_path, std::string_view new_dos_path) {
  if (refused(Call::kRename)) return -1;
  std::wstring from;
  std::wstring to;
  if (win32::wide_path(existing_dos_path, from) != 0) return -1;
  if (win32::wide_path(new_dos_path, to) != 0) return -1;
  return ::CreateHardLinkW(to.c_str(), from.c_str(), nullptr) ? 0 : win32::fail_last();
}

bool find_first(std::string_view dos_path) {
  // No wildcards: such a name is simply not found. The ? of a literal path's
  // prefix (\\?\C:\ZQ\USER.IDX) is none.
  std::string_view name = dos_path;
  if (name.size() >= 4 && internal::is_separator(name[0]) && internal::is_separator(name[1]) &&
      name[2] == '?' && internal::is_separator(name[3])) {
    name.remove_prefix(4);
  }
  if (name.find_first_of("*?") != std::string_view::npos) return false;
  std::wstring path;
  if (win32::wide_path(dos_path, path) != 0) return false;
  // A DOS search with attribute 0 finds neither directories nor hidden or
  // system files.
  const DWORD attributes = ::GetFileAttributesW(path.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return false;
  constexpr DWORD kNotOrdinary =
      FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM;
  return (attributes & kNotOrdinary) == 0;
}

bool same_file(int fd, std::string_view dos_path) {
  const HANDLE handle = win32::handle_of(fd);
  BY_HANDLE_FILE_INFORMATION open_info;
  if (handle == INVALID_HANDLE_VALUE || !::GetFileInformationByHandle(handle, &open_info)) {
    fail(EBADF);
    return false;
  }
  BY_HANDLE_FILE_INFORMATION named_info;
  if (!identify(dos_path, named_info)) return false;
  return open_info.dwVolumeSerialNumber == named_info.dwVolumeSerialNumber &&
         open_info.nFileIndexHigh == named_info.nFileIndexHigh &&
         open_info.nFileIndexLow == named_info.nFileIndexLow;
}

static FileId id_of(const BY_HANDLE_FILE_INFORMATION& info) {
  return FileId{info.dwVolumeSerialNumber,
                (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow};
}

int file_id(int fd, FileId& id) {
  const HANDLE handle = win32::handle_of(fd);
  BY_HANDLE_FILE_INFORMATION info;
  if (handle == INVALID_HANDLE_VALUE) return fail(EBADF);
  if (!::GetFileInformationByHandle(handle, &info)) return win32::fail_last();
  id = id_of(info);
  return 0;
}

int copy_access(std::string_view, int) {
  return 0;
}

long long named_length(std::string_view dos_path, FileId& id) {
  if (refused(Call::kLength)) return -1;
  BY_HANDLE_FILE_INFORMATION info;
  if (!identify(dos_path, info)) return -1;
  id = id_of(info);
  return (static_cast<long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
}

}  // namespace platform
