// The far-memory string utilities: byte and zero-terminated string routines
// with which the record manager and the caller lookup move data into and out
// of the record manager's handles and buffers. On this flat-memory platform a
// far pointer is an ordinary pointer.
//
// Counts, positions and results are 16-bit signed values held in int. Strings
// are 8-bit bytes ended by a zero byte, and characters compare as 8-bit signed
// values (0x80 to 0xFF count as -128 to -1). No routine allocates, checks a
// pointer or knows the size of a destination:
//   REQUIRES: every destination is large enough for what the routine stores,
//   as stated per routine.
#pragma once

#include <cstdint>

// FARSTRUPR's rule for one character: a to z upper-cased, every other byte,
// 0x80 up included, as it is. Names and keys of the board match without
// regard to case by this rule alone.
constexpr char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Stores the low 8 bits of value into dst[0] .. dst[count - 1]; a count of 0 or
// less stores nothing.
void FARMEMSET(void* dst, int value, int count);
// Copies count bytes from src to dst, lowest address first; a count of 0 or
// less copies nothing. REQUIRES: the areas do not overlap with dst above src.
void FARMEMMOVE(void* dst, const void* src, int count);
// The number of bytes before the zero byte.
int FARSTRLEN(const char* s);
// Upper-cases a to z in place; every other byte, 0x80 up included, stays.
void FARSTRUPR(char* s);
// Copies src with its zero byte. REQUIRES: dst holds FARSTRLEN(src) + 1 bytes.
void FARSTRCPY(char* dst, const char* src);
// Copies at most count characters of src from position start (counted from 1)
// to dst, zero-terminated. REQUIRES: dst holds count + 1 bytes; start from 1
// to FARSTRLEN(src) + 1; count 0 or more.
void FARCOPY(char* dst, const char* src, int start, int count);
// Copies src to dst, never more than size - 1 characters, and always leaves
// dst zero-terminated within size bytes. REQUIRES: size 1 or more.
void FARCOPY_P(char* dst, const char* src, int size);
// 0 when equal; else a[i] - b[i] of the first differing bytes, taken signed.
int FARSTRCMP(const char* a, const char* b);
// Appends src with its zero byte at the end of dst.
// REQUIRES: dst holds FARSTRLEN(dst) + FARSTRLEN(src) + 1 bytes.
void FARSTRCAT(char* dst, const char* src);
// The decimal number at the start of s, read from at most its first 19
// characters: leading white space, an optional sign, digits; 0 without digits.
// A number that does not fit in 32 bits gives the nearest 32-bit value.
std::int32_t FARATOL(const char* s);
// Removes count characters from s in place from position pos (counted from 1);
// a range that reaches or passes the end, or a count of 0, cuts s at pos.
// REQUIRES: pos from 1 to FARSTRLEN(s) + 1; count 0 or more.
void FARDELETE(char* s, int pos, int count);
// As FARSTRCMP, but compares at most the first n positions.
int FARSTRNCMP(const char* a, const char* b, int n);
// The position, counted from 0, of the first occurrence of sub in s; -1 when
// it does not occur; 0 when sub is empty.
int FARPOS(const char* sub, const char* s);
