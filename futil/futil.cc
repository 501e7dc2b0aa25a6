// The far-memory string utilities: plain byte loops from index 0 upwards, with
// no allocation and no library calls.
//
// Arguments outside a routine's stated preconditions never make it touch
// memory it was not asked to: a negative count or size, or a position outside
// the string, makes FARCOPY and FARCOPY_P store an empty string (when they
// have room for one) and FARDELETE leave the string as it is.
#include "futil/futil.h"

#include <cstdint>
#include <limits>

namespace {

// Characters compare as 8-bit signed values: 0x80 to 0xFF are -128 to -1.
int signed_byte(char c) {
  return static_cast<signed char>(c);
}

bool is_white_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// FARATOL's work area: the first 19 characters of its argument and a zero.
constexpr int kAtolWorkSize = 20;

}  // namespace

void FARMEMSET(void* dst, int value, int count) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto byte = static_cast<unsigned char>(value & 0xFF);
  for (int i = 0; i < count; ++i)
    d[i] = byte;
}

void FARMEMMOVE(void* dst, const void* src, int count) {
  auto* d = static_cast<unsigned char*>(dst);
  const auto* s = static_cast<const unsigned char*>(src);
  for (int i = 0; i < count; ++i)
    d[i] = s[i];
}

int FARSTRLEN(const char* s) {
  int i = 0;
  while (s[i] != '\0')
    ++i;
  return i;
}

void FARSTRUPR(char* s) {
  for (int i = 0; s[i] != '\0'; ++i)
    s[i] = ascii_upper(s[i]);
}

void FARSTRCPY(char* dst, const char* src) {
  int i = 0;
  do {
    dst[i] = src[i];
  } while (src[i++] != '\0');
}

void FARCOPY(char* dst, const char* src, int start, int count) {
  if (count < 0 || start < 1) {
    if (count >= 0) dst[0] = '\0';
    return;
  }
  // A start beyond the terminator would read past the string: copy nothing.
  for (int i = 0; i < start - 1; ++i) {
    if (src[i] == '\0') {
      dst[0] = '\0';
      return;
    }
  }
  for (int i = 0; i < count; ++i) {
    dst[i] = src[start - 1 + i];
    if (dst[i] == '\0') return;
  }
  dst[count] = '\0';
}

void FARCOPY_P(char* dst, const char* src, int size) {
  if (size < 1) return;
  for (int i = 0; i < size - 1; ++i) {
    dst[i] = src[i];
    if (dst[i] == '\0') return;
  }
  dst[size - 1] = '\0';
}

int FARSTRCMP(const char* a, const char* b) {
  for (int i = 0;; ++i) {
    if (a[i] != b[i]) return signed_byte(a[i]) - signed_byte(b[i]);
    if (a[i] == '\0') return 0;
  }
}

void FARSTRCAT(char* dst, const char* src) {
  FARSTRCPY(dst + FARSTRLEN(dst), src);
}

std::int32_t FARATOL(const char* s) {
  char work[kAtolWorkSize];
  FARCOPY_P(work, s, kAtolWorkSize);

  int i = 0;
  while (is_white_space(work[i]))
    ++i;
  bool negative = false;
  if (work[i] == '-' || work[i] == '+') negative = work[i++] == '-';

  // A number beyond the 32-bit range saturates: the magnitude is held at the
  // range's limit, so no count of digits can overflow it.
  const std::int64_t limit = negative ? -std::int64_t{std::numeric_limits<std::int32_t>::min()}
                                      : std::numeric_limits<std::int32_t>::max();
  std::int64_t magnitude = 0;
  for (; work[i] >= '0' && work[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (work[i] - '0');
    if (magnitude > limit) magnitude = limit;
  }
  return static_cast<std::int32_t>(negative ? -magnitude : magnitude);
}

void FARDELETE(char* s, int pos, int count) {
  const int length = FARSTRLEN(s);
  if (length == 0 || pos < 1 || pos > length + 1 || count < 0) return;
  s[pos - 1] = '\0';
  // Compared as what is left after pos, so that a count as large as int holds
  // cannot overflow the sum.
  if (count < length - (pos - 1)) FARSTRCPY(s + pos - 1, s + pos - 1 + count);
}

int FARSTRNCMP(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    if (a[i] != b[i]) return signed_byte(a[i]) - signed_byte(b[i]);
    if (a[i] == '\0') return 0;
  }
  return 0;
}

int FARPOS(const char* sub, const char* s) {
  const int m = FARSTRLEN(sub);
  if (m == 0) return 0;
  const int k = FARSTRLEN(s) - m + 1;
  for (int i = 0; i < k; ++i) {
    if (FARSTRNCMP(sub, s + i, m) == 0) return i;
  }
  return -1;
}
