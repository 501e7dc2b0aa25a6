// repair: the index rebuilt from the data file, and the few mends of the data
// file itself that a clean index needs.

#include "hkamutil/repair.h"

#include <algorithm>
#include <cerrno>
#include <span>
#include <string_view>
#include <unordered_map>

#include "hkam/hkam.h"
#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/database.h"
#include "hkamutil/layout.h"
#include "hkamutil/rawfiles.h"
#include "hkamutil/render.h"
#include "platform/platform.h"
#include "records/records.h"

namespace hkamutil {
namespace {

// Writes all of bytes at offset: a seek, then as many writes as the system
// needs (unlike platform::write_at, which may move fewer). False with the
// cause in the platform's error.
bool write_all_at(int fd, long long offset, std::span<const std::uint8_t> bytes) {
  return platform::seek(fd, offset, platform::Origin::kStart) >= 0 && write_all(fd, bytes);
}

// With no index to tell the kind by, whether the data file holds the other
// kind's records. Every add stores the hash of a user record's name in it, and
// a user database's record 0 is zero bytes; the 16-byte records of a usermsg
// database, read 176 bytes at a time, show neither. So a user repair refuses a
// data file where no record after record 0 holds the hash of its name and
// record 0 is not zero bytes, and a usermsg repair one of whole 176-byte
// records most of which hold the hash of their names. Record 0 of a new
// database of the other kind alone (16 or 176 zero bytes) tells it too.
bool data_of_other_kind(const RawDatabase& files) {
  if (only_record_0_of_other_kind(files)) return true;
  constexpr std::size_t size = records::kUserRecordSize;
  const std::span<const std::uint8_t> data(files.data);
  std::size_t whole = 0;
  std::size_t fitting = 0;
  for (std::size_t at = size; at + size <= data.size(); at += size) {
    ++whole;
    const std::span<const std::uint8_t> rec = data.subspan(at, size);
    // Only a name that is there and ends within its field counts.
    const std::string_view name = records::user_name(rec);
    if (name.empty() || name.size() == records::kUserNameWidth) continue;
    if (key_hash(name) == records::get_u16(rec, records::kUserHashCodeOffset)) ++fitting;
  }
  if (files.kind == Kind::kUser) {
    const std::span<const std::uint8_t> zero = data.first(std::min(size, data.size()));
    const bool zero_bytes =
        std::all_of(zero.begin(), zero.end(), [](std::uint8_t b) { return b == 0; });
    return fitting == 0 && !zero_bytes;
  }
  return files.data_length % static_cast<long long>(size) == 0 && 2 * fitting > whole;
}

// One record to enter into the new index.
struct Entry {
  std::uint16_t number;
  std::uint16_t hash;
  std::uint8_t flag;  // the record's first byte: 0 live
};

class Repairer {
 public:
  Repairer(const Base& base, Kind kind, RepairReport& report)
      : base_(base),
        kind_(kind),
        size_(static_cast<std::size_t>(layout_of(kind).record_size)),
        report_(report) {}

  int run(bool locking) {
    platform::File data(platform::open_regular(base_.data_file(), platform::Access::kReadWrite));
    if (!data.is_open()) return fail_open(base_.data_file());
    data_fd_ = data.fd();
    RangeLock data_lock;
    // The data lock first, as every keyed operation takes it: once it is held
    // no rebuild elsewhere can replace the index that is opened next.
    if (locking) {
      if (const int status =
              take_token_lock(base_, data_fd_, static_cast<std::uint32_t>(size_), data_lock);
          status != 0) {
        return status;
      }
    }
    // A directory or a named pipe in place of the index is no missing index
    // to build.
    if (report_irregular_file(base_)) return 3;
    const bool have_index = platform::find_first(base_.index_file());
    platform::File index;
    RangeLock index_lock;  // released before the index is closed
    if (have_index) {
      index =
          platform::File(platform::open_regular(base_.index_file(), platform::Access::kReadWrite));
      if (!index.is_open()) return fail_open(base_.index_file());
      if (locking) {
        if (report_one_file(base_)) return 3;
        if (const int status = take_token_lock(base_, index.fd(), kSlotSize, index_lock);
            status != 0) {
          return status;
        }
      }
    }
    if (const int status = read_files(index.fd(), present_); status != 0) return status;
    // A database of the other kind, given without its --kind, would have its
    // data file cut at the wrong record size and its index rebuilt from
    // records that are not there: when not one entry fits this kind's records
    // and some fit the other kind's, nothing is changed.
    if (have_index && of_other_kind(present_)) {
      error(base_.typed + ": " + other_kind_finding(present_) + "; nothing changed (" +
            other_kind_remedy(kind_) + " if it is one)");
      report_.refused = true;
      return 1;
    }
    // Swapped files would have the old index's bytes taken for records and
    // the records kept only in BASE.BAK, which the next rebuild removes.
    if (have_index && of_swapped_files(present_)) {
      error(base_.typed + ": " + swapped_finding(base_) +
            "; nothing changed (give each file the other's name if they are)");
      report_.refused = true;
      return 1;
    }
    if (!have_index && data_of_other_kind(present_)) {
      error(base_.typed + ": no index, and the data file's records are those of a " +
            (user() ? "usermsg" : "user") + " database, not of a " + (user() ? "user" : "usermsg") +
            " one; nothing changed (" + other_kind_remedy(kind_) + " if it is one)");
      report_.refused = true;
      return 1;
    }
    const Analysis before = analyse(present_, nullptr);
    if (have_index && before.problems.empty()) {
      report_.after = before;
      return 0;
    }
    report_.needed = true;
    if (const int status = mend_data_file(); status != 0) {
      if (status == 1) report_.after = before;
      return status;
    }
    collect_entries();
    if (const int status = write_hash_mends(); status != 0) return status;
    if (const int status = keep_one_live_record_per_key(); status != 0) return status;
    // The index is closed before it is replaced: Windows renames over no file
    // that this process has open. The data lock stays held.
    index_lock.release();
    index.close();
    if (const int status = replace_index(have_index); status != 0) return status;

    // The files as they now are, through a fresh look at the new index.
    platform::File now(platform::open_regular(base_.index_file(), platform::Access::kRead));
    if (!now.is_open()) return fail_open(base_.index_file());
    RawDatabase after;
    if (const int status = read_files(now.fd(), after); status != 0) return status;
    report_.after = analyse(after, nullptr);
    return report_.unmended.empty() && report_.after.problems.empty() ? 0 : 1;
  }

 private:
  int fail(const std::string& what) {
    error(what + ": " + std::string(platform::error_text()));
    return 3;
  }

  int fail_open(const std::string& name) {
    error(cannot_open(name));
    return 3;
  }

  bool user() const { return kind_ == Kind::kUser; }

  // Reads the data file and the index (none when index_fd is negative) as
  // check reads them.
  int read_files(int index_fd, RawDatabase& files) {
    files = RawDatabase{};
    files.kind = kind_;
    files.record_size = size_;
    const auto data_limit = static_cast<long long>((kMaxRecords + 1) * size_);
    const auto index_limit = static_cast<long long>((kMaxRecords + 1) * kSlotSize);
    if (const int status =
            read_image(data_fd_, base_.data_file(), data_limit, files.data_length, files.data);
        status != 0) {
      return status;
    }
    if (index_fd < 0) return 0;
    return read_image(index_fd, base_.index_file(), index_limit, files.index_length, files.index);
  }

  std::span<std::uint8_t> record(std::size_t number) {
    return std::span<std::uint8_t>(present_.data).subspan(number * size_, size_);
  }

  // The name of a user record up to its terminator; nothing when it has none.
  std::optional<std::string_view> name_of(std::span<const std::uint8_t> rec) const {
    const std::string_view name = records::user_name(rec);
    if (name.size() == records::kUserNameWidth) return std::nullopt;
    return name;
  }

  // What makes two records the same key, and how a message names it.
  std::string key_of(std::span<const std::uint8_t> rec) const {
    if (user()) return upper_key(name_of(rec).value_or(""));
    return hex16(records::get_u16(rec, records::kUserMsgHashCodeOffset)) + "/" +
           std::to_string(records::get_u32(rec, records::kUserMsgCallerNoOffset));
  }
  std::string shown_key(std::span<const std::uint8_t> rec) const {
    if (user()) return "the key " + printable(key_of(rec));
    return "hash code " + hex16(records::get_u16(rec, records::kUserMsgHashCodeOffset)) +
           " and caller number " +
           std::to_string(records::get_u32(rec, records::kUserMsgCallerNoOffset));
  }

  // The part record at the end goes to BASE.CUT (never over an existing one:
  // then nothing is changed, status 1); a data file without a whole record 0
  // is made up to it with zero bytes.
  int mend_data_file() {
    const long long length = present_.data_length;
    const auto size = static_cast<long long>(size_);
    if (length > static_cast<long long>(present_.data.size())) {
      // Records beyond number 65535 exist: no slot can point to them, and
      // what stands behind them is not looked at.
      report_.unmended.push_back(
          "data file: holds records beyond number 65535, which no slot can point to; they "
          "stay as they are");
      return 0;
    }
    const long long whole = length / size;
    const long long part = length % size;
    if (whole == 0) {
      const std::vector<std::uint8_t> zeros(static_cast<std::size_t>(size - length), 0);
      if (!write_all_at(data_fd_, length, zeros)) return fail("cannot write " + base_.data_file());
      present_.data.resize(size_, 0);
      present_.data_length = size;
      report_.mends.push_back("data file: record 0 made whole with " +
                              counted(zeros.size(), "zero byte", "zero bytes"));
      return 0;
    }
    if (part == 0) return 0;
    const std::string cut = base_.typed + ".CUT";
    const std::string number = "record " + std::to_string(whole);
    const std::string what = number + ": a part record of " +
                             counted(static_cast<std::size_t>(part), "byte", "bytes") +
                             " at the end of the data file";
    const auto refuse = [&] {
      report_.unmended.push_back(what + "; " + printable(cut) +
                                 " exists already, so nothing was changed: move it away and "
                                 "run repair again");
      return 1;
    };
    const std::span<const std::uint8_t> bytes =
        std::span<const std::uint8_t>(present_.data)
            .subspan(static_cast<std::size_t>(whole * size));
    // A BASE.CUT that holds these very bytes, or the first of them, is the
    // copy of a repair that stopped before it cut them off: writing it again
    // loses nothing. Any other BASE.CUT is never touched.
    std::vector<std::uint8_t> existing;
    const bool exists = platform::find_first(cut);
    if (exists && !holds_start_of(cut, bytes, existing)) return refuse();
    if (existing.size() < bytes.size()) {
      // BASE.CUT lies in the database's folder, which every node writes: a
      // symbolic link at its name is not written through.
      platform::File copy(exists ? platform::create_truncate_no_link(cut)
                                 : platform::create_new(cut));
      if (!copy.is_open()) {
        if (platform::last_error() == EEXIST) return refuse();
        return fail("cannot create " + cut);
      }
      if (!write_all_at(copy.fd(), 0, bytes) || copy.close() != 0) {
        const int cause = platform::last_error();
        copy.close();
        platform::remove_file(cut);
        platform::set_last_error(cause);
        return fail("cannot write " + cut);
      }
    }
    if (platform::truncate_file(data_fd_, whole * size) != 0) {
      return fail("cannot cut " + base_.data_file());
    }
    present_.data.resize(static_cast<std::size_t>(whole * size));
    present_.data_length = whole * size;
    report_.mends.push_back(what + ", copied to " + printable(cut) + " and cut off");
    return 0;
  }

  // True when the file holds the first of `bytes`, or all of them; its
  // contents go to `image`.
  static bool holds_start_of(const std::string& name, std::span<const std::uint8_t> bytes,
                             std::vector<std::uint8_t>& image) {
    platform::File file(platform::open_regular(name, platform::Access::kRead));
    if (!file.is_open()) return false;
    long long length = 0;
    const auto limit = static_cast<long long>(bytes.size()) + 1;
    if (read_image(file.fd(), name, limit, length, image) != 0) return false;
    return length <= static_cast<long long>(bytes.size()) &&
           std::equal(image.begin(), image.end(), bytes.begin());
  }

  // Every whole record after record 0 with a name that can be indexed, its
  // USER_HASH_CODE set to the hash of its name where they differ.
  void collect_entries() {
    records_ = present_.record_count();
    for (std::size_t number = 1; number <= records_; ++number) {
      const std::span<std::uint8_t> rec = record(number);
      std::uint16_t hash = 0;
      if (user()) {
        const std::optional<std::string_view> name = name_of(rec);
        if (!name) {
          report_.unmended.push_back("record " + std::to_string(number) +
                                     ": the name has no terminator in its 31 bytes; left out "
                                     "of the index");
          continue;
        }
        hash = key_hash(*name);
        const std::uint16_t stored = records::get_u16(rec, records::kUserHashCodeOffset);
        if (stored != hash) {
          records::put_u16(rec, records::kUserHashCodeOffset, hash);
          hash_mends_.push_back({static_cast<std::uint16_t>(number), stored, hash});
        }
      } else {
        hash = records::get_u16(rec, records::kUserMsgHashCodeOffset);
      }
      entries_.push_back({static_cast<std::uint16_t>(number), hash, rec[0]});
    }
  }

  // The record that a keyed read of the record's key reaches through the
  // present index, or 0.
  std::uint16_t reached(const Entry& entry) {
    const std::span<const std::uint8_t> index(present_.index);
    if (present_.index_length < static_cast<long long>(2 * kSlotSize)) return 0;
    const std::uint16_t hash_max = hash_max_of(present_.index_length);
    if (hash_max == 0) return 0;
    const std::string key = key_of(record(entry.number));
    ProbeSequence sequence(entry.hash, hash_max);
    do {
      const std::size_t slot = static_cast<std::size_t>(sequence.position()) + 1;
      if ((slot + 1) * kSlotSize > index.size()) break;
      const Slot s = slot_at(index, slot);
      if (s.empty()) break;
      if (s.code == entry.hash && s.pointer <= records_ && key_of(record(s.pointer)) == key) {
        return s.pointer;
      }
    } while (sequence.next());
    return 0;
  }

  int write_hash_mends() {
    for (const HashMend& mend : hash_mends_) {
      std::uint8_t bytes[2];
      records::put_u16(bytes, 0, mend.to);
      if (!write_all_at(data_fd_,
                        static_cast<long long>(mend.number * size_ + records::kUserHashCodeOffset),
                        bytes)) {
        return fail("cannot write " + base_.data_file());
      }
      report_.mends.push_back("record " + std::to_string(mend.number) + ": hash code " +
                              hex16(mend.from) + " set to " + hex16(mend.to) +
                              ", the hash of its name");
    }
    return 0;
  }

  // Of the live records of one key, the one the present index reaches stays
  // live (else the lowest number); each other one is marked deleted.
  int keep_one_live_record_per_key() {
    std::unordered_map<std::string, std::vector<std::size_t>> live;  // key: entries
    std::vector<std::string> order;
    for (std::size_t i = 0; i < entries_.size(); ++i) {
      if (entries_[i].flag != 0) continue;
      const std::string key = key_of(record(entries_[i].number));
      auto [at, inserted] = live.try_emplace(key);
      if (inserted) order.push_back(key);
      at->second.push_back(i);
    }
    for (const std::string& key : order) {
      const std::vector<std::size_t>& group = live[key];
      if (group.size() < 2) continue;
      const std::uint16_t first_reached = reached(entries_[group.front()]);
      std::uint16_t keeper = entries_[group.front()].number;
      for (const std::size_t i : group) {
        if (entries_[i].number == first_reached) keeper = first_reached;
      }
      for (const std::size_t i : group) {
        Entry& entry = entries_[i];
        if (entry.number == keeper) continue;
        static constexpr std::uint8_t kDeleted[1] = {1};
        if (!write_all_at(data_fd_, static_cast<long long>(entry.number * size_), kDeleted)) {
          return fail("cannot write " + base_.data_file());
        }
        record(entry.number)[0] = 1;
        entry.flag = 1;
        report_.mends.push_back("record " + std::to_string(entry.number) +
                                ": another live record of " + shown_key(record(entry.number)) +
                                ", record " + std::to_string(keeper) +
                                " stays live; marked deleted");
      }
    }
    return 0;
  }

  // The smallest table whose fill limit holds every record, never smaller
  // than the present one when the index's length is a table size.
  std::uint16_t table_size() const {
    std::uint16_t present = 0;
    for (const std::uint16_t size : kTableSizes) {
      if (present_.index_length == static_cast<long long>(kSlotSize) * (size + 1u)) present = size;
    }
    for (const std::uint16_t size : kTableSizes) {
      if (size >= present && 3u * size / 4u >= records_) return size;
    }
    return kTableSizes.back();
  }

  int replace_index(bool have_index) {
    const std::uint16_t slots = table_size();
    std::vector<std::uint8_t> image((slots + 1u) * kSlotSize, 0);
    encode_slot(IDX_RECORD{0, 0, static_cast<std::uint16_t>(records_), 0},
                std::span<std::uint8_t, kIdxRecordSize>(image.data(), kIdxRecordSize));
    std::size_t placed = 0;
    // Live entries first, so that a keyed read meets a key's live record
    // before any deleted one.
    for (const bool deleted : {false, true}) {
      for (const Entry& entry : entries_) {
        if ((entry.flag != 0) != deleted) continue;
        if (place(image, slots, entry)) {
          ++placed;
        } else {
          report_.unmended.push_back("record " + std::to_string(entry.number) +
                                     ": no slot left for it in an index of " +
                                     std::to_string(slots) + " slots");
        }
      }
    }
    if (have_index && present_.index_length == static_cast<long long>(image.size()) &&
        present_.index == image) {
      return 0;
    }
    Database names(base_, kind_);
    if (const int status = names.prepare(false); status != 0) return status;
    if (hkam_replace_index(names.handle(), image) != 0) {
      return fail(base_.typed + ": cannot replace the index");
    }
    const std::string built =
        counted(placed, "entry", "entries") + " in " + std::to_string(slots) + " slots";
    report_.mends.push_back(have_index ? "index: rebuilt from the data file, " + built +
                                             "; the former index kept as " +
                                             printable(base_.typed) + ".BAK"
                                       : "index: none; built from the data file, " + built);
    return 0;
  }

  // Enters the record in the first empty slot of its hash's probe sequence.
  static bool place(std::vector<std::uint8_t>& image, std::uint16_t slots, const Entry& entry) {
    ProbeSequence sequence(entry.hash, slots);
    do {
      const std::size_t slot = static_cast<std::size_t>(sequence.position()) + 1;
      if (!slot_at(image, slot).empty()) continue;
      encode_slot(
          IDX_RECORD{entry.flag, 0, entry.hash, entry.number},
          std::span<std::uint8_t, kIdxRecordSize>(image.data() + slot * kSlotSize, kIdxRecordSize));
      return true;
    } while (sequence.next());
    return false;
  }

  struct HashMend {
    std::uint16_t number;
    std::uint16_t from;
    std::uint16_t to;
  };

  const Base& base_;
  Kind kind_;
  std::size_t size_;
  RepairReport& report_;
  int data_fd_ = -1;
  RawDatabase present_;
  std::size_t records_ = 0;
  std::vector<Entry> entries_;
  std::vector<HashMend> hash_mends_;
};

}  // namespace

int repair_database(const Base& base, Kind kind, bool locking, RepairReport& report) {
  report = RepairReport{};
  return Repairer(base, kind, report).run(locking);
}

std::string repair_summary(const RepairReport& report, const Base& base, Kind kind) {
  const Analysis& after = report.after;
  const std::string clean = clean_summary(after);
  if (!report.needed) return clean + "; nothing to repair";
  const std::string mends = report.mends.empty()
                                ? std::string("nothing repaired")
                                : "repaired with " + counted(report.mends.size(), "mend", "mends");
  if (report.unmended.empty() && after.problems.empty()) return mends + "; " + clean;
  const std::size_t interrupted = interrupted_count(after);
  return mends + "; " + counted(after.problems.size(), "problem left", "problems left") + " (" +
         std::to_string(interrupted) + " left by an interrupted write, " +
         std::to_string(after.problems.size() - interrupted) + " damage); 'hkamutil " +
         (kind == Kind::kUserMsg ? "--kind usermsg " : "") + "check " + printable(base.typed) +
         "' lists them";
}

int run_repair(const Invocation& invocation, const Base& base) {
  RepairReport report;
  const int status = repair_database(base, invocation.kind, invocation.locking(), report);
  if ((status != 0 && status != 1) || report.refused) return status;
  for (const std::string& line : report.mends)
    out() << line << "\n";
  for (const std::string& line : report.unmended)
    out() << line << "\n";
  out() << repair_summary(report, base, invocation.kind) << "\n";
  return status;
}

}  // namespace hkamutil
