// rename_probe DIR: what the system under the Windows build (Windows, or wine)
// allows on the names of a file that another process holds open, the calls an
// index swap could use. Each case makes DIR\OLD ("old") and DIR\NEW ("new"),
// has a child process open OLD (sharing read, write and delete, or read and
// write only), makes one call and prints its result and what each name holds
// then, and again once the child has closed OLD. docs/windows.md gives what
// wine 8 prints.
//
//   cmake --build build/windows --target rename_probe
//   cmake/windows/wine-run.sh build/windows/wine build/windows/bin/rename_probe.exe DIR
//
// (rename_probe hold PATH SHARE READY RELEASE is the child.)

#include <windows.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

// The probe's own opens use this mode too, so that their sharing does not get in the way of the
// case under test.
constexpr DWORD kShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
constexpr DWORD kShareNoDelete = FILE_SHARE_READ | FILE_SHARE_WRITE;

constexpr DWORD kReplaceIfExists = 0x1;  // FILE_RENAME_FLAG_REPLACE_IF_EXISTS
constexpr DWORD kPosixSemantics = 0x2;   // FILE_RENAME_FLAG_POSIX_SEMANTICS
constexpr DWORD kDispositionDelete = 0x1;
constexpr DWORD kDispositionPosix = 0x2;
// Values of FILE_INFO_BY_HANDLE_CLASS, held as int and cast in set_by_handle.
constexpr int kFileRenameInfo = 3;
constexpr int kFileDispositionInfo = 4;
constexpr int kFileDispositionInfoEx = 21;
constexpr int kFileRenameInfoEx = 22;
// NtSetInformationFile's classes.
constexpr int kFileRenameInformation = 10;
// The link classes take the same block as the rename classes, so nt_rename serves both.
constexpr int kFileLinkInformation = 11;
constexpr int kFileRenameInformationEx = 65;
constexpr int kFileLinkInformationEx = 72;

using NtSetInformationFile = LONG(NTAPI*)(HANDLE, void* status_block, void* info, ULONG size,
                                          int info_class);

// With a length of -1 the count includes the closing NUL, which the resize drops again: "OLD"
// gives n = 4 and a string of 3.
std::wstring wide(const char* text) {
  const int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  std::wstring out(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, out.data(), n);
  out.resize(out.size() - 1);
  return out;
}

// Creates the file or empties an existing one, and closes it before anyone else opens it.
void put(const std::wstring& path, const char* text) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_WRITE, kShareAll, nullptr, CREATE_ALWAYS, 0, nullptr);
  DWORD n = 0;
  WriteFile(file, text, static_cast<DWORD>(std::strlen(text)), &n, nullptr);
  CloseHandle(file);
}

// An open that fails for whatever reason is shown as absent, with the error number to tell a
// missing file (2) from a refused one (5).
std::string contents(const std::wstring& path) {
  const HANDLE file =
      CreateFileW(path.c_str(), GENERIC_READ, kShareAll, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return "absent (" + std::to_string(GetLastError()) + ")";
  // The buffer is zeroed and one byte is kept back from the read, so the text is terminated.
  char buffer[16] = {};
  DWORD n = 0;
  ReadFile(file, buffer, sizeof buffer - 1, &n, nullptr);
  CloseHandle(file);
  return std::string("\"") + buffer + "\"";
}

// Must be applied directly to the call's result, before another call can change the last error.
std::string win32_result(BOOL ok) {
  return ok ? "succeeds" : "fails, error " + std::to_string(GetLastError());
}

// Only status 0 counts as success. The -1 that nt_rename returns when it cannot open the file
// prints as 0xffffffff.
std::string nt_result(LONG status) {
  char text[32];
  std::snprintf(text, sizeof text, "fails, status 0x%08lx", static_cast<unsigned long>(status));
  return status == 0 ? "succeeds" : text;
}

// Renaming or deleting through a handle requires DELETE access. The open itself fails when another
// holder does not share deletion. The caller closes the handle.
HANDLE open_for_delete(const std::wstring& path) {
  return CreateFileW(path.c_str(), DELETE | SYNCHRONIZE, kShareAll, nullptr, OPEN_EXISTING,
                     FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

// A rename or link block (they share the layout) naming `to`.
std::vector<char> rename_block(const std::wstring& to, DWORD flags) {
  // The name follows the fixed part, so the block is sized for both. FileNameLength is in bytes
  // without a NUL: an 8-character path gives 16.
  std::vector<char> block(sizeof(FILE_RENAME_INFO) + to.size() * sizeof(wchar_t));
  auto* info = reinterpret_cast<FILE_RENAME_INFO*>(block.data());
  // Flags shares its storage with the older ReplaceIfExists member, so the value 1 means replace
  // in either reading.
  info->Flags = flags;
  info->RootDirectory = nullptr;
  info->FileNameLength = static_cast<DWORD>(to.size() * sizeof(wchar_t));
  std::memcpy(info->FileName, to.data(), to.size() * sizeof(wchar_t));
  return block;
}

// Opens the file, applies one information class and closes it again. When the open fails, the last
// error is the one from that open.
BOOL set_by_handle(const std::wstring& path, int info_class, void* info, DWORD size) {
  const HANDLE file = open_for_delete(path);
  if (file == INVALID_HANDLE_VALUE) return FALSE;
  const BOOL ok = SetFileInformationByHandle(
      file, static_cast<FILE_INFO_BY_HANDLE_CLASS>(info_class), info, size);
  // Closing the handle could change the last error, so it is saved and put back for win32_result.
  const DWORD error = GetLastError();
  CloseHandle(file);
  SetLastError(error);
  return ok;
}

BOOL rename_by_handle(const std::wstring& from, const std::wstring& to, int info_class,
                      DWORD flags) {
  std::vector<char> block = rename_block(to, flags);
  return set_by_handle(from, info_class, block.data(), static_cast<DWORD>(block.size()));
}

// The plain class reads a one-byte flag and the Ex class a DWORD; a DWORD of 1 asks for deletion
// in both.
BOOL dispose(const std::wstring& path, int info_class, DWORD flags) {
  return set_by_handle(path, info_class, &flags, sizeof flags);
}

// The class decides whether `to` becomes the new name of the file or an additional link to it. The
// function is looked up in ntdll once and kept.
LONG nt_rename(const std::wstring& from, const std::wstring& to, int info_class, DWORD flags) {
  static const auto set = reinterpret_cast<NtSetInformationFile>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetInformationFile")));
  const HANDLE file = open_for_delete(from);
  if (file == INVALID_HANDLE_VALUE) return -1;
  // The native call takes NT paths, hence the prefix, and `to` must be absolute.
  std::vector<char> block = rename_block(L"\\??\\" + to, flags);
  // Two pointer-sized words, the size of the IO_STATUS_BLOCK the call fills in.
  ULONG_PTR status_block[2] = {};
  const LONG status =
      set(file, status_block, block.data(), static_cast<ULONG>(block.size()), info_class);
  CloseHandle(file);
  return status;
}

// The four handles belong to the parent from hold until let_go closes them.
struct Child {
  PROCESS_INFORMATION process{};
  HANDLE ready = nullptr;
  HANDLE release = nullptr;
};

// Starts a child that opens `path` with `share` ("all" or "nodelete") and
// keeps it open until let_go.
Child hold(const std::wstring& self, const std::wstring& path, const wchar_t* share) {
  static int serial = 0;
  // Process id and serial number make the event names differ between cases and between probes
  // running at once.
  const std::wstring tag =
      std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++serial);
  const std::wstring ready = L"rename-probe-ready-" + tag;
  const std::wstring release = L"rename-probe-release-" + tag;
  Child child;
  // Both events exist before the child starts, because it opens them by name and does not create
  // them. They are manual-reset, so a signal sent before the other side waits is not lost.
  child.ready = CreateEventW(nullptr, TRUE, FALSE, ready.c_str());
  child.release = CreateEventW(nullptr, TRUE, FALSE, release.c_str());
  // Quotes keep paths with spaces in one argument. CreateProcessW may write to the command line,
  // so it gets the string's own buffer.
  std::wstring command =
      L"\"" + self + L"\" hold \"" + path + L"\" " + share + L" " + ready + L" " + release;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                      &startup, &child.process)) {
    std::printf("  (the child did not start: error %lu)\n", GetLastError());
    return child;
  }
  // Holds the case back, for up to 30 seconds, until the child has tried its open.
  WaitForSingleObject(child.ready, 30000);
  return child;
}

void let_go(Child& child) {
  SetEvent(child.release);
  // Waiting for the process to end ensures that OLD is closed before its names are read again.
  WaitForSingleObject(child.process.hProcess, 30000);
  CloseHandle(child.process.hProcess);
  CloseHandle(child.process.hThread);
  CloseHandle(child.ready);
  CloseHandle(child.release);
}

int hold_file(const char* path, const char* share, const char* ready, const char* release) {
  // Whatever is not "all" leaves out the sharing of deletion.
  const DWORD mode = std::strcmp(share, "all") == 0 ? kShareAll : kShareNoDelete;
  const HANDLE file = CreateFileW(wide(path).c_str(), GENERIC_READ | GENERIC_WRITE, mode, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE)
    std::fprintf(stderr, "child: open: error %lu\n", GetLastError());
  // Signalled even when the open failed, so that the parent does not sit out its wait.
  SetEvent(OpenEventW(EVENT_MODIFY_STATE, FALSE, wide(ready).c_str()));
  // The limit lets the child end by itself if the parent never releases it.
  WaitForSingleObject(OpenEventW(SYNCHRONIZE, FALSE, wide(release).c_str()), 60000);
  CloseHandle(file);
  return 0;
}

// One call to try. It runs while the child holds OLD and returns its outcome as text.
struct Case {
  const char* what;
  const wchar_t* share;  // how the child opens OLD; nullptr: no child
  std::function<std::string()> call;
};

// Runs the cases one after another on the same four names, printing the state after the call and
// again after the child has gone.
int probe(const std::wstring& self, const std::wstring& dir) {
  const std::wstring old_name = dir + L"\\OLD";
  const std::wstring new_name = dir + L"\\NEW";
  const std::wstring away = dir + L"\\AWAY";
  const std::wstring link = dir + L"\\LINK";
  const auto move_new_over_old = [&] {
    return win32_result(MoveFileExW(new_name.c_str(), old_name.c_str(), MOVEFILE_REPLACE_EXISTING));
  };
  // The functions capture the path names by reference, so the list must not outlive this call.
  const std::vector<Case> cases = {
      {"MoveFileExW NEW over OLD, REPLACE_EXISTING, nobody has OLD open", nullptr,
       move_new_over_old},
      {"MoveFileExW NEW over OLD, REPLACE_EXISTING", L"all", move_new_over_old},
      {"MoveFileExW NEW over OLD, REPLACE_EXISTING, the child without FILE_SHARE_DELETE",
       L"nodelete", move_new_over_old},
      {"SetFileInformationByHandle FileRenameInfo NEW over OLD, ReplaceIfExists", L"all",
       [&] { return win32_result(rename_by_handle(new_name, old_name, kFileRenameInfo, 1)); }},
      {"SetFileInformationByHandle FileRenameInfoEx NEW over OLD, "
       "POSIX_SEMANTICS|REPLACE_IF_EXISTS",
       L"all",
       [&] {
         return win32_result(rename_by_handle(new_name, old_name, kFileRenameInfoEx,
                                              kPosixSemantics | kReplaceIfExists));
       }},
      {"the same, nobody has OLD open", nullptr,
       [&] {
         // With no holder, this shows whether the class works at all, apart from the effect of an
         // open file.
         return win32_result(rename_by_handle(new_name, old_name, kFileRenameInfoEx,
                                              kPosixSemantics | kReplaceIfExists));
       }},
      {"NtSetInformationFile FileRenameInformation NEW over OLD, ReplaceIfExists", L"all",
       [&] { return nt_result(nt_rename(new_name, old_name, kFileRenameInformation, 1)); }},
      {"NtSetInformationFile FileRenameInformationEx NEW over OLD, "
       "POSIX_SEMANTICS|REPLACE_IF_EXISTS",
       L"all",
       [&] {
         return nt_result(nt_rename(new_name, old_name, kFileRenameInformationEx,
                                    kPosixSemantics | kReplaceIfExists));
       }},
      {"NtSetInformationFile FileLinkInformation OLD to NEW's file, ReplaceIfExists", L"all",
       [&] { return nt_result(nt_rename(new_name, old_name, kFileLinkInformation, 1)); }},
      {"NtSetInformationFile FileLinkInformationEx OLD to NEW's file, "
       "POSIX_SEMANTICS|REPLACE_IF_EXISTS",
       L"all",
       [&] {
         // NEW is the file opened and OLD the link to make, so on success both names lead to NEW's
         // file.
         return nt_result(nt_rename(new_name, old_name, kFileLinkInformationEx,
                                    kPosixSemantics | kReplaceIfExists));
       }},
      {"ReplaceFileW OLD by NEW", L"all",
       [&] {
         return win32_result(
             ReplaceFileW(old_name.c_str(), new_name.c_str(), nullptr, 0, nullptr, nullptr));
       }},
      {"ReplaceFileW OLD by NEW, backup AWAY", L"all",
       [&] {
         // On success the replaced file is kept under the name AWAY.
         return win32_result(
             ReplaceFileW(old_name.c_str(), new_name.c_str(), away.c_str(), 0, nullptr, nullptr));
       }},
      {"MoveFileExW OLD (open) away to AWAY", L"all",
       [&] { return win32_result(MoveFileExW(old_name.c_str(), away.c_str(), 0)); }},
      {"MoveFileExW OLD (open) away to AWAY, the child without FILE_SHARE_DELETE", L"nodelete",
       [&] { return win32_result(MoveFileExW(old_name.c_str(), away.c_str(), 0)); }},
      {"CreateHardLinkW LINK to OLD (open)", L"all",
       [&] { return win32_result(CreateHardLinkW(link.c_str(), old_name.c_str(), nullptr)); }},
      {"DeleteFileW OLD (open)", L"all",
       [&] { return win32_result(DeleteFileW(old_name.c_str())); }},
      {"SetFileInformationByHandle FileDispositionInfo DeleteFile on OLD (open)", L"all",
       [&] { return win32_result(dispose(old_name, kFileDispositionInfo, 1)); }},
      {"SetFileInformationByHandle FileDispositionInfoEx DELETE|POSIX_SEMANTICS on OLD (open)",
       L"all",
       [&] {
         // The flags add up to 0x3. POSIX semantics ask for the name to go when the deleting
         // handle closes, not when the last holder does.
         return win32_result(
             dispose(old_name, kFileDispositionInfoEx, kDispositionDelete | kDispositionPosix));
       }},
      {"the same, nobody has OLD open", nullptr,
       [&] {
         return win32_result(
             dispose(old_name, kFileDispositionInfoEx, kDispositionDelete | kDispositionPosix));
       }},
  };
  // Opens the four files at the moment it is called, so each use shows the state at that point.
  const auto names = [&] {
    return "OLD " + contents(old_name) + ", NEW " + contents(new_name) + ", AWAY " +
           contents(away) + ", LINK " + contents(link);
  };
  for (const Case& c : cases) {
    // Removes what the previous case left, including AWAY and LINK, so that the cases do not
    // depend on their order.
    for (const std::wstring* name : {&old_name, &new_name, &away, &link})
      DeleteFileW(name->c_str());
    // OLD must exist before hold, since the child opens existing files only.
    put(old_name, "old");
    put(new_name, "new");
    Child child;
    if (c.share != nullptr) child = hold(self, old_name, c.share);
    // Kept in a variable so that the call is made before names() reads the files; the order of
    // evaluating printf's arguments is not fixed.
    const std::string result = c.call();
    std::printf("%s:\n  %s; then %s\n", c.what, result.c_str(), names().c_str());
    if (c.share != nullptr) {
      // A deletion may take effect only when the last handle closes, hence the second look after
      // the child has ended.
      let_go(child);
      std::printf("  once the child has closed OLD: %s\n", names().c_str());
    }
  }
  for (const std::wstring* name : {&old_name, &new_name, &away, &link})
    DeleteFileW(name->c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH];
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  // The same program serves as the child: hold starts it again with these five arguments.
  if (argc == 6 && std::strcmp(argv[1], "hold") == 0) {
    return hold_file(argv[2], argv[3], argv[4], argv[5]);
  }
  if (argc != 2) {
    std::fprintf(stderr, "usage: rename_probe DIR\n");
    return 2;
  }
  wchar_t dir[MAX_PATH];
  // The full path is needed because nt_rename puts the NT prefix straight before it.
  GetFullPathNameW(wide(argv[1]).c_str(), MAX_PATH, dir, nullptr);
  // The result is ignored, as the directory may already exist.
  CreateDirectoryW(dir, nullptr);
  return probe(self, dir);
}
