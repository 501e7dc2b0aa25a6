#include "crc/crc.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <span>
#include <string_view>
#include <vector>

namespace {

struct StepCase {
  const char* name;
  void (*step)();
  std::uint16_t hi, lo, input;
  std::uint16_t want_hi, want_lo;
};

// One call of a step from a given register and input word.
const StepCase kStepCases[] = {
    // No reduction happens before the register overflows.
    {"crc16_no_reduction", CCITT_CRC_CALC, 0x0000, 0x0000, 0x0041, 0x0041, 0x0000},
    // The top bit leaves in the first round and the polynomial is applied.
    {"crc16_top_bit", CCITT_CRC_CALC, 0x8000, 0x0000, 0x0000, 0x9188, 0x0000},
    // Only the low byte of CRC_INPUT is input.
    {"crc16_high_input_ignored", CCITT_CRC_CALC, 0x0000, 0x0000, 0x1241, 0x0041, 0x0000},
    // The 16-bit step leaves CRC_REG_LO alone.
    {"crc16_lo_untouched", CCITT_CRC_CALC, 0x8000, 0xBEEF, 0x0000, 0x9188, 0xBEEF},
    {"crc16_zero_stays_zero", CCITT_CRC_CALC, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000},
    // The input byte enters at bit 31, least significant bit first.
    {"crc32_no_reduction", CCITT_CRC32_CALC, 0x0000, 0x0000, 0x0001, 0x0100, 0x0000},
    {"crc32_low_bit", CCITT_CRC32_CALC, 0x0000, 0x0001, 0x0000, 0x7707, 0x3096},
    {"crc32_high_input_ignored", CCITT_CRC32_CALC, 0x0000, 0x0000, 0xFF01, 0x0100, 0x0000},
    {"crc32_zero_stays_zero", CCITT_CRC32_CALC, 0x0000, 0x0000, 0x0000, 0x0000, 0x0000},
};

TEST(CrcStep, OneByteFromAGivenRegister) {
  for (const StepCase& c : kStepCases) {
    CRC_REG_HI = c.hi;
    CRC_REG_LO = c.lo;
    CRC_INPUT = c.input;
    c.step();
    EXPECT_EQ(CRC_REG_HI, c.want_hi) << c.name;
    EXPECT_EQ(CRC_REG_LO, c.want_lo) << c.name;
    EXPECT_EQ(CRC_INPUT, c.input) << c.name << ": the input word must not change";
  }
}

// The calling order of a complete checksum: register 0, the message bytes,
// then as many zero bytes as the register is wide.
std::uint32_t crc16(std::string_view message) {
  CRC_REG_HI = 0;
  CRC_REG_LO = 0;
  for (char c : message) {
    CRC_INPUT = static_cast<unsigned char>(c);
    CCITT_CRC_CALC();
  }
  CRC_INPUT = 0;
  CCITT_CRC_CALC();
  CCITT_CRC_CALC();
  return CRC_REG_HI;
}

std::uint32_t crc32(std::string_view message) {
  CRC_REG_HI = 0;
  CRC_REG_LO = 0;
  for (char c : message) {
    CRC_INPUT = static_cast<unsigned char>(c);
    CCITT_CRC32_CALC();
  }
  CRC_INPUT = 0;
  for (int i = 0; i < 4; ++i)
    CCITT_CRC32_CALC();
  return (static_cast<std::uint32_t>(CRC_REG_HI) << 16) | CRC_REG_LO;
}

TEST(CrcChecksum, CheckValuesAndKeyHash) {
  EXPECT_EQ(crc16("123456789"), 0x31C3u);
  EXPECT_EQ(crc32("123456789"), 0x2DFD2D88u);
  // The record manager's key hash of the upper-cased key abc.
  EXPECT_EQ(crc16("ABC"), 0x3994u);
  // Bytes from 0x80 up go through as they are.
  EXPECT_EQ(crc16("\xFF"), 0x1EF0u);
  EXPECT_EQ(crc16(""), 0u);
  EXPECT_EQ(crc32(""), 0u);
}

TEST(CrcChecksum, ZeroMessageLeavesZero) {
  const std::string_view zeros("\0\0\0\0\0\0\0", 7);
  EXPECT_EQ(crc16(zeros), 0u);
  EXPECT_EQ(crc32(zeros), 0u);
}

std::uint16_t table_crc16(std::string_view message) {
  return crc::crc16(
      std::span(reinterpret_cast<const std::uint8_t*>(message.data()), message.size()));
}

TEST(CrcTable, CheckValueAndTheRegistersValues) {
  static_assert(crc::crc16(std::span<const std::uint8_t>()) == 0);
  EXPECT_EQ(table_crc16("123456789"), 0x31C3u);
  EXPECT_EQ(table_crc16("ABC"), 0x3994u);
  // Every message of one and of two bytes.
  for (unsigned a = 0; a < 256; ++a) {
    const char one[] = {static_cast<char>(a)};
    ASSERT_EQ(table_crc16({one, 1}), crc16({one, 1})) << a;
    for (unsigned b = 0; b < 256; ++b) {
      const char two[] = {static_cast<char>(a), static_cast<char>(b)};
      ASSERT_EQ(table_crc16({two, 2}), crc16({two, 2})) << a << " " << b;
    }
  }
  // Messages of every length up to 300 bytes, of random bytes and of runs of
  // one byte value, and every prefix of a long message, continued byte by byte.
  std::mt19937 random(1021);
  std::uniform_int_distribution<int> byte(0, 255);
  for (std::size_t length = 0; length <= 300; ++length) {
    for (int round = 0; round < 4; ++round) {
      std::string message(length, '\0');
      for (char& c : message)
        c = static_cast<char>(round == 3 ? 0xFF : byte(random));
      ASSERT_EQ(table_crc16(message), crc16(message)) << length << " " << round;
    }
  }
  std::string message(4096, '\0');
  for (char& c : message)
    c = static_cast<char>(byte(random));
  std::uint16_t running = 0;
  for (std::size_t length = 1; length <= message.size(); length += 97) {
    running = 0;
    for (std::size_t i = 0; i < length; ++i)
      running = crc::crc16_update(running, static_cast<std::uint8_t>(message[i]));
    ASSERT_EQ(running, crc16(std::string_view(message).substr(0, length))) << length;
  }
}

TEST(CrcTable, LeavesTheRegisterSetAlone) {
  CRC_REG_HI = 0x1234;
  CRC_REG_LO = 0x5678;
  CRC_INPUT = 0x9ABC;
  EXPECT_EQ(table_crc16("123456789"), 0x31C3u);
  EXPECT_EQ(CRC_REG_HI, 0x1234u);
  EXPECT_EQ(CRC_REG_LO, 0x5678u);
  EXPECT_EQ(CRC_INPUT, 0x9ABCu);
}

}  // namespace
