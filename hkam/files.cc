// The database's two files: their names, create, open and close, the check
// that a keyed operation still has the current index open, and the dispatcher.

#include <array>
#include <cstring>
#include <optional>
#include <string_view>

#include "futil/futil.h"
#include "hkam/internal.h"
#include "platform/platform.h"

namespace {

// DOS open modes: the access in the low bits, the sharing mode above them.
constexpr int kDosReadWrite = 0x02;
constexpr int kDosDenyNone = 0x40;

constexpr std::string_view kDatExtension = ".CTL";
constexpr std::string_view kIdxExtension = ".IDX";

// The text of a field up to its terminator; nothing when it has none.
std::optional<std::string_view> field_text(const char* field, std::size_t size) {
  const void* end = std::memchr(field, '\0', size);
  if (end == nullptr) return std::nullopt;
  return std::string_view(field, static_cast<std::size_t>(static_cast<const char*>(end) - field));
}

void compose(char* out, std::string_view path, std::string_view separator, std::string_view fname,
             std::string_view extension) {
  char* at = out;
  for (const std::string_view part : {path, separator, fname, extension}) {
    std::memcpy(at, part.data(), part.size());
    at += part.size();
  }
  *at = '\0';
}

// Opens one of the database's files for reading and writing, shared.
int open_shared(const char* name) {
  // Linux knows no sharing modes: every open shares the file, which is the
  // deny-none that O_MODE asks for. Only the access part of the mode applies.
  const int mode = O_MODE(kDosReadWrite);
  platform::Access access = platform::Access::kRead;
  if ((mode & 0x03) == 0x01) access = platform::Access::kWrite;
  if ((mode & 0x03) == 0x02) access = platform::Access::kReadWrite;
  return platform::open_file(name, access);
}

// Writes all of bytes; false when the write failed or came up short.
bool write_all(int fd, std::span<const std::uint8_t> bytes) {
  return WRITEFILE(fd, bytes) == static_cast<int>(bytes.size());
}

}  // namespace

bool record_size_fits(const struct HKAM* handle) {
  return handle->DAT_RECSIZE > 0 && handle->DAT_RECSIZE <= static_cast<int>(kHkamMaxRecsize);
}

int open_index_file(const struct HKAM* handle, const char* name) {
  return handle->READ_ONLY != 0 ? platform::open_file(name, platform::Access::kRead)
                                : open_shared(name);
}

int BUILD_FILENAMES(struct HKAM* handle) {
  DAT_FILE[0] = '\0';
  IDX_FILE[0] = '\0';
  const auto path = field_text(handle->HKAM_PATH, kHkamPathSize);
  const auto fname = field_text(handle->HKAM_FNAME, kHkamFnameSize);
  if (!path || !fname) return -1;
  // Only a backslash counts as a separator: "C:" gives "C:\USER.CTL".
  const std::string_view separator = !path->empty() && path->back() != '\\' ? "\\" : "";
  const std::size_t length = path->size() + separator.size() + fname->size() + kDatExtension.size();
  if (length >= kHkamFileNameSize) return -1;
  compose(DAT_FILE, *path, separator, *fname, kDatExtension);
  compose(IDX_FILE, *path, separator, *fname, kIdxExtension);
  return 0;
}

int O_MODE(int mode) {
  return platform::dos_version().major >= 3 ? mode | kDosDenyNone : mode;
}

int keep_open_pair(struct HKAM* handle, int idx, int dat, bool read_only) {
  handle->IDX_ID_KNOWN = 0;
  handle->READ_ONLY = read_only ? 1 : 0;
  handle->IDX_HANDLE = idx;
  handle->DAT_HANDLE = dat;
  if (handle->IDX_HANDLE >= 0 && handle->DAT_HANDLE >= 0) {
    handle->HKAM_STATUS = 1;
    return 0;
  }
  // A half-open pair is of no use and would only hold a descriptor.
  if (handle->IDX_HANDLE >= 0) platform::close(handle->IDX_HANDLE);
  if (handle->DAT_HANDLE >= 0) platform::close(handle->DAT_HANDLE);
  handle->IDX_HANDLE = -1;
  handle->DAT_HANDLE = -1;
  handle->READ_ONLY = 0;
  return 1;
}

int OPEN_FILES(struct HKAM* handle) {
  const int idx = open_shared(IDX_FILE);
  const int dat = open_shared(DAT_FILE);
  return keep_open_pair(handle, idx, dat, false);
}

int HKAM_OPEN(struct HKAM* handle) {
  if (handle->HKAM_STATUS != 0) return 3;
  if (!record_size_fits(handle) || BUILD_FILENAMES(handle) != 0) return 1;
  return OPEN_FILES(handle);
}

int HKAM_CREATE(struct HKAM* handle) {
  if (handle->HKAM_STATUS != 0) return 2;
  if (!record_size_fits(handle) || BUILD_FILENAMES(handle) != 0) return 2;
  const int dat = platform::create_new(DAT_FILE);
  if (dat < 0) return 2;
  const int idx = platform::create_new(IDX_FILE);
  if (idx < 0) {
    // Leave nothing behind of a pair that could not be made.
    platform::close(dat);
    platform::remove_file(DAT_FILE);
    return 2;
  }
  handle->DAT_HANDLE = dat;
  handle->IDX_HANDLE = idx;

  // The header slot and PRIME[0] empty hash slots, in one write.
  FARMEMSET(handle->IDX_REC, 0, static_cast<int>(kIdxRecordSize));
  static constexpr std::array<std::uint8_t, kIdxRecordSize*(PRIME[0] + 1)> kEmptyIndex{};
  const bool index_written = write_all(idx, kEmptyIndex);
  FARMEMSET(DAT_REC, 0, handle->DAT_RECSIZE);
  const bool record_written = write_all(
      dat, std::span<const std::uint8_t>(DAT_REC, static_cast<std::size_t>(handle->DAT_RECSIZE)));
  const int idx_closed = CLOSEFILE(idx, IDX_FILE);
  const int dat_closed = CLOSEFILE(dat, DAT_FILE);
  handle->DAT_HANDLE = -1;
  handle->IDX_HANDLE = -1;
  // A pair whose empty index or record 0 did not reach the disk would open as
  // a damaged database; it is removed and the create fails instead.
  if (!index_written || !record_written || idx_closed < 0 || dat_closed < 0) {
    platform::remove_file(IDX_FILE);
    platform::remove_file(DAT_FILE);
    return 2;
  }
  return OPEN_FILES(handle);
}

int HKAM_CLOSE(struct HKAM* handle) {
  if (handle->HKAM_STATUS == 0) return 4;
  UNLOCK_IDX(handle);
  UNLOCK_DAT(handle);
  platform::close(handle->DAT_HANDLE);
  platform::close(handle->IDX_HANDLE);
  handle->DAT_HANDLE = -1;
  handle->IDX_HANDLE = -1;
  handle->IDX_ID_KNOWN = 0;
  handle->READ_ONLY = 0;
  handle->HKAM_STATUS = 0;
  return 0;
}

namespace {

enum class Named { kSame, kOther, kFailed };

// Whether base.IDX still names the file IDX_HANDLE has open, from one look-up
// of the name, which also gives the length (IDX_LENGTH) when it does. The
// descriptor's identity is taken once and kept in the handle.
Named index_still_named(struct HKAM* handle) {
  platform::FileId named;
  const long long length = platform::named_length(IDX_FILE, named);
  if (length < 0) return Named::kFailed;
  if (handle->IDX_ID_KNOWN == 0 || !(handle->IDX_ID == named)) {
    // Unknown, or the name leads elsewhere: the descriptor is asked itself.
    handle->IDX_ID_KNOWN = 0;
    if (platform::file_id(handle->IDX_HANDLE, handle->IDX_ID) != 0) return Named::kOther;
    handle->IDX_ID_KNOWN = 1;
    if (!(handle->IDX_ID == named)) return Named::kOther;
  }
  IDX_LENGTH = length;
  return Named::kSame;
}

}  // namespace

int begin_keyed_operation(struct HKAM* handle) {
  // A record size changed since the open would overrun the staging record.
  if (!record_size_fits(handle)) return kHkamNotFound;
  int result = lock_data_for_operation(handle, 0, static_cast<std::uint32_t>(handle->DAT_RECSIZE));
  if (result < 0) return result;
  if (handle->IDX_HANDLE < 0) {
    // Closed while the data lock was awaited (or by such a wait that gave up).
    const int fd = BUILD_FILENAMES(handle) == 0 ? open_index_file(handle, IDX_FILE) : -1;
    if (fd < 0) {
      UNLOCK_DAT(handle);
      return kHkamIoFailed;
    }
    handle->IDX_HANDLE = fd;
    handle->IDX_ID_KNOWN = 0;
  }
  result = LOCK_IDX(handle, 0, kIdxRecordSize);
  if (result < 0) {
    UNLOCK_DAT(handle);
    return result;
  }
  // A rebuild in another process renames a new index into place, and a handle
  // opened before it would go on reading the old file. The names are built
  // afresh: another handle may have used the buffers since.
  const Named named = BUILD_FILENAMES(handle) == 0 ? index_still_named(handle) : Named::kOther;
  if (named == Named::kSame) return 0;
  const int fd = named == Named::kOther ? open_index_file(handle, IDX_FILE) : -1;
  if (fd < 0) {
    end_keyed_operation(handle);
    return kHkamIoFailed;
  }
  UNLOCK_IDX(handle);
  platform::close(handle->IDX_HANDLE);
  handle->IDX_HANDLE = fd;
  handle->IDX_ID_KNOWN = 0;
  result = LOCK_IDX(handle, 0, kIdxRecordSize);
  if (result < 0) {
    UNLOCK_DAT(handle);
    return result;
  }
  IDX_LENGTH = platform::length(fd);
  if (IDX_LENGTH < 0) {
    end_keyed_operation(handle);
    return kHkamIoFailed;
  }
  return 0;
}

void end_keyed_operation(struct HKAM* handle) {
  UNLOCK_IDX(handle);
  UNLOCK_DAT(handle);
}

int hkam_lock(struct HKAM* handle) {
  if (handle->HKAM_STATUS == 0) return kHkamNotFound;
  return begin_keyed_operation(handle);
}

void hkam_unlock(struct HKAM* handle) {
  end_keyed_operation(handle);
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wshadow"
int HKAM(int operation, struct HKAM* handle) {
#pragma GCC diagnostic pop
  int result = 1;
  if (handle == nullptr) return result;
  switch (operation) {
    case kHkamCreate:
      result = HKAM_CREATE(handle);
      break;
    case kHkamOpen:
      result = HKAM_OPEN(handle);
      break;
    case kHkamClose:
      result = HKAM_CLOSE(handle);
      break;
    case kHkamAdd:
      result = HKAM_ADD(handle, 0);
      break;
    case kHkamReadKey:
      result = HKAM_READ(handle, 0);
      break;
    case kHkamReorg:
      RE_ORG(handle);
      result = 0;
      break;
    case kHkamAddNoScan:
      result = HKAM_ADD(handle, 1);
      break;
    case kHkamReadHash:
      result = HKAM_READ(handle, 1);
      break;
    case kHkamDelete:
      result = HKAM_DELETE(handle);
      break;
    case kHkamUndelete:
      result = HKAM_UNDELETE(handle);
      break;
    default:
      break;  // 6, 8 and every code outside 0 to 11
  }
  return result;
}
