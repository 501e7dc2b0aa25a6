// HKAM, the keyed record manager: one database is a data file of fixed-length
// records (base.CTL) and a hashed index file beside it (base.IDX), worked on
// through a handle and one entry point, the dispatcher HKAM(operation, handle).
//
// File formats (docs/file-formats.md has them in full):
//   base.CTL  records of DAT_RECSIZE bytes; record n at byte n * DAT_RECSIZE.
//             Record 0 is all zero and never holds data. The first byte of
//             every record is its deleted flag.
//   base.IDX  6-byte slots, little-endian: HASH_DEL_FLG (1), HASH_RE_USED (1),
//             HASH_CODE (2), HASH_PTR (2). Slot 0 is the header, whose
//             HASH_CODE holds the count of records appended. Hash position k
//             lies in slot k + 1; the number of hash positions HASH_MAX is
//             (file length / 6) - 1, one of the primes 503, 2017, 4127, 8123,
//             16127, 32117. A key's hash is the CRC-16/XMODEM of its upper-cased
//             text; probing is double hashing (start hash mod HASH_MAX, step the
//             high byte of the hash, or 1).
//
// Two kinds of database exist: string-keyed (DAT_KEYTYPE 0) of 176-byte
// USER_RECORDs keyed by USER_NAME without regard to the case of a to z, and
// binary-keyed (DAT_KEYTYPE 1) of 16-byte USER_MSG_RECORDs keyed by
// USER_MSG_CALLER_NO (records.h has both layouts).
//
// Ownership: ALLOCATE_FCB makes a handle and its three record buffers;
// RELEASE_FCB frees them. The record manager keeps no list of handles; its
// working variables (file names, the staging record, the hashing state) exist
// once for all handles, so one operation runs at a time in a process, and a
// handle must not be used from two threads.
//
// Between processes: several processes may open one database at once. The
// files are opened deny-none. With RECORD_LOCKING set, every keyed operation
// holds two token locks for its whole run, data record 0 and the index header
// slot, which stand for the whole database; a lock refused by another holder is
// asked for again every 500 ms up to 20 times, and an operation that cannot
// hold its locks fails with HKAM_LOCK_FAILED without writing. Once it holds
// them, a keyed operation checks that base.IDX is still the file its handle
// has open (one look-up of the name, which also gives the index length) and
// opens it again when another process has rebuilt the index.
// Without RECORD_LOCKING nothing is locked: readers then may see another
// process's add half done, and two writers must not run at once.
//
// The handle type and the dispatcher share the name HKAM; where the function
// is in scope, the type is spelt `struct HKAM`.
//
// Calling order:
//   struct HKAM* h = ALLOCATE_FCB();     // REQUIRES: check for nullptr
//   h->DAT_RECSIZE = 176; h->DAT_KEYPOS = 1; h->DAT_KEYTYPE = 0;
//   copy the directory into HKAM_PATH and the base name into HKAM_FNAME;
//   HKAM(kHkamOpen, h)  or  HKAM(kHkamCreate, h);
//   set STRING_KEY (and BINARY_KEY, HASH_KEY, the record buffer) and call the
//   keyed operations; HKAM(kHkamClose, h); RELEASE_FCB(h);
//
// Result codes. 0 is success for every operation but the reads, which return
// the first byte of the record found (its deleted flag: 0 live). File-level
// refusals are 1 to 4 (1 also for an unknown operation code). Keyed operations
// return -1 for a closed handle, a key not found or a duplicate key, and the
// negative codes below for failures. The record manager prints nothing for
// any result; only a file that cannot be created or closed, and a rebuild of
// the index that failed, are reported on the screen (platform::direct_output),
// under the tag "HKAM".
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "platform/platform.h"

// Operation codes of the dispatcher.
inline constexpr int kHkamCreate = 0;     // create both files, then open them
inline constexpr int kHkamOpen = 1;       // open both files
inline constexpr int kHkamClose = 2;      // close both files
inline constexpr int kHkamAdd = 3;        // add, re-using a deleted record anywhere
inline constexpr int kHkamReadKey = 4;    // read by the hash of STRING_KEY
inline constexpr int kHkamReorg = 5;      // rebuild the index at its present size
inline constexpr int kHkamAddNoScan = 7;  // add without the whole-index scan
inline constexpr int kHkamReadHash = 9;   // read by HASH_KEY, matching BINARY_KEY
inline constexpr int kHkamDelete = 10;    // mark deleted (string-keyed only)
inline constexpr int kHkamUndelete = 11;  // mark live again (string-keyed only)

// Results of keyed operations beyond those the operations themselves define.
inline constexpr int kHkamNotFound = -1;    // closed handle, no such key, duplicate key
inline constexpr int kHkamIoFailed = -2;    // a read, write or seek failed after its retries
inline constexpr int kHkamLockFailed = -3;  // the token locks could not be held
inline constexpr int kHkamFull = -4;        // an add that has no record number or slot left
inline constexpr int kHkamDamaged = -5;     // the index is too short to hold a hash slot
inline constexpr int kHkamKeyChanged = -6;  // a rewrite would change a flag, key or hash code

// ---------------------------------------------------------------- index layout
// For programs that read the index file directly (a structure check, say):
// the slot, the index sizes, the slot count of an index and the key hash, as
// the record manager itself uses them.

// IDX_RECORD, 6 bytes little-endian:
//   offset size field
//        0    1 HASH_DEL_FLG   copy of the record's deleted flag
//        1    1 HASH_RE_USED   1: a dead slot, its record handed to another key
//        2    2 HASH_CODE      hash of the key; the record count in slot 0
//        4    2 HASH_PTR       record number; 0: never held an entry
// Slot states: empty (HASH_PTR 0), live (flags 0), deleted (HASH_DEL_FLG set),
// dead (both flags set).
struct IDX_RECORD {
  std::uint8_t HASH_DEL_FLG;
  std::uint8_t HASH_RE_USED;
  std::uint16_t HASH_CODE;
  std::uint16_t HASH_PTR;
};
inline constexpr std::size_t kIdxRecordSize = 6;

IDX_RECORD decode_slot(std::span<const std::uint8_t, kIdxRecordSize> bytes);
void encode_slot(const IDX_RECORD& slot, std::span<std::uint8_t, kIdxRecordSize> bytes);

// The index sizes (hash slots), ascending; a new index has the first.
inline constexpr std::array<std::uint16_t, 6> PRIME = {503, 2017, 4127, 8123, 16127, 32117};

// HASH_MAX of an index file of that length: (length / 6) - 1, an unsigned
// 32-bit division truncated to 16 bits.
std::uint16_t hash_max_for_length(long long index_length);

// The hash code of a key: the CRC-16/XMODEM of its text with a to z
// upper-cased, every other byte as it is.
std::uint16_t hkam_key_hash(std::string_view key);

// Sizes of the handle's text fields and buffers.
inline constexpr std::size_t kHkamKeySize = 80;      // STRING_KEY: 79 characters
inline constexpr std::size_t kHkamPathSize = 256;    // HKAM_PATH: 255 characters
inline constexpr std::size_t kHkamFnameSize = 16;    // HKAM_FNAME: 15 characters
inline constexpr std::size_t kHkamMaxRecsize = 256;  // the staging record's size

// The handle of one database. Every field is zero after ALLOCATE_FCB.
struct HKAM {
  int HKAM_STATUS;        // 0 files closed, 1 files open
  int RECORD_LOCKING;     // caller's switch: non-zero takes the token locks
  int DAT_HANDLE;         // descriptor of base.CTL
  std::uint32_t DATFPOS;  // byte position of the record last fetched or written
  int DAT_LOCK_ACTIVE;    // 1 while the data lock range below is recorded
  std::uint32_t DAT_LOCK_OFFSET;
  std::uint32_t DAT_LOCK_LGTH;
  int IDX_HANDLE;         // descriptor of base.IDX
  std::uint32_t IDXFPOS;  // byte position of the slot last read or written
  int IDX_LOCK_ACTIVE;
  std::uint32_t IDX_LOCK_OFFSET;
  std::uint32_t IDX_LOCK_LGTH;
  int DAT_RECSIZE;                  // record length; 176 or 16, at most kHkamMaxRecsize
  int DAT_KEYPOS;                   // key offset in a record: 1 (string) or 5 (binary)
  int DAT_KEYTYPE;                  // 0 string key, 1 binary key
  char STRING_KEY[kHkamKeySize];    // zero-terminated; upper-cased by hashing
  std::uint32_t BINARY_KEY;         // caller number
  std::uint16_t HASH_KEY;           // hash code for the read by hash code
  char HKAM_PATH[kHkamPathSize];    // directory of the files; may be empty
  char HKAM_FNAME[kHkamFnameSize];  // base name without extension
  std::uint8_t* USER_REC;           // owned, 176 bytes: a USER_RECORD image
  std::uint8_t* USER_MSG_REC;       // owned, 16 bytes: a USER_MSG_RECORD image
  std::uint8_t* IDX_REC;            // owned, 6 bytes: the slot last read or written
  // Kept by the record manager: the identity of the file IDX_HANDLE has open,
  // valid while IDX_ID_KNOWN is 1, so that the check that base.IDX still names
  // that file costs one look-up of the name per keyed operation.
  int IDX_ID_KNOWN;
  platform::FileId IDX_ID;
  // 1 while the files are open through HKAM_OPEN_READ_ONLY, so that an index
  // rebuilt meanwhile is opened again for reading only too.
  int READ_ONLY;
};

// A new handle with every field zero and its three buffers allocated (their
// contents zero too), or nullptr when memory ran out (nothing is then held).
HKAM* ALLOCATE_FCB();
// Frees the buffers and the handle; a null pointer is ignored. Does not close
// the files: close first.
void RELEASE_FCB(HKAM* handle);

// The dispatcher. Results per operation:
//   0 create  0 created and open; 1 created but not reopened; 2 handle already
//             open, a file exists or cannot be created or written, or the
//             names or the record size do not fit
//   1 open    0 open; 1 either file failed to open, or the names or the
//             record size do not fit; 3 handle already open
//   2 close   0 closed; 4 handle not open
//   3, 7 add  0 added; -1 closed handle or a live record holds the key;
//             kHkamIoFailed, kHkamLockFailed, kHkamFull, kHkamDamaged
//   4, 9 read the found record's first byte (0 live); -1 closed handle or no
//             match; kHkamIoFailed, kHkamLockFailed, kHkamDamaged
//   5 reorg   always 0 (a failed rebuild leaves base.IDX as it was and says so
//             on the screen)
//   10 delete 0 deleted; 1 found but banned, nothing changed; -1 closed handle,
//             binary-keyed database or no such record; kHkamIoFailed,
//             kHkamLockFailed, kHkamDamaged
//   11 undelete 0 found and live now; -1 as for delete; kHkamIoFailed,
//             kHkamLockFailed, kHkamDamaged
//   6, 8, below 0, above 11: 1, nothing done
// Every keyed operation also gives -1 when DAT_RECSIZE was changed since the
// open to a size outside 1 to kHkamMaxRecsize.
// REQUIRES: handle is a handle from ALLOCATE_FCB.
// The function deliberately shares the handle type's name; -Wshadow would call
// that hiding the type's constructor.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int HKAM(int operation, struct HKAM* handle);
#pragma GCC diagnostic pop

// ---------------------------------------------------------------- maintenance
// For a sysop's tool that looks at both files and then rebuilds or replaces
// the index, holding the token locks through both (hkamutil reorg and
// repair). No board program calls these, and the dispatcher's operations are
// as above.

// Takes both token locks as a keyed operation takes them, waiting as it waits,
// and opens base.IDX afresh when another process has replaced it. 0 holding
// both (nothing is locked when RECORD_LOCKING is 0); kHkamNotFound for a
// closed handle; kHkamLockFailed or kHkamIoFailed holding neither. While they
// are held the caller may read the files through DAT_HANDLE and IDX_HANDLE.
int hkam_lock(struct HKAM* handle);
// Releases the index lock, then the data lock.
void hkam_unlock(struct HKAM* handle);

// The reorganisation of operation 5 for a caller that holds the locks
// (hkam_lock), with a result instead of a screen report, at the present size,
// or at the next one when the record count is past three quarters of the
// slots (the expansion that the adds could not make): 0 rebuilt;
// kHkamNotFound closed handle; kHkamDamaged an index without a hash slot;
// kHkamIoFailed a read, base.NDX or the swap failed, with the cause in
// platform::last_error(). Unless it returns 0, base.IDX is as it was.
int hkam_reorganise(struct HKAM* handle);

// Puts `image`, a whole index, in place of base.IDX with the rebuild's swap:
// written to base.NDX, then an old base.BAK removed, base.IDX kept as
// base.BAK and base.NDX renamed over base.IDX. With no base.IDX at all, an
// existing base.BAK stays. Only HKAM_PATH and HKAM_FNAME are needed; an open
// handle's IDX_HANDLE then refers to the new file. 0, or kHkamIoFailed with
// the cause in platform::last_error(), base.IDX as it was and base.NDX
// removed. REQUIRES: the caller holds the data file's token lock, so that no
// keyed operation runs meanwhile.
int hkam_replace_index(struct HKAM* handle, std::span<const std::uint8_t> image);

// Puts the working variables that exist once for all handles (the file names,
// the staging record, the hashing state, the index length) back to their start
// values, so that a test or fuzzer running many databases in one process starts
// each alike. No operation relies on their values from an earlier one; handles
// are not touched.
void HKAM_RESET();

// ---------------------------------------------------------------- for tools
// Two operations beyond the dispatcher's, for a program that looks after a
// database (board programs use neither).

// Opens both files for reading only, shared: for a user who may read the
// files but not write them. Results as for operation 1 (0 open; 1 a file does
// not open for reading, or the names or the record size do not fit; 3 handle
// already open). The keyed reads work on such a handle, also after another
// process has rebuilt the index: the new base.IDX is opened for reading only
// as well. RECORD_LOCKING must stay 0 (the token locks are write locks, which
// a file opened for reading cannot take), and an operation that writes fails
// with kHkamIoFailed.
int HKAM_OPEN_READ_ONLY(struct HKAM* handle);

// Rewrites in place the record that a keyed read finds (flag 0 by key, 1 by
// hash code, as operations 4 and 9), holding both token locks from the search
// to the write when RECORD_LOCKING is set, so that no add, delete or undelete
// of another process comes in between. `change` gets the found live record
// (USER_REC or USER_MSG_REC, 176 or 16 bytes) and may alter any of its bytes
// but the deleted flag, the key (USER_NAME, or USER_MSG_CALLER_NO) and the
// hash code; the record is then written back, exactly its size, at DATFPOS.
// The index is not touched. Results:
//   0                 rewritten
//   -1                closed handle, or no record matches
//   1 to 255          the matching record is deleted (its first byte): nothing
//                     changed and `change` not called
//   kHkamKeyChanged   `change` altered the flag, key or hash code: nothing written
//   what `change` returned, when not 0: nothing written
//   kHkamIoFailed, kHkamLockFailed, kHkamDamaged
using HkamChange = int (*)(std::span<std::uint8_t> record, void* context);
int HKAM_REWRITE(struct HKAM* handle, int flag, HkamChange change, void* context);

// Owns a handle: closes it if open and releases it at the end of the scope.
struct HkamCloser {
  void operator()(struct HKAM* handle) const;
};
using HkamPtr = std::unique_ptr<struct HKAM, HkamCloser>;
inline HkamPtr make_hkam() {
  return HkamPtr(ALLOCATE_FCB());
}
