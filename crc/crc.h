// The checksum registers: bit-serial CRC steps that shift one input byte
// through a register shared by the whole program.
//
//   CCITT_CRC_CALC    CRC-16, polynomial 0x1021, bits most significant first,
//                     register CRC_REG_HI. From 0, a message followed by two
//                     zero bytes leaves CRC-16/XMODEM in the register
//                     (width 16, poly 0x1021, init 0, no reflection, xorout 0;
//                     check "123456789" = 0x31C3).
//   CCITT_CRC32_CALC  CRC-32, reflected polynomial 0xEDB88320, bits least
//                     significant first, register CRC_REG_HI:CRC_REG_LO. From
//                     0, a message followed by four zero bytes leaves the
//                     reflected CRC-32 with init 0 and no final inversion
//                     (check "123456789" = 0x2DFD2D88, not the usual CRC-32).
//
// Both are the augmented form of the division: the register holds a message's
// checksum only once the message has been followed by as many zero bits as the
// register is wide. Callers set the register, put each byte into CRC_INPUT (its
// high byte is ignored) and call a step, then read the register. Neither step
// changes CRC_INPUT. The register set exists once: one checksum at a time.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>

extern std::uint16_t CRC_REG_HI;
extern std::uint16_t CRC_REG_LO;
extern std::uint16_t CRC_INPUT;

// One byte (the low byte of CRC_INPUT) through the 16-bit register CRC_REG_HI.
void CCITT_CRC_CALC();
// One byte through the 32-bit register CRC_REG_HI (bits 31-16) : CRC_REG_LO.
void CCITT_CRC32_CALC();

// ---------------------------------------------------------------- table-driven CRC-16
// The same CRC-16/XMODEM a byte at a time from a table of 256 remainders, for
// callers that hash often (the record manager's key hash). From 0 over a whole
// message it gives the value that CCITT_CRC_CALC leaves in CRC_REG_HI after the
// message and two zero bytes; it does not touch the register set.

namespace crc {

constexpr std::uint16_t kPoly16 = 0x1021;

// kCrc16Table[b]: the remainder of b followed by sixteen zero bits.
inline constexpr std::array<std::uint16_t, 256> kCrc16Table = [] {
  std::array<std::uint16_t, 256> table{};
  for (unsigned b = 0; b < 256; ++b) {
    unsigned reg = b << 8;
    for (int bit = 0; bit < 8; ++bit) {
      reg = (reg & 0x8000u) != 0 ? (reg << 1) ^ kPoly16 : reg << 1;
    }
    table[b] = static_cast<std::uint16_t>(reg & 0xFFFFu);
  }
  return table;
}();

// The CRC so far, continued over one more byte.
constexpr std::uint16_t crc16_update(std::uint16_t crc, std::uint8_t byte) {
  return static_cast<std::uint16_t>((crc << 8) ^ kCrc16Table[((crc >> 8) ^ byte) & 0xFFu]);
}

// The CRC-16/XMODEM of a whole message.
constexpr std::uint16_t crc16(std::span<const std::uint8_t> message) {
  std::uint16_t crc = 0;
  for (const std::uint8_t byte : message)
    crc = crc16_update(crc, byte);
  return crc;
}

}  // namespace crc
