// DOS text streams on real files: what read_line and get_char see of the
// bytes on disk, and what a text write leaves there.

#include <fcntl.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "gtest/gtest.h"
#include "platform/fault.h"
#include "platform/platform.h"
#include "testsupport/testsupport.h"

namespace {

// Drains the reader and closes it. Lines keep their LF, and a line too long for the buffer comes
// back as several entries.
std::vector<std::string> read_lines(platform::TextReader& reader) {
  std::vector<std::string> lines;
  // One byte goes to the terminator, so a call returns at most 99 characters. A line of 99 and its
  // LF therefore takes two calls, the second giving "\n" alone.
  char line[100];
  // The count, not the terminator, sets each string's length, so zero bytes inside a line survive.
  // A count of 0 means the end, since even an empty line yields its LF.
  while (const std::size_t n = reader.read_line(line))
    lines.emplace_back(line, n);
  // Must come before close(), which clears the failure flag.
  EXPECT_FALSE(reader.failed());
  reader.close();
  return lines;
}

std::vector<std::string> read_lines(const std::string& path) {
  platform::TextReader reader;
  // The marker matches no case's lines, so a failed open shows up as a mismatch.
  if (reader.open(path) != 0) return {"(cannot open)"};
  return read_lines(reader);
}

TEST(TextReaderTest, ReadsAsDosTextMode) {
  const std::string x99(99, 'x');
  // 64 lines of 64 bytes fill the reader's 4096-byte buffer exactly.
  const std::string row = std::string(63, 'p') + "\n";
  std::string block;
  for (int i = 0; i < 64; ++i)
    block += row;
  const std::vector<std::string> rows(64, row);
  // Takes the list by value, so rows stays unchanged for the next case that uses it.
  auto then = [](std::vector<std::string> lines, const std::string& last) {
    lines.push_back(last);
    return lines;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::vector<std::string> lines;
  };
  // In the buffer-end case, 4095 bytes of block plus the CR make 4096, so the LF opens the second
  // fill. The CR must be dropped without its LF in sight.
  const Case cases[] = {
      {"CR LF line ends", "LO C:\\LOGS\r\nNEXT\r\n", {"LO C:\\LOGS\n", "NEXT\n"}},
      {"lone CR dropped", "A\rB\r\r\nC", {"AB\n", "C"}},
      {"Ctrl-Z ends the file", "ONE\nTW\x1aO\nTHREE\n", {"ONE\n", "TW"}},
      {"Ctrl-Z first", "\x1aHIDDEN\n", {}},
      {"empty file", "", {}},
      {"last line without LF", "A\nLAST", {"A\n", "LAST"}},
      {"long line in pieces", x99 + x99 + "yz\n", {x99, x99, "yz\n"}},
      {"exactly 99 with LF", x99 + "\nB\n", {x99, "\n", "B\n"}},
      {"CR LF across a buffer end", block.substr(0, 4095) + "\r\nQ\r\n", then(rows, "Q\n")},
      {"Ctrl-Z in a later buffer", block + "END\x1a" + "AFTER\n", then(rows, "END")},
      {"bytes from 0x80 kept", "\xe9t\xe9\n", {"\xe9t\xe9\n"}},
      {"zero bytes kept and counted",
       std::string("A\0B\n\0\nC", 7),
       {std::string("A\0B\n", 4), std::string("\0\n", 2), "C"}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    testsupport::TempDir dir;
    testsupport::write_file(dir.file("in.txt"), k.bytes);
    const std::vector<std::string> got = read_lines(dir.file("IN.TXT"));
    EXPECT_EQ(got, k.lines);

    // The same text from an open descriptor past a prefix, and from memory.
    testsupport::write_file(dir.file("prefixed.txt"), "SKIP" + k.bytes);
    platform::File file(platform::open_file(dir.file("PREFIXED.TXT"), platform::Access::kRead));
    // The reader starts at the descriptor's current position, so "SKIP" must not appear in the
    // lines.
    ASSERT_EQ(platform::seek(file.fd(), 4, platform::Origin::kStart), 4);
    platform::TextReader from_descriptor;
    ASSERT_EQ(from_descriptor.open_descriptor(std::move(file)), 0);
    EXPECT_EQ(read_lines(from_descriptor), k.lines) << "from a descriptor";
    platform::TextReader from_bytes;
    // The reader keeps only a view, so k.bytes has to outlive the reading.
    from_bytes.open_bytes(
        std::span(reinterpret_cast<const std::uint8_t*>(k.bytes.data()), k.bytes.size()));
    EXPECT_TRUE(from_bytes.is_open());
    EXPECT_EQ(read_lines(from_bytes), k.lines) << "from bytes";
    EXPECT_FALSE(from_bytes.is_open());
  }
}

TEST(TextReaderTest, BytesAreReadWithoutFileCalls) {
  const std::string text = "A\r\nB\x1a";
  // Reads from memory never consult the fault plan. One that did would fail and set failed(),
  // which read_lines checks.
  platform::fault::arm(platform::fault::Call::kRead, 1, platform::fault::Action::kFail, EIO, true);
  platform::TextReader reader;
  reader.open_bytes(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
  EXPECT_EQ(read_lines(reader), (std::vector<std::string>{"A\n", "B"}));
  // The plan outlives the reader, so it is cleared here to keep it out of later tests.
  platform::fault::disarm_all();
}

TEST(TextReaderTest, GetCharGivesBytesThenEnd) {
  testsupport::TempDir dir;
  testsupport::write_file(dir.file("w.bbs"), "J\r\n\xff\x1aX");
  platform::TextReader reader;
  ASSERT_EQ(reader.open(dir.file("W.BBS")), 0);
  EXPECT_EQ(reader.get_char(), 'J');
  EXPECT_EQ(reader.get_char(), '\n');
  // Bytes come back unsigned, so 0xff is 255 and cannot be mistaken for the -1 of the end.
  EXPECT_EQ(reader.get_char(), 0xff);
  EXPECT_EQ(reader.get_char(), -1);
  // The end is remembered: a further call neither reads again nor reaches the X after Ctrl-Z.
  EXPECT_EQ(reader.get_char(), -1);
  EXPECT_FALSE(reader.failed());
  EXPECT_EQ(reader.close(), 0);
  EXPECT_EQ(reader.open(dir.file("NONE.BBS")), -1);
  EXPECT_EQ(platform::error_text(), "No such file or directory");
}

TEST(TextReaderTest, DirectoryIsNoTextFile) {
  testsupport::TempDir dir;
  testsupport::make_dir(dir.file("sub"));
  platform::TextReader reader;
  EXPECT_EQ(reader.open(dir.file("SUB")), -1);
  EXPECT_EQ(platform::last_error(), EISDIR);
  EXPECT_FALSE(reader.is_open());
  platform::File directory(::open(dir.file("sub").c_str(), O_RDONLY | O_DIRECTORY));
  ASSERT_TRUE(directory.is_open());
  // The reader takes ownership even when it refuses, and closes the descriptor itself.
  EXPECT_EQ(reader.open_descriptor(std::move(directory)), -1);
  EXPECT_EQ(platform::last_error(), EISDIR);
  EXPECT_FALSE(reader.is_open());
}

TEST(TextWriterTest, LineFeedsBecomeCrLf) {
  testsupport::TempDir dir;
  platform::TextWriter writer;
  ASSERT_EQ(writer.create(dir.file("OUT.MSG")), 0);
  std::string text;
  std::string expected;
  // Enough lines that a CR LF pair meets the end of the 4096-byte buffer.
  for (int i = 0; i < 3000; ++i) {
    text += "ab\n";
    expected += "ab\r\n";
  }
  EXPECT_EQ(writer.write(text), 0);
  EXPECT_EQ(writer.write("no line end"), 0);
  // The last partial buffer reaches the disk only here, so the file is compared after the close.
  EXPECT_EQ(writer.close(), 0);
  EXPECT_EQ(testsupport::read_file(dir.file("OUT.MSG")), expected + "no line end");
}

}  // namespace
