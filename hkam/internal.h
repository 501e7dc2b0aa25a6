// What the record manager's own files share and no client sees: the working
// variables that exist once for all handles, the I/O and lock wrappers, and
// the operations behind the dispatcher.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "hkam/hkam.h"

// The handle's slot buffer decoded, and encoded back.
inline IDX_RECORD handle_slot(const struct HKAM* h) {
  return decode_slot(std::span<const std::uint8_t, kIdxRecordSize>(h->IDX_REC, kIdxRecordSize));
}
inline void set_handle_slot(struct HKAM* h, const IDX_RECORD& slot) {
  encode_slot(slot, std::span<std::uint8_t, kIdxRecordSize>(h->IDX_REC, kIdxRecordSize));
}

// ---------------------------------------------------------------- working variables

// One set for all handles: operations never interleave within a process.
// HKAM_RESET (hash.cc) puts every one back to its start value; a new one
// belongs there too.
extern std::uint16_t HASH_MAX;                 // hash positions of the index being walked
extern std::uint16_t HASH_CRC;                 // hash code searched for or stored
extern std::uint16_t HASH_VALUE;               // current hash position
extern std::uint16_t HASH_FIRST;               // first position of the probe sequence
extern std::uint16_t DELTA_HASH;               // step of the probe sequence
extern std::uint16_t SEARCH;                   // 1 while a search goes on
extern std::uint8_t DAT_REC[kHkamMaxRecsize];  // staging record
// Length of base.IDX as the running keyed operation found it when it began.
extern long long IDX_LENGTH;

// Full names of the two files, as BUILD_FILENAMES last built them.
inline constexpr std::size_t kHkamFileNameSize = 288;
extern char DAT_FILE[kHkamFileNameSize];
extern char IDX_FILE[kHkamFileNameSize];

// ---------------------------------------------------------------- hashing

// The hash of STRING_KEY; upper-cases STRING_KEY in place.
std::uint16_t CRC_CALC(struct HKAM* handle);
// REQUIRES: HASH_CRC and HASH_MAX (non-zero) are set.
void START_HASH();
std::uint16_t DELTA_CALC();
// Advances HASH_VALUE; 0 once the sequence is back at its first position.
std::uint16_t NEXT_HASH();

// ---------------------------------------------------------------- I/O and locks

inline constexpr int kHkamRetryLimit = 20;  // failed attempts waited on
inline constexpr unsigned kHkamRetryWaitMs = 500;
inline constexpr const char* HKAM_TAG = "HKAM";

int READFILE(int fd, std::span<std::uint8_t> destination);
int WRITEFILE(int fd, std::span<const std::uint8_t> source);
// READFILE and WRITEFILE at a byte offset, with the same retries and results:
// the bytes go straight between the file and the caller's buffer in positioned
// transfers (one, unless the system moves fewer bytes), without a seek.
int READFILE_AT(int fd, std::uint32_t offset, std::span<std::uint8_t> destination);
int WRITEFILE_AT(int fd, std::uint32_t offset, std::span<const std::uint8_t> source);
int SEEKFILE(int fd, std::uint32_t offset, int origin);
// Creates or empties a work file (base.NDX, base.BAK), never through a
// symbolic link at its name: the descriptor, or -1 after the screen report. A
// refusal that may pass (a file held or read-only) is tried 32 times, one
// second apart; a missing directory, a lack of handles or a link at once.
int CREATEFILE(const char* name);
// Closes fd, reporting a failure on the screen; what platform::close returned.
int CLOSEFILE(int fd, const char* name);
void PRT_ERROR(const char* tag, const char* format, const char* argument);

// Record the range and lock it when RECORD_LOCKING is set. Return 0, or
// kHkamLockFailed when another holder kept the range through every retry.
int LOCK_DAT(struct HKAM* handle, std::uint32_t offset, std::uint32_t length);
int LOCK_IDX(struct HKAM* handle, std::uint32_t offset, std::uint32_t length);
// LOCK_DAT that closes the index (IDX_HANDLE -1) before it waits for a range
// held elsewhere, for begin_keyed_operation to open again once it is held.
int lock_data_for_operation(struct HKAM* handle, std::uint32_t offset, std::uint32_t length);
void UNLOCK_DAT(struct HKAM* handle);
void UNLOCK_IDX(struct HKAM* handle);

// Takes the two token locks (data record 0, then the index header slot) and
// makes sure IDX_HANDLE has base.IDX open, opening it again when another
// process replaced the file or the wait for the data lock closed it; sets
// IDX_LENGTH. Returns 0 holding both, or a negative result holding neither.
int begin_keyed_operation(struct HKAM* handle);
// Releases the index lock, then the data lock.
void end_keyed_operation(struct HKAM* handle);

// ---------------------------------------------------------------- whole transfers

// Used by the add, delete and undelete and the rebuild (transfer.cc).
// Moves exactly bytes.size() bytes at `offset`: 0, or kHkamIoFailed when the
// transfer failed after its retries or moved fewer bytes.
int read_exact_at(int fd, std::uint32_t offset, std::span<std::uint8_t> bytes);
int write_exact_at(int fd, std::uint32_t offset, std::span<const std::uint8_t> bytes);
// The index byte at which hash position `hash_value` has its slot: slot
// hash_value + 1, after the header slot.
inline std::uint32_t slot_position(std::uint16_t hash_value) {
  return (static_cast<std::uint32_t>(hash_value) + 1) * kIdxRecordSize;
}
// The slot at index byte `position` into, or from, IDX_REC; sets IDXFPOS.
int read_handle_slot(struct HKAM* handle, std::uint32_t position);
int write_handle_slot(struct HKAM* handle, std::uint32_t position, const IDX_RECORD& slot);
// True when record `number` is not 0 and lies wholly inside a data file of
// `data_length` bytes.
bool record_in_file(const struct HKAM* handle, std::uint16_t number, long long data_length);
// Sets HASH_MAX from the length of the open index: 0, kHkamIoFailed, or
// kHkamDamaged for an index that holds no hash slot.
int index_hash_max(struct HKAM* handle);
// The same from IDX_LENGTH, the length the running keyed operation found when
// it began, without asking the system again: 0 or kHkamDamaged.
int operation_hash_max();

// ---------------------------------------------------------------- operations

// True when DAT_RECSIZE is 1 to kHkamMaxRecsize, a size the staging record
// holds.
bool record_size_fits(const struct HKAM* handle);
// Opens `name`, the handle's base.IDX, with the access its files were opened
// with: reading and writing, shared; reading only after HKAM_OPEN_READ_ONLY.
int open_index_file(const struct HKAM* handle, const char* name);
// Fills DAT_FILE and IDX_FILE from HKAM_PATH and HKAM_FNAME. Returns 0, or -1
// (both names left empty) when a field has no terminator or the names do not fit.
int BUILD_FILENAMES(struct HKAM* handle);
int OPEN_FILES(struct HKAM* handle);
// Keeps a pair just opened (IDX first, then DAT) in the handle and marks it
// open, for reading only when `read_only`: 0. A half-open pair is closed
// instead: 1, both descriptors left -1.
int keep_open_pair(struct HKAM* handle, int idx, int dat, bool read_only);
int O_MODE(int mode);
int HKAM_CREATE(struct HKAM* handle);
int HKAM_OPEN(struct HKAM* handle);
int HKAM_CLOSE(struct HKAM* handle);

// True when the name stored in `width` bytes, up to its zero byte (all of
// them when it has none) and with a to z upper-cased, equals `key`, which is
// upper-cased already. Reads no more than `width` bytes of the name and at
// most one byte of the key beyond them.
bool stored_name_matches(const std::uint8_t* stored, std::size_t width, const char* key);
int FETCH_DAT_REC(struct HKAM* handle);
int MOV_TEST(struct HKAM* handle, std::uint8_t* record);
int HKAM_READ(struct HKAM* handle, int flag);
// The read's search, with the token locks held (flag 0 by key, 1 by hash
// code): the found record's first byte with the record in USER_REC or
// USER_MSG_REC and its position in DATFPOS, -1 for no match, or a failure code.
int search_keyed(struct HKAM* handle, int flag);

int HKAM_ADD(struct HKAM* handle, int NO_DEL_SCAN);
std::uint32_t SRCH_DEL(struct HKAM* handle);
int HKAM_DELETE(struct HKAM* handle);
int HKAM_UNDELETE(struct HKAM* handle);

void RE_ORG(struct HKAM* handle);
void IDX_EXPAND(struct HKAM* handle);
int BACKUP_IDX(struct HKAM* handle);
int FEXIST(const char* name);
