// The checksum registers and their two bit-serial steps.
//
// CCITT_CRC_CALC, run from 0 over a message and two zero bytes:
//   width    16
//   poly     0x1021 (x^16 + x^12 + x^5 + 1)
//   init     0x0000
//   refin    false    refout  false
//   xorout   0x0000
//   check    0x31C3   ("123456789"; the parameters known as CRC-16/XMODEM)
//
// CCITT_CRC32_CALC, run from 0 over a message and four zero bytes:
//   width    32
//   poly     0x04C11DB7, applied reflected as 0xEDB88320
//   init     0x00000000
//   refin    true     refout  true
//   xorout   0x00000000
//   check    0x2DFD2D88 ("123456789"; not the usual CRC-32, which starts from
//                        all ones and inverts the result)
//
// Both steps are the augmented division: each input bit enters the register at
// one end, and the polynomial is applied when a one bit leaves at the other.
// Eight rounds per byte, no table.
#include "crc/crc.h"

#include <cstdint>

std::uint16_t CRC_REG_HI = 0;
std::uint16_t CRC_REG_LO = 0;
std::uint16_t CRC_INPUT = 0;

namespace {

constexpr std::uint32_t kPoly32Reflected = 0xEDB88320;

}  // namespace

void CCITT_CRC_CALC() {
  const unsigned byte = CRC_INPUT & 0xFFu;
  unsigned reg = CRC_REG_HI;
  for (int bit = 7; bit >= 0; --bit) {
    const bool out = (reg & 0x8000u) != 0;
    reg = ((reg << 1) | ((byte >> bit) & 1u)) & 0xFFFFu;
    if (out) reg ^= crc::kPoly16;
  }
  CRC_REG_HI = static_cast<std::uint16_t>(reg);
}

void CCITT_CRC32_CALC() {
  const std::uint32_t byte = CRC_INPUT & 0xFFu;
  std::uint32_t reg = (static_cast<std::uint32_t>(CRC_REG_HI) << 16) | CRC_REG_LO;
  for (int bit = 0; bit < 8; ++bit) {
    const bool out = (reg & 1u) != 0;
    reg = (reg >> 1) | (((byte >> bit) & 1u) << 31);
    if (out) reg ^= kPoly32Reflected;
  }
  CRC_REG_HI = static_cast<std::uint16_t>(reg >> 16);
  CRC_REG_LO = static_cast<std::uint16_t>(reg & 0xFFFFu);
}
