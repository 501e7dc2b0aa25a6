// The Windows platform layer against real files, locks and a second process:
// how DOS paths become Windows paths, files through them, the error texts,
// LockFileEx locks, the swap's rename, and the tick clock.

#include <windows.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/platform.h"
#include "testsupport/spawn_win32.h"
#include "testsupport/testsupport.h"

namespace {

constexpr std::uint32_t kWholeFile = 0x7FFFFFFF;

std::span<const std::uint8_t> bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// The directory as Windows spells it, backslashes only.
std::string windows_path(std::string path) {
  for (char& c : path) {
    if (c == '/') c = '\\';
  }
  return path;
}

class Win32Test : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = windows_path(dir_.path());
    setenv("DOSDRIVE_C", root_.c_str(), 1);
    unsetenv("DOSDRIVE_Q");
  }
  void TearDown() override { unsetenv("DOSDRIVE_C"); }

  testsupport::TempDir dir_;
  std::string root_;
};

TEST_F(Win32Test, DosPathsAreWindowsPaths) {
  struct Case {
    std::string dos;
    std::string host;  // empty: refused with the error below
    int error;
  };
  const Case cases[] = {
      {"C:\\ZQ\\ZQ.CNF", root_ + "\\ZQ\\ZQ.CNF", 0},
      {"C:ZQ\\ZQ.CNF", root_ + "\\ZQ\\ZQ.CNF", 0},
      {"c:/zq//Zq.Cnf", root_ + "\\zq\\Zq.Cnf", 0},
      {"C:", root_, 0},
      {"C:\\ZQ\\", root_ + "\\ZQ", 0},
      // A drive without DOSDRIVE_X is the Windows drive of that letter.
      {"Q:\\BBS//ZQ.CNF", "Q:\\BBS\\ZQ.CNF", 0},
      {"q:zq.cnf", "q:zq.cnf", 0},
      {"\\BBS\\\\ZQ.CNF", "\\BBS\\ZQ.CNF", 0},
      {"BBS/ZQ.CNF", "BBS\\ZQ.CNF", 0},
      // Two separators at the start name a share.
      {"\\\\SERVER\\BBS\\ZQ.CNF", "\\\\SERVER\\BBS\\ZQ.CNF", 0},
      // Windows' literal and device forms name what they name as they stand:
      // the drive after them is the Windows drive, with DOSDRIVE_C set too.
      {"\\\\?\\C:\\ZQ\\ZQ.CNF", "\\\\?\\C:\\ZQ\\ZQ.CNF", 0},
      {"\\\\.\\Q:\\BBS//ZQ.CNF", "\\\\.\\Q:\\BBS\\ZQ.CNF", 0},
      {"\\\\?\\UNC\\SERVER\\BBS\\ZQ.CNF", "\\\\?\\UNC\\SERVER\\BBS\\ZQ.CNF", 0},
      {"", "", ENOENT},
      {std::string(platform::kMaxDosPath + 1, 'A'), "", ENAMETOOLONG},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.dos);
    std::string host = "left over";
    const int result = platform::map_path(k.dos, platform::PathUse::kCreate, host);
    if (k.error != 0) {
      EXPECT_EQ(result, -1);
      EXPECT_EQ(platform::last_error(), k.error);
    } else {
      EXPECT_EQ(result, 0);
      EXPECT_EQ(host, k.host);
    }
  }
}

// A sysop may give a file by its literal path, \\?\ and the folder's own
// drive, as Windows' own tools spell a long one.
TEST_F(Win32Test, FilesThroughLiteralPaths) {
  ASSERT_EQ(root_[1], ':') << root_;
  testsupport::write_file(dir_.file("ZQ.CNF"), "LO C:\\LOGS\r\n");
  for (const std::string& dos : {"\\\\?\\" + root_ + "\\ZQ.CNF", "\\\\.\\" + root_ + "\\ZQ.CNF"}) {
    SCOPED_TRACE(dos);
    platform::File file(platform::open_file(dos, platform::Access::kRead));
    ASSERT_TRUE(file.is_open()) << platform::error_text();
    std::uint8_t buffer[16] = {};
    EXPECT_EQ(platform::read(file.fd(), buffer), 12);
  }
  EXPECT_TRUE(platform::find_first("\\\\?\\" + root_ + "\\ZQ.CNF"));
  EXPECT_FALSE(platform::find_first("\\\\?\\" + root_ + "\\ZQ.CN?"));
  platform::File made(platform::create_new("\\\\?\\" + root_ + "\\NEW.TXT"));
  ASSERT_TRUE(made.is_open()) << platform::error_text();
  EXPECT_EQ(made.close(), 0);
  EXPECT_TRUE(testsupport::file_exists(dir_.file("NEW.TXT")));
}

TEST_F(Win32Test, FilesThroughDosNamesInAnyCase) {
  const int fd = platform::create_new("C:\\Data.Bin");
  ASSERT_GE(fd, 0);
  EXPECT_EQ(platform::write(fd, bytes("0123456789")), 10);
  EXPECT_EQ(platform::length(fd), 10);
  EXPECT_EQ(platform::seek(fd, -4, platform::Origin::kEnd), 6);
  std::uint8_t buffer[8] = {};
  EXPECT_EQ(platform::read(fd, buffer), 4);
  EXPECT_EQ(std::string(buffer, buffer + 4), "6789");
  EXPECT_EQ(platform::read(fd, buffer), 0);
  EXPECT_EQ(platform::truncate_file(fd, 3), 0);
  EXPECT_EQ(platform::seek(fd, 0, platform::Origin::kCurrent), 10);  // the position stays
  EXPECT_EQ(platform::close(fd), 0);
  EXPECT_EQ(testsupport::read_file(dir_.file("Data.Bin")), "012");

  // Appends go to the end even after a seek; create_truncate empties.
  platform::File append(platform::open_append("c:data.bin"));
  ASSERT_TRUE(append.is_open());
  EXPECT_EQ(platform::seek(append.fd(), 0, platform::Origin::kStart), 0);
  EXPECT_EQ(platform::write(append.fd(), bytes("AB")), 2);
  EXPECT_EQ(platform::lock_range(append.fd(), 0, kWholeFile), 0);
  EXPECT_EQ(append.close(), 0);
  EXPECT_EQ(testsupport::read_file(dir_.file("Data.Bin")), "012AB");
  platform::File truncated(platform::create_truncate("C:\\DATA.BIN"));
  ASSERT_TRUE(truncated.is_open());
  EXPECT_EQ(platform::length(truncated.fd()), 0);
}

TEST_F(Win32Test, NamesAreBytesOfTheOemCodePage) {
  // 0x82 is e with an acute accent in code page 437.
  platform::File file(platform::create_new("C:\\\x82t\x82.TXT"));
  ASSERT_TRUE(file.is_open());
  EXPECT_NE(::GetFileAttributesW(
                (std::wstring(root_.begin(), root_.end()) + L"\\\u00e9t\u00e9.TXT").c_str()),
            INVALID_FILE_ATTRIBUTES);
  EXPECT_TRUE(platform::find_first("C:\\\x82T\x82.txt"));
}

TEST_F(Win32Test, LongPathsAreReached) {
  std::string dos = "C:";
  std::wstring wide = L"\\\\?\\" + std::wstring(root_.begin(), root_.end());
  for (int i = 0; i < 6; ++i) {
    const std::string name(50, static_cast<char>('a' + i));
    dos += "\\" + name;
    wide += L"\\" + std::wstring(name.begin(), name.end());
    ASSERT_TRUE(::CreateDirectoryW(wide.c_str(), nullptr));
  }
  dos += "\\FILE.TXT";
  ASSERT_GT(dos.size() + root_.size(), std::size_t{MAX_PATH});
  platform::File file(platform::create_new(dos));
  ASSERT_TRUE(file.is_open()) << platform::error_text();
  EXPECT_EQ(platform::write(file.fd(), bytes("deep")), 4);
  EXPECT_TRUE(platform::find_first(dos));
  EXPECT_EQ(file.close(), 0);
  EXPECT_EQ(platform::remove_file(dos), 0);
}

// The plain calls take MAX_PATH characters of the whole path: a short relative
// path in a deep current folder needs the long-path prefix as a long one does,
// and a long path that ends in a device's name keeps naming the device, which
// after the prefix would be a file of that name.
TEST_F(Win32Test, PathsLongOnceAbsoluteGetThePrefixAndDevicesStayDevices) {
  // A current folder 200 characters long.
  std::string deep = root_;
  while (deep.size() < 200) {
    deep += "\\" + std::string(std::min<std::size_t>(40, 200 - deep.size()), 'd');
    ASSERT_TRUE(::CreateDirectoryW(testsupport::win32::widen(deep).c_str(), nullptr));
  }
  wchar_t before[MAX_PATH];
  ASSERT_NE(::GetCurrentDirectoryW(MAX_PATH, before), 0u);
  ASSERT_TRUE(::SetCurrentDirectoryW(testsupport::win32::widen(deep).c_str())) << ::GetLastError();
  const std::string relative = "ZQ\\" + std::string(60, 'n') + ".TXT";
  std::string host;
  EXPECT_EQ(platform::map_path(relative, platform::PathUse::kCreate, host), 0);
  EXPECT_EQ(host, "\\\\?\\" + deep + "\\" + relative);
  EXPECT_EQ(platform::map_path("BBS.TXT", platform::PathUse::kCreate, host), 0);
  EXPECT_EQ(host, "BBS.TXT");
  ASSERT_TRUE(::CreateDirectoryW(testsupport::win32::widen(deep + "\\ZQ").c_str(), nullptr));
  platform::File file(platform::create_new(relative));
  EXPECT_TRUE(file.is_open()) << platform::error_text();
  EXPECT_EQ(file.close(), 0);
  EXPECT_TRUE(::SetCurrentDirectoryW(before));

  // A folder in it through drive C:, its path beyond MAX_PATH, with a
  // device's name after it.
  const std::string folder = "\\" + std::string(60, 'e');
  ASSERT_TRUE(
      ::CreateDirectoryW(testsupport::win32::widen("\\\\?\\" + deep + folder).c_str(), nullptr));
  const std::string long_dos = "C:" + deep.substr(root_.size()) + folder;
  ASSERT_GT(long_dos.size() + root_.size(), std::size_t{MAX_PATH});
  for (const char* device : {"NUL", "CON", "COM1"}) {
    EXPECT_EQ(platform::map_path(long_dos + "\\" + device, platform::PathUse::kCreate, host), 0);
    EXPECT_EQ(host, std::string("\\\\.\\") + device);
  }
  platform::File null(platform::open_append(long_dos + "\\NUL"));
  ASSERT_TRUE(null.is_open()) << platform::error_text();
  EXPECT_EQ(platform::write(null.fd(), bytes("gone")), 4);
  EXPECT_EQ(null.close(), 0);
  EXPECT_EQ(
      ::GetFileAttributesW(testsupport::win32::widen("\\\\?\\" + deep + folder + "\\NUL").c_str()),
      INVALID_FILE_ATTRIBUTES);
}

TEST_F(Win32Test, FailuresGiveTheSystemErrorText) {
  testsupport::write_file(dir_.file("here.txt"), "x");
  testsupport::make_dir(dir_.file("dir"));
  struct Case {
    const char* what;
    std::function<long long()> call;
    std::string_view text;
  };
  const Case cases[] = {
      {"missing file", [] { return platform::open_file("C:\\NONE.TXT", platform::Access::kRead); },
       "No such file or directory"},
      {"missing directory", [] { return platform::create_truncate("C:\\NODIR\\NEW.TXT"); },
       "No such file or directory"},
      {"create over an existing file", [] { return platform::create_new("C:\\HERE.TXT"); },
       "File exists"},
      {"directory opened for writing",
       [] { return platform::open_file("C:\\DIR", platform::Access::kWrite); }, "Is a directory"},
      {"directory opened for reading",
       [] { return platform::open_file("C:\\DIR", platform::Access::kRead); }, "Is a directory"},
      {"directory opened as a text file",
       [] {
         platform::TextReader reader;
         return static_cast<long long>(reader.open("C:\\DIR"));
       },
       "Is a directory"},
      {"remove of a missing file", [] { return platform::remove_file("C:\\NONE.TXT"); },
       "No such file or directory"},
      {"rename over a directory", [] { return platform::rename_file("C:\\HERE.TXT", "C:\\DIR"); },
       "Is a directory"},
      {"rename of a missing file",
       [] { return platform::rename_file("C:\\NONE.TXT", "C:\\OTHER.TXT"); },
       "No such file or directory"},
      {"over-long path",
       [] { return platform::open_file(std::string(2000, 'A'), platform::Access::kRead); },
       "File name too long"},
      {"close of no descriptor", [] { return platform::close(-1); }, "Bad file descriptor"},
      {"device opened as a regular file",
       [] { return platform::open_regular("C:\\NUL", platform::Access::kRead); },
       "Is a device, not a regular file"},
      {"directory opened as a regular file",
       [] { return platform::open_regular("C:\\DIR", platform::Access::kReadWrite); },
       "Is a directory"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    platform::set_last_error(0);
    EXPECT_EQ(k.call(), -1);
    EXPECT_EQ(platform::error_text(), k.text);
  }

  // A file in place of a folder of the path: Windows finds no path, and the
  // line that explains a failed open says what Linux says.
  const std::function<int()> beneath_a_file[] = {
      [] { return platform::open_file("C:\\HERE.TXT\\X.TXT", platform::Access::kRead); },
      [] { return platform::create_truncate("C:\\HERE.TXT\\SUB\\NEW.TXT"); },
      [] { return platform::open_append("C:\\DIR\\HERE\\LOG"); },
  };
  testsupport::write_file(dir_.file("dir\\here"), "x");
  for (const auto& call : beneath_a_file) {
    platform::set_last_error(0);
    EXPECT_EQ(call(), -1);
    EXPECT_EQ(platform::last_error(), ENOTDIR);
    EXPECT_EQ(platform::last_path_failure().reason, "Not a directory");
  }
  platform::File regular(platform::open_regular("C:\\HERE.TXT", platform::Access::kReadWrite));
  EXPECT_TRUE(regular.is_open()) << platform::error_text();
}

// Text of one code page from UTF-16; empty when a character is not in it.
std::string in_code_page(UINT code_page, const std::wstring& text) {
  BOOL lacking = FALSE;
  const int size = static_cast<int>(text.size());
  const int n =
      ::WideCharToMultiByte(code_page, 0, text.data(), size, nullptr, 0, nullptr, nullptr);
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, 0, text.data(), size, narrow.data(), n, nullptr, &lacking);
  return lacking ? std::string() : narrow;
}

// A folder named with a letter beyond ASCII reaches getenv in the ANSI code
// page; the programs take it as the board's OEM text, so a home named in
// ZQPATH is shown in the OEM bytes that the board's files hold.
TEST_F(Win32Test, EnvironmentIsTakenAsOemText) {
  const std::wstring name = L"\u00c9RIC";
  const std::string ansi = in_code_page(CP_ACP, name);
  const std::string oem = in_code_page(CP_OEMCP, name);
  if (ansi.empty() || oem.empty() || ansi == oem) {
    GTEST_SKIP() << "the ANSI and OEM code pages here do not both hold \u00c9 apart";
  }
  testsupport::RunOptions options;
  options.set_env = {"ZQPATH=C:\\" + ansi};
  const testsupport::RunResult posted = testsupport::run(
      {testsupport::bin_path("helomat"), "/AV", "/Ihello.txt", "/Mc:\\mail\\private", "/SJo"},
      options);
  EXPECT_NE(posted.out.find("C:\\" + oem + "\\ZQ.CNF"), std::string::npos) << posted.out;
}

// The same with the characters the code page lacks refused instead of put in
// as look-alikes: empty then.
std::string in_code_page_exactly(UINT code_page, const std::wstring& text) {
  BOOL lacking = FALSE;
  const int size = static_cast<int>(text.size());
  const int n = ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr,
                                      0, nullptr, &lacking);
  if (n == 0 || lacking) return {};
  std::string narrow(static_cast<std::size_t>(n), '\0');
  ::WideCharToMultiByte(code_page, WC_NO_BEST_FIT_CHARS, text.data(), size, narrow.data(), n,
                        nullptr, nullptr);
  return narrow;
}

// An argument reaches main in the ANSI code page; the programs take it again
// from the wide command line as the board's OEM text, so hkamutil stores a
// name given as "ÉRIC MARTIN" in the bytes a board's caller of that name has
// (0x90 for É in code page 437) and finds it again by key and by pattern.
// (The test helpers hand a program its arguments through the OEM code page.)
TEST_F(Win32Test, ArgumentsAreTakenAsOemText) {
  const std::wstring name = L"\u00c9RIC MARTIN";
  const std::string ansi = in_code_page_exactly(CP_ACP, name);
  const std::string oem = in_code_page_exactly(CP_OEMCP, name);
  if (ansi.empty() || oem.empty() || ansi == oem) {
    GTEST_SKIP() << "the ANSI and OEM code pages here do not both hold \u00c9 apart";
  }
  const std::string hkamutil = testsupport::bin_path("hkamutil");
  ASSERT_EQ(testsupport::run({hkamutil, "create", "C:\\USER"}).status, 0);
  const testsupport::RunResult added = testsupport::run({hkamutil, "add", "C:\\USER", oem});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string data = testsupport::read_file(dir_.file("USER.CTL"));
  EXPECT_NE(data.find(oem), std::string::npos);
  EXPECT_EQ(data.find(ansi), std::string::npos);

  const testsupport::RunResult found = testsupport::run({hkamutil, "get", "C:\\USER", oem});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find(oem), std::string::npos) << found.out;
  const testsupport::RunResult listed = testsupport::run(
      {hkamutil, "list", "C:\\USER", "--csv", "--name", oem.substr(0, 1) + "RIC *"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(oem), std::string::npos) << listed.out;
}

// Runs a program with its path and arguments in UTF-16, as a console hands
// over what is typed, no standard input and our environment; its status and
// output. For short outputs: the pipes are read once it has ended.
testsupport::RunResult run_wide(const std::vector<std::wstring>& argv) {
  testsupport::RunResult result;
  HANDLE out_read = nullptr;
  HANDLE out_write = nullptr;
  HANDLE err_read = nullptr;
  HANDLE err_write = nullptr;
  if (!testsupport::win32::make_pipe(out_read, out_write) ||
      !testsupport::win32::make_pipe(err_read, err_write)) {
    ADD_FAILURE() << "pipe: error " << ::GetLastError();
    return result;
  }
  const HANDLE in = ::CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                  OPEN_EXISTING, 0, nullptr);
  const HANDLE child = testsupport::win32::spawn(argv, in, out_write, err_write, nullptr, L"");
  const DWORD error = ::GetLastError();
  for (const HANDLE h : {in, out_write, err_write})
    ::CloseHandle(h);
  if (child != nullptr) {
    ::WaitForSingleObject(child, 60000);
    DWORD code = 0;
    ::GetExitCodeProcess(child, &code);
    result.status = static_cast<int>(code);
    ::CloseHandle(child);
  } else {
    ADD_FAILURE() << "cannot start the program: error " << error;
  }
  for (const auto& [from, into] : {std::pair{out_read, &result.out}, {err_read, &result.err}}) {
    char chunk[4096];
    DWORD n = 0;
    while (::ReadFile(from, chunk, sizeof chunk, &n, nullptr) && n > 0)
      into->append(chunk, n);
    ::CloseHandle(from);
  }
  return result;
}

// An argument holding a character that the OEM code page lacks could only be
// taken as another text (a look-alike letter, or '?', which a name pattern
// reads as any byte): each program refuses it with its status for a wrong
// command line, naming the argument, before it touches a file or prints
// anything else. Its own name may hold any character.
TEST_F(Win32Test, ArgumentsTheOemCodePageLacksAreRefused) {
  const std::string e_acute = in_code_page_exactly(CP_OEMCP, L"\u00c9");
  if (e_acute.empty() || !in_code_page_exactly(CP_OEMCP, L"\u0158").empty() ||
      !in_code_page_exactly(CP_OEMCP, L"\u20ac").empty()) {
    GTEST_SKIP() << "the OEM code page here lacks \u00c9, or holds \u0158 or \u20ac";
  }
  const std::wstring root = testsupport::win32::widen(root_);
  const std::string code_page = std::to_string(::GetOEMCP());
  testsupport::write_file(dir_.file("MAIL/MESSAGE.CTL"), "");
  struct Case {
    const char* program;
    std::vector<std::wstring> args;
    int status;
    std::string refusal;
  };
  const Case cases[] = {
      {"helomat",
       {L"/AV", L"/S\u0158IC", L"/Mc:\\mail"},
       1,
       "argument 2 (\"/S<U+0158>IC\") holds U+0158"},
      {"hkamutil",
       {L"create", L"C:\\\u00c9\u0158IC"},
       2,
       "argument 2 (\"C:\\" + e_acute + "<U+0158>IC\") holds U+0158"},
      {"msgctl",
       {L"--json", L"C:\\MAIL\\\x01\u20ac\U0001F600"},
       2,
       "argument 2 (\"C:\\MAIL\\\\x01<U+20AC><U+1F600>\") holds U+20AC"},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> argv = {testsupport::win32::widen(testsupport::bin_path(c.program))};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testsupport::RunResult run = run_wide(argv);
    EXPECT_EQ(run.status, c.status) << c.program;
    EXPECT_EQ(run.out, "") << c.program;
    EXPECT_EQ(run.err, std::string(c.program) + ": " + c.refusal + ", which code page " +
                           code_page + " lacks\n");
  }
  EXPECT_EQ(::GetFileAttributesW((root + L"\\\u00c9\u0158IC.CTL").c_str()),
            INVALID_FILE_ATTRIBUTES);

  // A program started from a folder of such a name runs as any other.
  const std::wstring folder = root + L"\\\u0158";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring copy = folder + L"\\msgctl.exe";
  ASSERT_TRUE(::CopyFileW(testsupport::win32::widen(testsupport::bin_path("msgctl")).c_str(),
                          copy.c_str(), TRUE));
  const testsupport::RunResult listed = run_wide({copy, L"C:\\MAIL\\MESSAGE.CTL"});
  EXPECT_EQ(listed.status, 0) << listed.err;
}

// A whole file read by its wide name; empty when it cannot be read.
std::string read_wide_file(const std::wstring& path) {
  const HANDLE file = ::CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                    nullptr, OPEN_EXISTING, 0, nullptr);
  std::string bytes;
  if (file == INVALID_HANDLE_VALUE) return bytes;
  char chunk[4096];
  DWORD n = 0;
  while (::ReadFile(file, chunk, sizeof chunk, &n, nullptr) && n > 0)
    bytes.append(chunk, n);
  ::CloseHandle(file);
  return bytes;
}

// hkamutil's --codepage reads NAME and the options' values as typed, so that
// a letter the OEM code page lacks but code page 850 holds (Ø, U+00D8, not in
// 437) is stored as 850's byte and found again; the paths stay the board's
// bytes, in the OEM code page; and a letter code page 850 lacks is refused
// as on Linux, by the conversion's own words.
TEST_F(Win32Test, CodepageTakesTextsAsTypedAndPathsAsTheBoardsBytes) {
  if (in_code_page_exactly(CP_OEMCP, L"\u00c9") != "\x90" ||
      !in_code_page_exactly(CP_OEMCP, L"\u00d8").empty()) {
    GTEST_SKIP() << "the OEM code page here is not 437";
  }
  const std::wstring hkamutil = testsupport::win32::widen(testsupport::bin_path("hkamutil"));
  const std::wstring folder = testsupport::win32::widen(root_) + L"\\\u00c9";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const std::wstring base = L"C:\\\u00c9\\USER";
  ASSERT_EQ(run_wide({hkamutil, L"create", base}).status, 0);
  const testsupport::RunResult added = run_wide(
      {hkamutil, L"add", base, L"\u00c9RIC \u00d8LE", L"--codepage", L"850", L"--home=\u00d8STER"});
  ASSERT_EQ(added.status, 0) << added.err;
  const std::string data = read_wide_file(folder + L"\\USER.CTL");
  EXPECT_NE(data.find(std::string("\x90RIC \x9DLE\0", 9)), std::string::npos);
  EXPECT_NE(data.find(std::string("\x9DSTER\0", 6)), std::string::npos);

  const std::string name = "\xC3\x89RIC \xC3\x98LE";  // as UTF-8
  const testsupport::RunResult found =
      run_wide({hkamutil, L"get", base, L"\u00c9RIC \u00d8LE", L"--codepage=850"});
  EXPECT_EQ(found.status, 0) << found.err;
  EXPECT_NE(found.out.find("name       " + name + "\n"), std::string::npos) << found.out;
  EXPECT_NE(found.out.find("home       \xC3\x98STER\n"), std::string::npos) << found.out;
  const testsupport::RunResult listed = run_wide(
      {hkamutil, L"list", base, L"--csv", L"--name", L"\u00c9RIC \u00d8*", L"--codepage", L"850"});
  EXPECT_EQ(listed.status, 0) << listed.err;
  EXPECT_NE(listed.out.find(name + ","), std::string::npos) << listed.out;

  struct Case {
    std::vector<std::wstring> args;
    std::string refusal;  // the first line on standard error
  };
  const Case cases[] = {
      {{L"add", base, L"\u00c9RIC \u20ac", L"--codepage", L"850"},
       "hkamutil: the name '\xC3\x89RIC \xE2\x82\xAC' holds U+20AC, which code page 850 lacks\n"},
      // In code page 437, not in 850: the conversion is 850's, not the OEM code page's.
      {{L"add", base, L"\u00c9RIC \u03b1", L"--codepage", L"850"},
       "hkamutil: the name '\xC3\x89RIC \xCE\xB1' holds U+03B1, which code page 850 lacks\n"},
      {{L"set", base, L"\u00c9RIC \u00d8LE", L"--home", L"\u20ac", L"--codepage", L"850"},
       "hkamutil: --home holds U+20AC, which code page 850 lacks\n"},
      // Without --codepage the texts are the board's bytes, which Ø is not.
      {{L"add", base, L"\u00c9RIC \u00d8"},
       "hkamutil: argument 3 (\"\x90RIC <U+00D8>\") holds U+00D8, which code page 437 lacks\n"},
      // BASE is a path, the board's bytes also with --codepage.
      {{L"add", L"C:\\\u00d8\\USER", L"ERIC", L"--codepage", L"850"},
       "hkamutil: argument 2 (\"C:\\<U+00D8>\\USER\") holds U+00D8, which code page 437 lacks\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::wstring> argv = {hkamutil};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const testsupport::RunResult run = run_wide(argv);
    EXPECT_EQ(run.status, 2) << c.refusal;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(run.err.substr(0, run.err.find('\n') + 1), c.refusal);
  }
  EXPECT_EQ(read_wide_file(folder + L"\\USER.CTL"), data);
}

// A variable of the environment for the run of a scope, set in its wide form.
class WideVariable {
 public:
  WideVariable(const wchar_t* name, const std::wstring& value) : name_(name) {
    ::SetEnvironmentVariableW(name, value.c_str());
  }
  ~WideVariable() { ::SetEnvironmentVariableW(name_, nullptr); }
  WideVariable(const WideVariable&) = delete;
  WideVariable& operator=(const WideVariable&) = delete;

 private:
  const wchar_t* name_;
};

// A ZQPATH that the OEM code page cannot hold names no folder of the board:
// the look-alike letter the conversion would put in its place (R for Ř, O for
// Ø) names another folder, here one with a board of its own. The poster
// refuses it before it opens any file. DOSDRIVE_X, which names a Windows
// folder, is taken in its exact wide form, and messages show its letters the
// code page lacks as <U+XXXX>.
TEST_F(Win32Test, EnvironmentValuesTheOemCodePageLacksAreRefusedOrTakenExactly) {
  if (!in_code_page_exactly(CP_OEMCP, L"\u0158").empty() ||
      !in_code_page_exactly(CP_OEMCP, L"\u00d8").empty()) {
    GTEST_SKIP() << "the OEM code page here holds \u0158 or \u00d8";
  }
  const std::wstring root = testsupport::win32::widen(root_);
  for (const char* look_alike : {"R", "O"}) {
    testsupport::write_file(dir_.file(std::string(look_alike) + "/ZQ.CNF"), "LO C:\\LOG\r\n");
  }
  const std::string code_page = std::to_string(::GetOEMCP());
  const std::wstring helomat = testsupport::win32::widen(testsupport::bin_path("helomat"));
  const std::vector<std::wstring> post = {helomat, L"/AV", L"/Ihello.txt", L"/Mc:\\mail", L"/SJo"};
  for (const auto& [value, shown] : {std::pair{L"C:\\\u0158", "C:\\<U+0158>\") holds U+0158"},
                                     std::pair{L"C:\\\u00d8", "C:\\<U+00D8>\") holds U+00D8"}}) {
    const WideVariable zqpath(L"ZQPATH", value);
    const testsupport::RunResult run = run_wide(post);
    EXPECT_EQ(run.status, 1);
    const std::string refusal = "  HELOMAT: ZQPATH (\"" + std::string(shown) +
                                ", which code page " + code_page + " lacks.\a\n";
    // The refusal is the poster's first and last word after its banner.
    ASSERT_GE(run.out.size(), refusal.size());
    EXPECT_EQ(run.out.find("  HELOMAT: "), run.out.size() - refusal.size()) << run.out;
    EXPECT_TRUE(run.out.ends_with(refusal)) << run.out;
    EXPECT_EQ(run.err, "");
  }

  // The same folder through DOSDRIVE_D: the file in it is found, not one of
  // the look-alike folder.
  const std::wstring folder = root + L"\\\u0158";
  ASSERT_TRUE(::CreateDirectoryW(folder.c_str(), nullptr));
  const WideVariable drive(L"DOSDRIVE_D", folder);
  const WideVariable zqpath(L"ZQPATH", L"D:\\");
  const testsupport::RunResult missing = run_wide(post);
  EXPECT_EQ(missing.status, 1);
  EXPECT_NE(missing.err.find("helomat: D:\\ZQ.CNF (host path " + root_ +
                             "\\<U+0158>\\ZQ.CNF): No such file or directory\n"),
            std::string::npos)
      << missing.err;
  const HANDLE file = ::CreateFileW((folder + L"\\ZQ.CNF").c_str(), GENERIC_WRITE, 0, nullptr,
                                    CREATE_NEW, 0, nullptr);
  ASSERT_NE(file, INVALID_HANDLE_VALUE);
  ::CloseHandle(file);
  const testsupport::RunResult empty = run_wide(post);
  EXPECT_EQ(empty.status, 1);
  EXPECT_TRUE(empty.out.ends_with("  HELOMAT: No LO line in ==> D:\\ZQ.CNF \a\n")) << empty.out;
}

TEST_F(Win32Test, FindFirstSeesOrdinaryFilesOnly) {
  testsupport::write_file(dir_.file("file.txt"), "x");
  testsupport::write_file(dir_.file("hidden.txt"), "x");
  testsupport::make_dir(dir_.file("sub"));
  const std::wstring hidden = std::wstring(root_.begin(), root_.end()) + L"\\hidden.txt";
  ASSERT_TRUE(::SetFileAttributesW(hidden.c_str(), FILE_ATTRIBUTE_HIDDEN));
  EXPECT_TRUE(platform::find_first("C:\\FILE.TXT"));
  EXPECT_FALSE(platform::find_first("C:\\HIDDEN.TXT"));
  EXPECT_FALSE(platform::find_first("C:\\SUB"));
  EXPECT_FALSE(platform::find_first("C:\\*.TXT"));
  EXPECT_FALSE(platform::find_first("C:\\NONE.TXT"));
}

TEST_F(Win32Test, RenameReplacesTheTargetAndSameFileNotices) {
  testsupport::write_file(dir_.file("user.idx"), "old");
  testsupport::write_file(dir_.file("user.ndx"), "new");
  {
    platform::File old_index(platform::open_file("C:\\USER.IDX", platform::Access::kRead));
    ASSERT_TRUE(old_index.is_open());
    EXPECT_TRUE(platform::same_file(old_index.fd(), "C:\\USER.IDX"));
    EXPECT_EQ(platform::link_file("C:\\USER.IDX", "C:\\USER.BAK"), 0);
    EXPECT_EQ(platform::link_file("C:\\USER.IDX", "C:\\USER.BAK"), -1);
    EXPECT_EQ(platform::last_error(), EEXIST);
    EXPECT_TRUE(platform::same_file(old_index.fd(), "C:\\USER.BAK"));
  }
  EXPECT_EQ(platform::rename_file("C:\\USER.NDX", "C:\\USER.IDX"), 0);
  EXPECT_EQ(testsupport::read_file(dir_.file("user.idx")), "new");
  EXPECT_EQ(testsupport::read_file(dir_.file("USER.BAK")), "old");
  EXPECT_FALSE(platform::find_first("C:\\USER.NDX"));
  platform::File backup(platform::open_file("C:\\USER.BAK", platform::Access::kRead));
  EXPECT_FALSE(platform::same_file(backup.fd(), "C:\\USER.IDX"));
}

// The index swap while another process has base.IDX open for a moment, as a
// node's lookup has: without POSIX rename semantics (wine) the rename waits
// for it to close, then replaces the file; base.IDX exists throughout.
TEST_F(Win32Test, RenameOverAFileOpenElsewhereWaitsForItsClose) {
  testsupport::write_file(dir_.file("USER.IDX"), "old");
  testsupport::write_file(dir_.file("USER.NDX"), "new");
  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  {
    testsupport::LockHolder holder(dir_.file("USER.IDX"), 100, 1, 1500);
    EXPECT_EQ(platform::rename_file("C:\\USER.NDX", "C:\\USER.IDX"), 0) << platform::error_text();
  }
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - start).count(), 8.0);
  EXPECT_EQ(testsupport::read_file(dir_.file("USER.IDX")), "new");
  EXPECT_FALSE(platform::find_first("C:\\USER.NDX"));
}

// A process that keeps base.IDX open through all the waits: with POSIX rename
// semantics the new index takes the name at once; without them (wine) the
// rename gives up after ten seconds and leaves both files as they were, so
// that the rebuild reports its failure and keeps the old index.
TEST_F(Win32Test, RenameOverAFileKeptOpenElsewhereReplacesItOrLeavesBothFiles) {
  testsupport::write_file(dir_.file("USER.IDX"), "old");
  testsupport::write_file(dir_.file("USER.NDX"), "new");
  using Clock = std::chrono::steady_clock;
  testsupport::LockHolder holder(dir_.file("USER.IDX"), 100, 1);
  const Clock::time_point start = Clock::now();
  const int renamed = platform::rename_file("C:\\USER.NDX", "C:\\USER.IDX");
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (renamed == 0) {
    EXPECT_EQ(testsupport::read_file(dir_.file("USER.IDX")), "new");
    EXPECT_FALSE(platform::find_first("C:\\USER.NDX"));
    EXPECT_LT(seconds, 2.0);
  } else {
    EXPECT_EQ(platform::error_text(), "Permission denied");
    EXPECT_EQ(testsupport::read_file(dir_.file("USER.IDX")), "old");
    EXPECT_EQ(testsupport::read_file(dir_.file("USER.NDX")), "new");
    EXPECT_GE(seconds, 9.5);
    EXPECT_LT(seconds, 14.0);
  }
}

TEST_F(Win32Test, RemovedNameIsFreeAtOnceWhileTheFileIsOpenElsewhere) {
  testsupport::write_file(dir_.file("USER.IDX"), "index");
  ASSERT_EQ(platform::link_file("C:\\USER.IDX", "C:\\USER.BAK"), 0);
  {
    // Another process keeps the file open, as a node that reads the index.
    testsupport::LockHolder holder(dir_.file("USER.IDX"), 100, 1);
    EXPECT_EQ(platform::remove_file("C:\\USER.BAK"), 0);
    EXPECT_FALSE(platform::find_first("C:\\USER.BAK"));
    // A new file of the removed name shares nothing with the old one.
    platform::File fresh(platform::create_truncate("C:\\USER.BAK"));
    ASSERT_TRUE(fresh.is_open()) << platform::error_text();
    EXPECT_EQ(testsupport::read_file(dir_.file("USER.IDX")), "index");
    EXPECT_EQ(platform::remove_file("C:\\USER.BAK"), 0);
  }
  EXPECT_EQ(platform::remove_file("C:\\USER.BAK"), -1);
  EXPECT_EQ(platform::error_text(), "No such file or directory");
}

TEST_F(Win32Test, LockHeldByAnotherProcessIsRefusedUntilReleased) {
  const std::string path = dir_.file("MESSAGE.CTL");
  testsupport::write_file(path, std::string(128, '\0'));
  platform::File file(platform::open_file(path, platform::Access::kReadWrite));
  ASSERT_TRUE(file.is_open());
  {
    testsupport::LockHolder holder(path, 1000000, 1);  // far past the end
    EXPECT_EQ(platform::lock_range(file.fd(), 0, kWholeFile), -1);
    EXPECT_EQ(platform::error_text(), "Permission denied");
    EXPECT_EQ(platform::lock_range(file.fd(), 0, 176), 0);
    EXPECT_EQ(platform::unlock_range(file.fd(), 0, 176), 0);
  }
  EXPECT_EQ(platform::lock_range(file.fd(), 0, kWholeFile), 0);
  // A second open in this process is refused as another process would be.
  platform::File other(platform::open_file(path, platform::Access::kReadWrite));
  EXPECT_EQ(platform::lock_range(other.fd(), 64, 6), -1);
  EXPECT_EQ(platform::unlock_range(file.fd(), 0, kWholeFile), 0);
  EXPECT_EQ(platform::unlock_range(file.fd(), 0, kWholeFile), 0);  // not locked: no failure
  EXPECT_EQ(platform::lock_range(other.fd(), 64, 6), 0);
  EXPECT_EQ(platform::lock_range(file.fd(), 0, 0), -1);
  EXPECT_EQ(platform::last_error(), EINVAL);
}

// The programs' help says what a path is on Windows, where a DOS path is a
// Windows path and a drive letter without DOSDRIVE_X is that drive, and names
// no Linux path, TZ or manual page.
TEST(Win32HelpTest, HelpTellsOfWindowsPaths) {
  struct Case {
    std::vector<std::string> words;
    std::string says;
  };
  const Case cases[] = {
      {{"helomat", "--help"},
       "\nOn Windows: ZQPATH names the board's home directory (a DOS path), DOSDRIVE_X\n"
       "the folder that stands for drive X: in DOS paths (else X: is that drive); the\n"
       "dates and times written are in Windows' time zone."},
      {{"msgctl", "--help"},
       "PATH is a Windows path, which is a DOS path too\n"
       "(D:\\MAIL\\PRIVATE\\MESSAGE.CTL); a drive X: is the folder DOSDRIVE_X names\n"
       "when that is set. The file is only read.\n"},
      {{"hkamutil", "--help"},
       "USER.IDX. BASE is a Windows path, which is a DOS path too (C:\\ZQ\\USER).\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv = c.words;
    argv[0] = testsupport::bin_path(argv[0]);
    const testsupport::RunResult help = testsupport::run(argv);
    EXPECT_EQ(help.status, 0) << c.words[0];
    EXPECT_NE(help.out.find(c.says), std::string::npos) << help.out;
    for (const char* linux_word : {"Linux", "/srv/", "TZ", "man helomat", "through DOSDRIVE_D"}) {
      EXPECT_EQ(help.out.find(linux_word), std::string::npos) << c.words[0] << ": " << linux_word;
    }
  }
}

TEST(Win32TimeTest, TicksRunAtAbout18PerSecondAndWaitsNeverEndEarly) {
  using Clock = std::chrono::steady_clock;
  const long t0 = platform::ticks();
  const Clock::time_point s0 = Clock::now();
  platform::sleep_ms(550);
  const double waited = std::chrono::duration<double>(Clock::now() - s0).count();
  EXPECT_GE(waited, 0.55);
  EXPECT_NEAR(static_cast<double>(platform::ticks() - t0), waited * platform::kTicksPerSecond, 1.0);
  for (int round = 0; round < 3; ++round) {
    const long target = platform::ticks() + 3;
    platform::sleep_until_tick(target);
    EXPECT_GE(platform::ticks(), target);
  }
  const platform::LocalTime now = platform::local_time_now();
  EXPECT_GE(now.year, 2000);
  EXPECT_TRUE(now.month >= 1 && now.month <= 12 && now.weekday >= 0 && now.weekday <= 6);
}

// A tick waited for once skipped pauses are real again takes its own time
// only, not also the time that was skipped, which the clock counts.
TEST(Win32TimeTest, ATickWaitedForAfterSkippedPausesTakesOnlyItsOwnTime) {
  using Clock = std::chrono::steady_clock;
  platform::skip_pauses(true);
  platform::sleep_seconds(5);
  platform::skip_pauses(false);
  const long target = platform::ticks() + 2;
  const Clock::time_point s0 = Clock::now();
  platform::sleep_until_tick(target);
  EXPECT_GE(platform::ticks(), target);
  EXPECT_LT(std::chrono::duration<double>(Clock::now() - s0).count(), 1.0);
}

}  // namespace
