// The index rebuild: reorganisation at the present size (operation 5) and
// expansion to the next size of PRIME (called by the add). A rebuild reads the
// old index whole, places every live and deleted entry afresh by its own
// HASH_CODE into a new index built in memory (dead and empty slots are
// dropped, the header slot is copied), writes it completely to base.NDX and
// only then swaps it in.
//
// The swap keeps base.IDX in place at every instant, so a process stopped at
// any point leaves a database that opens and finds every entry:
//   1. remove an old base.BAK;
//   2. link base.IDX to base.BAK (a copy where the file system has no links);
//   3. rename base.NDX over base.IDX, which replaces it in one step.
// A rebuild that fails before step 3 leaves base.IDX as it was, removes the
// partial base.NDX and says so on the screen. The sysop's tool takes the same
// steps through hkam_reorganise() and hkam_replace_index(), which give a
// result instead of the screen report.

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "hkam/internal.h"
#include "platform/platform.h"

namespace {

struct IndexNames {
  std::string idx;  // the current index
  std::string ndx;  // the new index while it is built
  std::string bak;  // the previous index
  std::string dat;  // the data file
};

// Whether failures are reported on the screen (operation 5 and the expansion)
// or only given back as a result (the sysop's tool, which words its own).
enum class Reports { kScreen, kNone };

// The three names beside the handle's data file, spelt as the open spells
// them; nothing when the handle's path and name do not make a file name.
std::optional<IndexNames> index_names(struct HKAM* h) {
  if (BUILD_FILENAMES(h) != 0) return std::nullopt;
  std::string base(IDX_FILE);
  base.resize(base.size() - 4);  // without ".IDX"
  return IndexNames{base + ".IDX", base + ".NDX", base + ".BAK", std::string(DAT_FILE)};
}

void report_failure(const char* index_name) {
  PRT_ERROR(HKAM_TAG, "Unable to rebuild: %s", index_name);
}

// The files of a swap (the work files and the handle's own base.IDX): made
// and closed through the reporting wrappers for the record manager's own
// operations, straight for the tool. Neither follows a symbolic link at a
// work file's name.
int create_work_file(const std::string& name, Reports reports) {
  return reports == Reports::kScreen ? CREATEFILE(name.c_str())
                                     : platform::create_truncate_no_link(name);
}
int close_work_file(int fd, const std::string& name, Reports reports) {
  return reports == Reports::kScreen ? CLOSEFILE(fd, name.c_str()) : platform::close(fd);
}

// Removes a file without disturbing the error that a report is about to show.
void remove_quietly(const std::string& name) {
  const int error = platform::last_error();
  platform::remove_file(name);
  platform::set_last_error(error);
}

std::span<const std::uint8_t, kIdxRecordSize> slot_at(std::span<const std::uint8_t> index,
                                                      std::uint32_t slot) {
  return std::span<const std::uint8_t, kIdxRecordSize>(index.data() + slot * kIdxRecordSize,
                                                       kIdxRecordSize);
}

// Places the entries of `old_index` (old_max hash slots) into `new_index`
// (new_max hash slots, all zero). False when an entry finds no empty slot,
// which only an index that is not of a prime size can cause.
bool place_entries(std::span<const std::uint8_t> old_index, std::uint16_t old_max,
                   std::uint16_t new_max, std::vector<std::uint8_t>& new_index) {
  std::copy_n(old_index.begin(), kIdxRecordSize, new_index.begin());
  HASH_MAX = new_max;
  for (std::uint32_t i = 1; i <= old_max; ++i) {
    const std::span<const std::uint8_t, kIdxRecordSize> bytes = slot_at(old_index, i);
    const IDX_RECORD entry = decode_slot(bytes);
    if (entry.HASH_PTR == 0 || entry.HASH_RE_USED != 0) continue;
    HASH_CRC = entry.HASH_CODE;
    HASH_VALUE = static_cast<std::uint16_t>(HASH_CRC % HASH_MAX);
    auto occupied = [&] { return decode_slot(slot_at(new_index, HASH_VALUE + 1u)).HASH_PTR != 0; };
    if (occupied()) {
      DELTA_HASH = DELTA_CALC();
      HASH_FIRST = HASH_VALUE;
      do {
        if (NEXT_HASH() == 0) return false;
      } while (occupied());
    }
    std::copy(bytes.begin(), bytes.end(),
              new_index.begin() + (HASH_VALUE + 1) * static_cast<std::ptrdiff_t>(kIdxRecordSize));
  }
  return true;
}

// Writes the whole new index to base.NDX. 0, or -1 (reported by CREATEFILE or
// CLOSEFILE where they failed).
int write_new_index(const IndexNames& names, std::span<const std::uint8_t> image, Reports reports) {
  const int fd = create_work_file(names.ndx, reports);
  if (fd < 0) return -1;
  // Every node opens the new index as it opened the old one, whoever rebuilt
  // it under whatever umask: it gets the old index's permission bits, owner
  // and group as far as this process may give them, and with no old index the
  // data file's. Where neither can be given it keeps what its creation gave.
  if (platform::copy_access(names.idx, fd) != 0) platform::copy_access(names.dat, fd);
  const int written = write_exact_at(fd, 0, image);
  if (written != 0) {
    const int error = platform::last_error();
    close_work_file(fd, names.ndx, reports);
    platform::set_last_error(error);
    return -1;
  }
  return close_work_file(fd, names.ndx, reports) == 0 ? 0 : -1;
}

// Copies a file for a backup where no hard link can be made. 0 or -1.
int copy_file(const std::string& from, const std::string& to, Reports reports) {
  platform::File source(platform::open_file(from, platform::Access::kRead));
  if (!source.is_open()) return -1;
  const int target = create_work_file(to, reports);
  if (target < 0) return -1;
  std::array<std::uint8_t, 4096> buffer{};
  std::uint32_t at = 0;
  int result = 0;
  for (;;) {
    const int got = READFILE(source.fd(), buffer);
    if (got <= 0) {
      if (got < 0) result = -1;
      break;
    }
    if (write_exact_at(target, at, std::span(buffer.data(), static_cast<std::size_t>(got))) != 0) {
      result = -1;
      break;
    }
    at += static_cast<std::uint32_t>(got);
  }
  if (close_work_file(target, to, reports) != 0) result = -1;
  if (result != 0) remove_quietly(to);
  return result;
}

// The swap of BACKUP_IDX: an old base.BAK removed, base.IDX kept as base.BAK,
// base.NDX renamed over base.IDX. 0 or -1.
int swap_in(const IndexNames& names, Reports reports) {
  if (FEXIST(names.bak.c_str()) != 0) platform::remove_file(names.bak);
  if (platform::link_file(names.idx, names.bak) != 0 &&
      copy_file(names.idx, names.bak, reports) != 0) {
    return -1;
  }
  return platform::rename_file(names.ndx, names.idx) == 0 ? 0 : -1;
}

// Writes the new index to base.NDX and swaps it in; with no base.IDX at all
// there is nothing to keep, and an existing base.BAK stays. 0, or -1 with
// base.IDX as it was and base.NDX removed.
int install(const IndexNames& names, std::span<const std::uint8_t> image, Reports reports) {
  if (write_new_index(names, image, reports) != 0) {
    remove_quietly(names.ndx);
    return -1;
  }
  const bool swapped = FEXIST(names.idx.c_str()) != 0
                           ? swap_in(names, reports) == 0
                           : platform::rename_file(names.ndx, names.idx) == 0;
  if (!swapped) {
    remove_quietly(names.ndx);
    return -1;
  }
  return 0;
}

// Closes the handle's own descriptor on base.IDX before a swap: a file system
// that renames only over files nobody has open (Windows without POSIX rename
// semantics) would refuse the swap otherwise. The data-file token lock, which
// every keyed operation takes first, stays held. A close that fails has still
// let the descriptor go, so the swap goes on. Returns whether the index token
// lock was held, for reopen_index.
bool release_index(struct HKAM* h, const IndexNames& names, Reports reports) {
  const bool was_locked = h->IDX_LOCK_ACTIVE != 0;
  if (h->IDX_HANDLE >= 0) close_work_file(h->IDX_HANDLE, names.idx, reports);
  h->IDX_HANDLE = -1;
  h->IDX_ID_KNOWN = 0;
  h->IDX_LOCK_ACTIVE = 0;
  return was_locked;
}

// Opens base.IDX (the new index, or the old one after a swap that failed)
// into IDX_HANDLE. The index token lock that the operation held went with the
// closed descriptor, so it is taken again on the new one: the operation keeps
// its locks until its end. Without a descriptor the next keyed operation finds
// that the handle names no index and opens the file again.
void reopen_index(struct HKAM* h, const IndexNames& names, bool was_locked) {
  h->IDX_HANDLE = open_index_file(h, names.idx.c_str());
  if (was_locked && h->IDX_HANDLE >= 0) LOCK_IDX(h, 0, kIdxRecordSize);
}

// Rebuilds the open index at `new_max` hash slots. The caller holds the
// locks. 0, kHkamDamaged for an index without a hash slot, or kHkamIoFailed.
int rebuild(struct HKAM* h, std::uint16_t new_max, Reports reports) {
  const bool screen = reports == Reports::kScreen;
  const std::optional<IndexNames> named = index_names(h);
  if (!named) {
    if (screen) report_failure(IDX_FILE);
    return kHkamIoFailed;
  }
  const IndexNames& names = *named;
  const long long length = platform::length(h->IDX_HANDLE);
  const std::uint16_t old_max = length < 0 ? 0 : hash_max_for_length(length);
  if (old_max == 0) {
    if (screen) report_failure(names.idx.c_str());
    return length < 0 ? kHkamIoFailed : kHkamDamaged;
  }
  std::vector<std::uint8_t> old_index((old_max + 1u) * kIdxRecordSize);
  std::vector<std::uint8_t> new_index((new_max + 1u) * kIdxRecordSize);
  if (read_exact_at(h->IDX_HANDLE, 0, old_index) != 0 ||
      !place_entries(old_index, old_max, new_max, new_index)) {
    if (screen) report_failure(names.idx.c_str());
    return kHkamIoFailed;
  }
  const bool was_locked = release_index(h, names, reports);
  const int installed = install(names, new_index, reports);
  const int error = platform::last_error();
  reopen_index(h, names, was_locked);
  if (installed != 0) {
    platform::set_last_error(error);
    if (screen) report_failure(names.idx.c_str());
    return kHkamIoFailed;
  }
  return 0;
}

}  // namespace

int FEXIST(const char* name) {
  return platform::find_first(name) ? 1 : 0;
}

int BACKUP_IDX(struct HKAM* h) {
  const std::optional<IndexNames> named = index_names(h);
  if (!named) return -1;
  return swap_in(*named, Reports::kScreen);
}

void RE_ORG(struct HKAM* h) {
  if (h->HKAM_STATUS == 0) return;
  // Both token locks, as every keyed operation takes them: no add of another
  // process runs meanwhile, and an index that another process has replaced
  // is opened afresh before it is read.
  if (begin_keyed_operation(h) != 0) {
    BUILD_FILENAMES(h);
    report_failure(IDX_FILE);
    return;
  }
  if (index_hash_max(h) == 0) {
    rebuild(h, HASH_MAX, Reports::kScreen);
  } else {
    BUILD_FILENAMES(h);
    report_failure(IDX_FILE);
  }
  end_keyed_operation(h);
}

void IDX_EXPAND(struct HKAM* h) {
  if (index_hash_max(h) != 0) return;
  const auto next = std::upper_bound(PRIME.begin(), PRIME.end(), HASH_MAX);
  if (next == PRIME.end()) return;  // the largest size: nothing to do
  rebuild(h, *next, Reports::kScreen);
}

int hkam_reorganise(struct HKAM* h) {
  if (h->HKAM_STATUS == 0) return kHkamNotFound;
  if (const int r = index_hash_max(h); r != 0) return r;
  // A record count past three quarters of the slots means that the adds'
  // expansions failed (no room for base.NDX); once every slot is used no add
  // gets as far as its expansion again, so the sysop's rebuild makes it.
  std::uint8_t header[kIdxRecordSize];
  if (const int r = read_exact_at(h->IDX_HANDLE, 0, header); r != 0) return r;
  std::uint16_t size = HASH_MAX;
  const auto next = std::upper_bound(PRIME.begin(), PRIME.end(), HASH_MAX);
  if (decode_slot(header).HASH_CODE > 3u * HASH_MAX / 4 && next != PRIME.end()) size = *next;
  return rebuild(h, size, Reports::kNone);
}

int hkam_replace_index(struct HKAM* h, std::span<const std::uint8_t> image) {
  const std::optional<IndexNames> named = index_names(h);
  if (!named) return kHkamIoFailed;
  if (h->HKAM_STATUS == 0) return install(*named, image, Reports::kNone) == 0 ? 0 : kHkamIoFailed;
  const bool was_locked = release_index(h, *named, Reports::kNone);
  const int installed = install(*named, image, Reports::kNone);
  reopen_index(h, *named, was_locked);
  return installed == 0 ? 0 : kHkamIoFailed;
}
