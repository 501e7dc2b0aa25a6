// Starting a child process on Windows for the test helpers: the command line
// quoted as the C runtime splits it, and only the given standard handles
// inherited. Test code only.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

namespace testsupport::win32 {

// A text of the test as UTF-16: by the ANSI code page, as the C runtime's
// narrow calls of the test itself spell its paths and its environment; and
// by the OEM code page, as the programs take their arguments
// (platform::start_program), so that the bytes a test gives a program reach
// it as they do on Linux.
std::wstring widen(const std::string& text);
std::wstring widen_oem(const std::string& text);
// A text of the test that a program reads as typed (hkamutil's --codepage),
// as UTF-16: UTF-8 as the text it encodes, as a console hands over what is
// typed; anything else, which no console can type, by the OEM code page.
std::wstring widen_typed(const std::string& text);

// Starts argv (the program's path first) with the given standard handles
// (made inheritable for the start only), no console, and the given
// environment block (null: ours) and directory (empty: ours). Returns the
// process handle, or null with the reason in GetLastError().
HANDLE spawn(const std::vector<std::wstring>& argv, HANDLE in, HANDLE out, HANDLE err,
             const std::wstring* environment, const std::wstring& cwd);

// A pipe whose ends are not inherited; returns false when none can be made.
bool make_pipe(HANDLE& read_end, HANDLE& write_end);

}  // namespace testsupport::win32
