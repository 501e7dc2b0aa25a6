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
// Text converted between the OEM code page and UTF-16. to_oem is for
// messages: a character the code page lacks is shown as <U+XXXX>, never as a
// look-alike letter that would name another file.
std::wstring from_oem(std::string_view text);
std::string to_oem(std::wstring_view text);
// The OEM form of a text, character for character; false (and `oem` empty)
// when the code page lacks one of them, where to_oem would put a look-alike
// letter or '?' in its place.
bool to_oem_exactly(std::wstring_view text, std::string& oem);
// The OEM form with '?' for each character the code page lacks, and no
// look-alike letters.
std::string to_oem_or_question_marks(std::wstring_view text);
// The text as UTF-8; a lone surrogate becomes U+FFFD.
std::string to_utf8(std::wstring_view text);

// One character of a UTF-16 text, taken off its front: a surrogate pair, or
// one unit (a lone surrogate stands for itself); and its code point's name,
// U+XXXX.
std::wstring_view next_character(std::wstring_view& text);
std::string code_point_name(std::wstring_view character);

// The Windows handle of a descriptor, or INVALID_HANDLE_VALUE.
HANDLE handle_of(int fd);

}  // namespace platform::win32
