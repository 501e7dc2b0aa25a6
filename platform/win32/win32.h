// Helpers shared by the Windows files of the platform layer and by nothing
// else: Win32 errors as the layer's current error, DOS paths as wide Windows
// paths, and the Windows handle behind a descriptor.
#pragma once

#include <windows.h>

#include <string>
#include <string_view>

namespace platform::win32 {

// The errno value that stands for a Win32 error code.
int errno_of(DWORD error);
// Sets the current error from a Win32 error code and returns -1.
int fail_win32(DWORD error);
// The same with GetLastError(), read once.
int fail_last();

// The Windows path a DOS path names, as the wide calls take it: the bytes
// converted by the OEM code page, a DOSDRIVE_X directory put in place of its
// drive, and the \\?\ prefix where the path is too long for the plain calls.
// Returns 0, or -1 with the current error set.
int wide_path(std::string_view dos_path, std::wstring& wide);

// The text in the given code page (CP_OEMCP, CP_ACP) as UTF-16.
std::wstring widen(unsigned code_page, std::string_view text);
// Text converted between the OEM code page and UTF-16.
std::wstring from_oem(std::string_view text);
std::string to_oem(std::wstring_view text);
// The OEM form of a text, character for character; false (and `oem` empty)
// when the code page lacks one of them, where to_oem would put a look-alike
// letter or '?' in its place.
bool to_oem_exactly(std::wstring_view text, std::string& oem);

// The Windows handle of a descriptor, or INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd);

}  // namespace platform::win32
