// check: every problem of the two files, one line each.

#include "hkamutil/check.h"

#include <algorithm>
#include <cstring>
#include <span>
#include <string_view>
#include <unordered_map>

#include "hkamutil/commands.h"
#include "hkamutil/console.h"
#include "hkamutil/layout.h"
#include "hkamutil/progress.h"
#include "hkamutil/render.h"
#include "records/records.h"

namespace hkamutil {
namespace {

// Lines beyond these are counted, not shown.
constexpr std::size_t kShownProblems = 100;

std::string slot_name(std::size_t slot) {
  return "slot " + std::to_string(slot);
}
std::string record_name(std::size_t record) {
  return "record " + std::to_string(record);
}

// Collects the findings of one pass over both files. run() is meant to be called once per object,
// since problems, figures and the owner_, pointed_ and live_keys_ tables accumulate in the members
// and are not reset.
class Checker {
 public:
  Checker(const RawDatabase& database, Progress* progress) : db_(database), progress_(progress) {}

  // The order matters: check_index_length() sets index_usable and hash_max, which bound the slot
  // loops, and find_owners() must have seen all slots before check_slot() asks who owns a record.
  // The records are gone through even when the index is unusable, since a name without a
  // terminator shows without one.
  Analysis run() {
    analysis_.records = db_.record_count();
    check_data_file();
    check_index_length();
    if (analysis_.index_usable) {
      check_header();
      find_owners();
      for (std::size_t slot = 1; slot <= analysis_.hash_max; ++slot) {
        check_slot(slot);
        step();
      }
    }
    for (std::size_t record = 1; record <= analysis_.records; ++record) {
      check_record(record);
      step();
    }
    return analysis_;
  }

 private:
  void problem(ProblemKind kind, std::string text) {
    analysis_.problems.push_back(Problem{kind, std::move(text)});
  }

  // Counts one slot or record visited. The progress display is told only at multiples of 256, so
  // steps 256, 512 and so on reach it and the ones between cost no more than an increment.
  void step() {
    ++steps_;
    if (progress_ != nullptr && steps_ % 256 == 0) progress_->update(steps_);
  }

  bool user() const { return db_.kind == Kind::kUser; }

  std::uint16_t stored_hash(std::span<const std::uint8_t> record) const {
    return records::get_u16(
        record, user() ? records::kUserHashCodeOffset : records::kUserMsgHashCodeOffset);
  }

  // A file shorter than one record gets only the first message, although its length is not a
  // multiple of the record size either. The limit is tested apart from that, so one file can be
  // reported both for a part record and for too many records. The + 1 makes room for record 0.
  void check_data_file() {
    const auto size = static_cast<long long>(db_.record_size);
    const std::string length = std::to_string(db_.data_length) + " bytes";
    if (db_.data_length < size) {
      problem(ProblemKind::kNoRecordZero, "data file: length " + length + " holds no record 0");
    } else if (db_.data_length % size != 0) {
      problem(ProblemKind::kPartRecord, "data file: length " + length +
                                            " is not a whole number of " + std::to_string(size) +
                                            "-byte records");
    }
    if (db_.data_length > static_cast<long long>(kMaxRecords + 1) * size) {
      problem(ProblemKind::kBeyondRecordLimit,
              "data file: holds records beyond number 65535, which no slot can point to");
    }
  }

  // Settles whether the slots can be looked at. Both early returns leave index_usable false, so
  // run() skips the slot checks. An odd length alone does not: its problem is noted and the slots
  // that are there are still checked.
  void check_index_length() {
    const long long length = db_.index_length;
    const std::string shown = std::to_string(length) + " bytes";
    if (length < static_cast<long long>(2 * kSlotSize)) {
      problem(ProblemKind::kNoHashSlot, "index: length " + shown + " holds no hash slot");
      // The length is too short for a hash slot or its count has wrapped, but slot 0 may still be
      // whole. The test uses the bytes actually read, not the file length, because check_header()
      // reads from the image.
      if (db_.index.size() >= kSlotSize) check_header();
      return;
    }
    bool table_size = false;
    for (const std::uint16_t size : kTableSizes) {
      // The + 1 is the header slot: 3024 bytes are 504 slots of 6 bytes, which is the table size
      // 503 and slot 0.
      if (length == static_cast<long long>(kSlotSize) * (size + 1)) table_size = true;
    }
    if (!table_size) {
      problem(
          ProblemKind::kNotATableSize,
          "index: length " + shown +
              " is not 6 x (a table size + 1): 3024, 12108, 24768, 48744, 96768 or 192708 bytes");
    }
    // The slot count is taken in 16 bits, as every operation takes it: a
    // length whose count comes to 0 leaves no hash slot to read.
    analysis_.hash_max = hash_max_of(length);
    // For example, 393222 bytes are 65537 slots; without the header that is 65536, which is 0 in
    // 16 bits.
    if (analysis_.hash_max == 0) {
      problem(ProblemKind::kSlotCountWraps,
              "index: length " + shown + " holds more slots than a 16-bit count can number");
      if (db_.index.size() >= kSlotSize) check_header();
      return;
    }
    analysis_.index_usable = true;
    // The image stops short of the length only when the file shrank as it
    // was read; no slot beyond the image is looked at.
    const std::size_t image_slots = db_.index.size() / kSlotSize;
    // Fewer than two whole slots in the image means the header at most, so there is nothing for
    // the slot loops to visit.
    if (image_slots < 2) {
      analysis_.index_usable = false;
    } else if (analysis_.hash_max >= image_slots) {
      // Slot numbers run from 0, so the last whole slot is one less than their number: an image of
      // 60 bytes holds 10 slots, and hash_max becomes 9. Without this, slot_at() would be asked
      // for slots beyond the image.
      analysis_.hash_max = static_cast<std::uint16_t>(image_slots - 1);
    }
  }

  // The image must hold at least one slot. In slot 0 the code field holds the record count instead
  // of a hash code, and the other fields are expected to be 0.
  void check_header() {
    const Slot header = slot_at(db_.index, 0);
    analysis_.record_count = header.code;
    if (header.del_flag != 0 || header.re_used != 0 || header.pointer != 0) {
      problem(ProblemKind::kHeaderFields,
              slot_name(0) + ": the header slot holds flags or a pointer");
    }
    if (header.code != analysis_.records) {
      problem(ProblemKind::kRecordCount,
              slot_name(0) + ": record count " + std::to_string(header.code) +
                  ", but the data file holds " + counted(analysis_.records, "record", "records") +
                  " after record 0");
    }
  }

  // The first live or deleted slot that points to each record.
  void find_owners() {
    // Sized by records + 1 so that a record number is the index, record 0 included. In owner_ the
    // value 0 means no owner; it cannot be mistaken for a slot, since slot 0 is the header and the
    // loop starts at 1.
    owner_.assign(analysis_.records + 1, 0);
    pointed_.assign(analysis_.records + 1, false);
    for (std::size_t slot = 1; slot <= analysis_.hash_max; ++slot) {
      const Slot entry = slot_at(db_.index, slot);
      if (entry.empty() || entry.pointer > analysis_.records) continue;
      // Dead slots count here but not for owner_. A record that only a dead slot points to is
      // therefore reported at that slot as an orphan, and check_record() does not report it a
      // second time.
      pointed_[entry.pointer] = true;
      if (!entry.dead() && owner_[entry.pointer] == 0) owner_[entry.pointer] = slot;
      step();
    }
  }

  // Sorts the slot into the figures first, so that an entry with a bad pointer is still counted,
  // then compares it with its record. A pointer past the data file ends the checks, as there is no
  // record to compare with.
  void check_slot(std::size_t slot) {
    const Slot entry = slot_at(db_.index, slot);
    if (entry.empty()) {
      ++analysis_.empty;
      return;
    }
    if (entry.dead()) {
      ++analysis_.dead;
    } else if (entry.deleted()) {
      ++analysis_.deleted;
    } else {
      ++analysis_.live;
    }
    const std::string at = slot_name(slot);
    const std::uint16_t number = entry.pointer;
    if (number > analysis_.records) {
      problem(ProblemKind::kPastDataFile,
              at + ": points to " + record_name(number) + ", past the end of the data file (" +
                  counted(analysis_.records, "record", "records") + ")");
      return;
    }
    if (entry.dead()) {
      if (owner_[number] == 0) {
        problem(ProblemKind::kOrphanDead,
                at + ": dead, and no live or deleted entry points to its " + record_name(number));
      }
      return;
    }
    // The owner is the lowest live or deleted slot with this pointer, so each later one is
    // reported against it: if slots 3, 9 and 12 point to record 5, the messages name 3 and 9, then
    // 3 and 12. It cannot be 0 here, because find_owners() has seen this very slot.
    if (owner_[number] != slot) {
      problem(ProblemKind::kSharedRecord, "slots " + std::to_string(owner_[number]) + " and " +
                                              std::to_string(slot) + ": both point to " +
                                              record_name(number));
    }
    const auto record = db_.record(number);
    if (stored_hash(record) != entry.code) {
      problem(ProblemKind::kStoredHash, at + ": hash code " + hex16(entry.code) + ", but " +
                                            record_name(number) + " holds " +
                                            hex16(stored_hash(record)));
    }
    std::string key;    // what makes two entries the same key
    std::string shown;  // the key as a message names it
    if (user()) {
      // The name is put in upper case before it is compared or hashed, so names that differ only
      // in case are one key and count as two live entries for it.
      key = upper_key(records::user_name(record));
      shown = "the key " + printable(key);
      const std::uint16_t name_hash = key_hash(key);
      if (name_hash != entry.code) {
        problem(ProblemKind::kNameHash, at + ": hash code " + hex16(entry.code) +
                                            ", but the name of " + record_name(number) +
                                            " hashes to " + hex16(name_hash));
      }
    } else {
      const std::string caller =
          std::to_string(records::get_u32(record, records::kUserMsgCallerNoOffset));
      key = hex16(entry.code) + "/" + caller;
      shown = "hash code " + hex16(entry.code) + " and caller number " + caller;
    }
    check_reach(slot, entry);
    // Only the owner of a record enters its key. A second slot for the same record yields the same
    // key, and would be reported as two live entries on top of the shared record.
    if (entry.live() && owner_[number] == slot) {
      // emplace() leaves an existing entry alone, so a third live entry for a key is again
      // reported against the first slot.
      const auto [first, inserted] = live_keys_.emplace(key, slot);
      if (!inserted) {
        problem(ProblemKind::kTwoLiveEntries, "slots " + std::to_string(first->second) + " and " +
                                                  std::to_string(slot) + ": two live entries for " +
                                                  shown);
      }
    }
    const bool slot_deleted = entry.del_flag != 0;
    // The first byte of a record is its deletion flag in both kinds of database; whatever is not 0
    // counts as deleted.
    const bool record_deleted = record[0] != 0;
    if (slot_deleted != record_deleted) {
      problem(ProblemKind::kFlagsDisagree,
              at + (slot_deleted ? ": marked deleted, but " : ": marked live, but ") +
                  record_name(number) + (record_deleted ? " is deleted" : " is live"));
    }
  }

  // Walks the probe sequence of the slot's hash code as a read does, to the
  // first empty slot or back to its start.
  void check_reach(std::size_t slot, const Slot& entry) {
    // Sequence positions count from 0 and leave out the header, hence the + 1 for the slot number.
    // An entry found at the third position adds 3 to probe_total, so probe_total over probed is
    // the mean probe length.
    ProbeSequence sequence(entry.code, analysis_.hash_max);
    for (std::size_t probes = 1;; ++probes) {
      const std::size_t at = static_cast<std::size_t>(sequence.position()) + 1;
      if (at == slot) {
        ++analysis_.probed;
        analysis_.probe_total += probes;
        if (probes > analysis_.longest_probe) analysis_.longest_probe = probes;
        return;
      }
      // An empty slot ends a read, so an entry behind it cannot be found even though it is in the
      // table. Dead and deleted slots do not end the walk. The slot itself is compared before this
      // test, and next() turning false at the start position keeps a full table from looping
      // forever.
      if (slot_at(db_.index, at).empty() || !sequence.next()) break;
    }
    problem(ProblemKind::kNotReached,
            slot_name(slot) + ": " + record_name(entry.pointer) +
                " is not reached by the probe sequence of its hash code " + hex16(entry.code));
  }

  void check_record(std::size_t number) {
    const auto record = db_.record(number);
    // Such a name cannot be indexed: whether a slot points to the record
    // says nothing more.
    if (user() && std::memchr(record.data() + records::kUserNameOffset, '\0',
                              records::kUserNameWidth) == nullptr) {
      problem(ProblemKind::kNameWithoutTerminator,
              record_name(number) + ": the name has no terminator in its " +
                  std::to_string(records::kUserNameWidth) + " bytes");
      return;
    }
    // The order of the two conditions matters: without a usable index find_owners() has not run
    // and pointed_ is empty, so it must not be indexed.
    if (analysis_.index_usable && !pointed_[number]) {
      problem(ProblemKind::kOrphanRecord, record_name(number) + ": no slot points to it");
    }
  }

  // Held by reference: the database must outlive the Checker.
  const RawDatabase& db_;
  Progress* progress_;
  Analysis analysis_;
  // By record number: the first live or deleted slot that points to it, 0 for none.
  std::vector<std::size_t> owner_;
  // By record number: whether some slot points to it, a dead one included.
  std::vector<bool> pointed_;
  // The key of each live entry that owns its record, with the first slot that holds it.
  std::unordered_map<std::string, std::size_t> live_keys_;
  std::uint64_t steps_ = 0;
};

}  // namespace

// The slots count twice because find_owners() and check_slot() each go through them: 503 slots and
// 40 records make 1046. An index too short for a hash slot counts none, as its slots are not
// visited.
std::uint64_t analysis_steps(const RawDatabase& database) {
  const std::uint64_t slots = database.index_length >= static_cast<long long>(2 * kSlotSize)
                                  ? hash_max_of(database.index_length)
                                  : 0;
  return 2 * slots + database.record_count();
}

namespace {

Kind other_than(Kind kind) {
  return kind == Kind::kUser ? Kind::kUserMsg : Kind::kUser;
}

// The result of fit_of(). The share of fitting entries is what of_swapped_files() judges by; the
// other callers look at `fitting` alone.
struct Fit {
  std::size_t entries = 0;  // live and deleted entries whose record lies in the data
  std::size_t fitting = 0;  // those whose record holds the entry's hash code
};

// The live and deleted entries of an index image whose record, read at the
// record size of `kind`, lies in the data image, and those of them whose
// record holds the entry's hash code where that kind stores it; with
// `nonzero` only entries of a hash code other than 0, which zero bytes on
// both sides would fit.
Fit fit_of(std::span<const std::uint8_t> index, std::span<const std::uint8_t> data, Kind kind,
           bool nonzero) {
  const std::size_t size =
      kind == Kind::kUser ? records::kUserRecordSize : records::kUserMsgRecordSize;
  const std::size_t offset =
      kind == Kind::kUser ? records::kUserHashCodeOffset : records::kUserMsgHashCodeOffset;
  Fit fit;
  // Starts after the header and stops before a part slot at the end of the image: of 20 bytes,
  // only slot 1 at bytes 6 to 11 is read.
  for (std::size_t slot = 1; (slot + 1) * kSlotSize <= index.size(); ++slot) {
    const Slot s = slot_at(index, slot);
    if (!s.live() && !s.deleted()) continue;
    if (nonzero && s.code == 0) continue;
    const std::size_t at = static_cast<std::size_t>(s.pointer) * size;
    // The whole record must lie in the image, which also keeps the hash code read below inside it.
    // With 16-byte records, pointer 3 needs bytes 48 to 63, so an image of 60 bytes leaves the
    // entry out of both counts.
    if (at + size > data.size()) continue;
    ++fit.entries;
    if (records::get_u16(data, at + offset) == s.code) ++fit.fitting;
  }
  return fit;
}

// The live and deleted index entries whose record, read at the record size of
// `kind`, lies in the data file and holds the entry's hash code where that
// kind stores it.
std::size_t entries_fitting(const RawDatabase& files, Kind kind) {
  return fit_of(files.index, files.data, kind, false).fitting;
}

}  // namespace

bool only_record_0_of_other_kind(const RawDatabase& database) {
  const std::size_t other =
      database.kind == Kind::kUser ? records::kUserMsgRecordSize : records::kUserRecordSize;
  // The file length and the bytes read must both match, so that an image cut short while reading
  // is not taken for a lone record 0.
  return database.data_length == static_cast<long long>(other) && database.data.size() == other &&
         std::all_of(database.data.begin(), database.data.end(),
                     [](std::uint8_t b) { return b == 0; });
}

bool new_of_other_kind(const RawDatabase& database) {
  if (database.index.size() < 2 * kSlotSize || !only_record_0_of_other_kind(database)) {
    return false;
  }
  for (std::size_t slot = 1; (slot + 1) * kSlotSize <= database.index.size(); ++slot) {
    // A pointer other than 0 in a single slot is enough to say that the index is in use.
    if (slot_at(database.index, slot).pointer != 0) return false;
  }
  return true;
}

// The two counts are uneven on purpose. For the files' own kind an entry of hash code 0 counts
// too, so one fit of whatever code keeps the kind as given; for the other kind only codes other
// than 0 are evidence.
bool of_other_kind(const RawDatabase& database) {
  if (new_of_other_kind(database)) return true;
  // An entry of hash code 0 fits any two zero bytes, which records of both
  // kinds hold in plenty: a stray one in a damaged index tells no kind.
  return entries_fitting(database, database.kind) == 0 &&
         fit_of(database.index, database.data, other_than(database.kind), true).fitting > 0;
}

// One entry that fits the files as they are named rules out a swap. Otherwise fit_of() is run with
// the images exchanged. Half of the entries must fit: 5 of 10 are enough, 4 of 10 are not. The
// test for more than 0 is needed because with no entries at all 0 >= 0 would hold.
bool of_swapped_files(const RawDatabase& database) {
  if (fit_of(database.index, database.data, database.kind, true).fitting != 0) return false;
  const Fit turned = fit_of(database.data, database.index, database.kind, true);
  return turned.fitting > 0 && 2 * turned.fitting >= turned.entries;
}

std::string swapped_finding(const Base& base) {
  return base.data_file() + " holds index entries that fit the records of " + base.index_file() +
         ": the two files look swapped";
}

// `kind` is the kind the files were opened as, so the text names the opposite one first: for a
// user database it speaks of a usermsg one and its 16 bytes.
std::string other_kind_finding(Kind kind, bool new_database) {
  const bool user = kind == Kind::kUser;
  if (new_database) {
    return std::string("the data file is record 0 of a new ") + (user ? "usermsg" : "user") +
           " database (" + (user ? "16" : "176") + " zero bytes), not of a " +
           (user ? "user" : "usermsg") + " one";
  }
  return std::string("the index's entries fit the records of a ") + (user ? "usermsg" : "user") +
         " database, not those of a " + (user ? "user" : "usermsg") + " one";
}

// Scans the images again to choose the wording; with an Analysis at hand, its new_of_other_kind
// flag gives the same answer without that.
std::string other_kind_finding(const RawDatabase& database) {
  return other_kind_finding(database.kind, new_of_other_kind(database));
}

std::string other_kind_remedy(Kind kind) {
  return kind == Kind::kUser ? "give --kind usermsg" : "leave out --kind usermsg";
}

// The guesses about the other kind and a swap are made only when there are problems, so a database
// without problems is never called either. The other kind is tried first and excludes a swap, so
// at most one of the two explanations is set.
Analysis analyse(const RawDatabase& database, Progress* progress) {
  Analysis analysis = Checker(database, progress).run();
  analysis.other_kind = !analysis.problems.empty() && of_other_kind(database);
  analysis.new_of_other_kind = analysis.other_kind && new_of_other_kind(database);
  analysis.swapped =
      !analysis.problems.empty() && !analysis.other_kind && of_swapped_files(database);
  return analysis;
}

std::size_t interrupted_count(const Analysis& analysis) {
  std::size_t count = 0;
  for (const Problem& p : analysis.problems) {
    if (left_by_interrupted_write(p.kind)) ++count;
  }
  return count;
}

// Only 1 takes the singular; 0 gives "0 records".
std::string counted(std::size_t n, std::string_view one, std::string_view many) {
  return std::to_string(n) + " " + std::string(n == 1 ? one : many);
}

std::string clean_summary(const Analysis& analysis) {
  return "clean: " + counted(analysis.records, "record", "records") + ", " +
         counted(analysis.hash_max, "slot", "slots");
}

// The explanations come before the counts, because the number of problems means nothing for files
// of the other kind or swapped ones. Seven problems, five of them of kinds an interrupted write
// leaves, give "7 problems: 5 left by an interrupted write, 2 damage".
std::string check_summary(const Analysis& analysis, const Base& base, Kind kind) {
  const std::size_t n = analysis.problems.size();
  if (n == 0) return clean_summary(analysis);
  if (analysis.other_kind) {
    // Here the option is the reverse of that in the two commands below: files opened as a user
    // database are to be checked as usermsg, so the option is added for kUser and left out for
    // kUserMsg.
    return other_kind_finding(kind, analysis.new_of_other_kind) + "; run 'hkamutil " +
           (kind == Kind::kUser ? "--kind usermsg " : "") + "check " + printable(base.typed) +
           "' if it is one";
  }
  if (analysis.swapped) {
    return printable(swapped_finding(base)) +
           "; give each file the other's name, then run 'hkamutil " +
           (kind == Kind::kUserMsg ? "--kind usermsg " : "") + "check " + printable(base.typed) +
           "'";
  }
  const std::size_t interrupted = interrupted_count(analysis);
  return counted(n, "problem", "problems") + ": " + std::to_string(interrupted) +
         " left by an interrupted write, " + std::to_string(n - interrupted) +
         " damage; run 'hkamutil " + (kind == Kind::kUserMsg ? "--kind usermsg " : "") + "repair " +
         printable(base.typed) + "'";
}

// A failed read passes its status on and leaves `analysis` as it was. Otherwise the status depends
// on the problem list alone, whatever explanation analyse() found for it.
int check_database(const Base& base, Kind kind, bool locking, Analysis& analysis) {
  RawDatabase database;
  if (const int status = read_raw_database(base, kind, locking, database); status != 0) {
    return status;
  }
  {
    // The block ends the life of the progress display before the caller prints its results.
    Progress progress("check", analysis_steps(database));
    analysis = analyse(database, &progress);
  }
  return analysis.problems.empty() ? 0 : 1;
}

int run_check(const Invocation& invocation, const Base& base) {
  Analysis analysis;
  const int status = check_database(base, invocation.kind, invocation.locking(), analysis);
  // Any other status comes from the failed read, which leaves no analysis to print.
  if (status != 0 && status != 1) return status;
  // The problems of files of the other kind, or of swapped files, are only
  // what the wrong record size or the swap makes of them: the summary alone
  // says what the files are.
  if (!invocation.has("--quiet") && !analysis.other_kind && !analysis.swapped) {
    // With 130 problems, 100 are printed and the line after them says that 30 more are not shown.
    // The summary below still counts all 130, and it is printed with --quiet as well.
    const std::size_t shown = std::min(analysis.problems.size(), kShownProblems);
    for (std::size_t i = 0; i < shown; ++i)
      out() << analysis.problems[i].text << "\n";
    if (const std::size_t more = analysis.problems.size() - shown; more > 0) {
      out() << "... and " << counted(more, "more problem", "more problems") << ", not shown\n";
    }
  }
  out() << check_summary(analysis, base, invocation.kind) << "\n";
  return status;
}

}  // namespace hkamutil
