/*
 * Drives create, open, close and the dispatcher on real files in a temporary directory, and judges
 * them by result codes, by the bytes left on disk and by the handle's status and descriptors. A
 * closed handle comes from the fixture, is changed where a case needs it, and goes through HKAM
 * the way a caller would use it. Name building is also checked directly, through the DAT_FILE and
 * IDX_FILE buffers that handles share. Where the number of platform calls matters, the fault
 * layer's counters are reset just before the step being measured, so setup is not counted.
 */
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include <gtest/gtest.h>

#include "hkam/testdb.h"
#include "platform/platform.h"

namespace {

using platform::fault::Action;
using platform::fault::Call;
using testdb::set_text;
using testdb::TestDb;

class Files : public testdb::FaultFree {
 protected:
  // A closed handle on USER in the test's directory.
  HkamPtr handle(int recsize = 176) {
    // Only the fields are filled in here and no file is touched, so a test can still change the
    // path, name or record size before the first create or open.
    HkamPtr h = make_hkam();
    h->DAT_RECSIZE = recsize;
    h->DAT_KEYPOS = 1;
    set_text(h->HKAM_PATH, kHkamPathSize, dir.path());
    set_text(h->HKAM_FNAME, kHkamFnameSize, "USER");
    return h;
  }
  std::string dat() const { return dir.file("USER.CTL"); }
  std::string idx() const { return dir.file("USER.IDX"); }

  // gtest builds the fixture anew for every test, so the directory is not shared between tests.
  testsupport::TempDir dir;
};

TEST_F(Files, NamesJoinPathAndBaseWithOneBackslash) {
  struct Case {
    const char* path;
    const char* fname;
    const char* dat;
    const char* idx;
  };
  // A separator is added only when the path is non-empty and does not already end in a backslash.
  // An empty path therefore gives a bare file name, and the forward slash ending the last path
  // does not count, so a backslash follows it.
  const Case cases[] = {
      {"C:\\BBS", "USER", "C:\\BBS\\USER.CTL", "C:\\BBS\\USER.IDX"},
      {"C:\\BBS\\", "USER", "C:\\BBS\\USER.CTL", "C:\\BBS\\USER.IDX"},
      {"", "USER", "USER.CTL", "USER.IDX"},
      {"C:", "USER", "C:\\USER.CTL", "C:\\USER.IDX"},
      {"/srv/bbs/", "user", "/srv/bbs/\\user.CTL", "/srv/bbs/\\user.IDX"},
  };
  HkamPtr h = make_hkam();
  for (const Case& c : cases) {
    set_text(h->HKAM_PATH, kHkamPathSize, c.path);
    set_text(h->HKAM_FNAME, kHkamFnameSize, c.fname);
    EXPECT_EQ(BUILD_FILENAMES(h.get()), 0);
    EXPECT_STREQ(DAT_FILE, c.dat);
    EXPECT_STREQ(IDX_FILE, c.idx);
  }
}

TEST_F(Files, FieldsWithoutTerminatorAreRefused) {
  for (const bool bad_path : {true, false}) {
    HkamPtr h = handle();
    // The names another database left are emptied too.
    ASSERT_EQ(BUILD_FILENAMES(h.get()), 0);
    // With every byte of the field overwritten, the search for a terminator finds none. The names
    // were emptied before that search, so a refused build cannot leave the previous pair's names
    // in the buffers.
    if (bad_path) {
      std::memset(h->HKAM_PATH, 'P', kHkamPathSize);
    } else {
      std::memset(h->HKAM_FNAME, 'F', kHkamFnameSize);
    }
    EXPECT_EQ(BUILD_FILENAMES(h.get()), -1);
    EXPECT_STREQ(DAT_FILE, "");
    EXPECT_STREQ(IDX_FILE, "");
    EXPECT_EQ(HKAM(kHkamCreate, h.get()), 2);
    EXPECT_EQ(HKAM(kHkamOpen, h.get()), 1);
    EXPECT_EQ(h->HKAM_STATUS, 0);
  }
}

TEST_F(Files, CreateMakesAnEmptyPairAndOpensIt) {
  HkamPtr h = handle();
  std::memset(h->IDX_REC, 0xAB, kIdxRecordSize);  // a slot an earlier database left
  platform::fault::reset_counts();
  EXPECT_EQ(HKAM(kHkamCreate, h.get()), 0);
  EXPECT_EQ(h->HKAM_STATUS, 1);
  // The index is a header slot plus 503 hash slots of 6 bytes: 504 * 6 = 3024. In 512-byte pieces
  // that is five full writes and one of 464 bytes, hence the 6 counted below.
  EXPECT_EQ(testsupport::read_bytes(idx()), std::vector<std::uint8_t>(3024, 0));
  EXPECT_EQ(testsupport::read_bytes(dat()), std::vector<std::uint8_t>(176, 0));
  EXPECT_EQ(calls(Call::kWrite), 6 + 1);  // the index in 512-byte pieces, record 0
  // Create clears the handle's slot buffer too, so the 0xAB bytes set above must be gone.
  EXPECT_EQ(std::vector<std::uint8_t>(h->IDX_REC, h->IDX_REC + 6), std::vector<std::uint8_t>(6, 0));

  // Refusals on an open handle change nothing, here or elsewhere.
  testsupport::TempDir elsewhere;
  // Still points at the first directory, so it can show at the end that the pair there opens after
  // the refusals.
  HkamPtr moved = handle();
  set_text(h->HKAM_PATH, kHkamPathSize, elsewhere.path());
  EXPECT_EQ(HKAM(kHkamCreate, h.get()), 2);
  EXPECT_EQ(HKAM(kHkamOpen, h.get()), 3);
  EXPECT_EQ(h->HKAM_STATUS, 1);
  EXPECT_FALSE(testsupport::file_exists(elsewhere.file("USER.CTL")));
  EXPECT_FALSE(testsupport::file_exists(elsewhere.file("USER.IDX")));

  // Close works on the descriptors and not on the names, so the path changed above does not matter
  // to it.
  EXPECT_EQ(HKAM(kHkamClose, h.get()), 0);
  EXPECT_EQ(h->HKAM_STATUS, 0);
  EXPECT_EQ(HKAM(kHkamClose, h.get()), 4);
  EXPECT_EQ(HKAM(kHkamOpen, moved.get()), 0);
  EXPECT_EQ(HKAM(kHkamClose, moved.get()), 0);
}

TEST_F(Files, CreateNeverTouchesAnExistingFile) {
  // The data file is made first. An existing USER.CTL stops create before the index is tried; an
  // existing USER.IDX stops it with a new data file already made, which it has to close and
  // remove.
  for (const char* existing : {"USER.CTL", "USER.IDX"}) {
    testsupport::TempDir here;
    HkamPtr h = handle();
    set_text(h->HKAM_PATH, kHkamPathSize, here.path());
    testsupport::write_file(here.file(existing), std::string_view("board data"));
    EXPECT_EQ(HKAM(kHkamCreate, h.get()), 2) << existing;
    EXPECT_EQ(h->HKAM_STATUS, 0);
    EXPECT_EQ(testsupport::read_file(here.file(existing)), "board data");
    // The other file of the pair is not left behind.
    const std::string other = std::string(existing) == "USER.CTL" ? "USER.IDX" : "USER.CTL";
    EXPECT_FALSE(testsupport::file_exists(here.file(other))) << existing;
  }
}

TEST_F(Files, CreatePrintsNothingWhereNoFileCanBeMade) {
  // Making the data file fails first, and create returns before it reaches a write or a CLOSEFILE,
  // the call whose failure prints a message in the next test.
  const testdb::Screen screen = testdb::run_without_terminal([&] {
    HkamPtr h = handle();
    set_text(h->HKAM_PATH, kHkamPathSize, dir.path() + "\\MISSING");
    return HKAM(kHkamCreate, h.get());
  });
  EXPECT_EQ(screen.result, 2);
  EXPECT_EQ(screen.text, "");
}

TEST_F(Files, PairThatCannotBeClosedAfterCreationIsRemoved) {
  const testdb::Screen screen = testdb::run_without_terminal([&] {
    HkamPtr h = handle();
    // Create closes the index before the data file, so the first close to fail is the index's, and
    // the message names USER.IDX.
    platform::fault::arm(Call::kClose, 1, Action::kFail, EIO);
    const int result = HKAM(kHkamCreate, h.get());
    // The handle holds neither descriptor.
    return h->IDX_HANDLE == -1 && h->DAT_HANDLE == -1 ? result : 99;
  });
  EXPECT_EQ(screen.result, 2);
  EXPECT_EQ(screen.text,
            "\n\nHKAM: Input/output error\nUnable to close: " + dir.path() + "\\USER.IDX\n\n");
  EXPECT_FALSE(testsupport::file_exists(dat()));
  EXPECT_FALSE(testsupport::file_exists(idx()));
}

TEST_F(Files, OpenNeedsBothFilesAndKeepsNoneOfAHalfPair) {
  HkamPtr h = handle();
  ASSERT_EQ(HKAM(kHkamCreate, h.get()), 0);
  ASSERT_EQ(HKAM(kHkamClose, h.get()), 0);
  // The first failed open of a process may leave handles of the system's own
  // (wine: two that are no files), so the counts begin after one.
  HkamPtr none = handle();
  set_text(none->HKAM_FNAME, kHkamFnameSize, "NONE");
  EXPECT_EQ(HKAM(kHkamOpen, none.get()), 1);
  // Either half can be the one that opens: the data file in the first round, the index in the
  // second. An equal descriptor count shows that the open half was closed again.
  for (const char* missing : {"USER.IDX", "USER.CTL"}) {
    const std::string path = dir.file(missing);
    ASSERT_EQ(std::rename(path.c_str(), (path + ".away").c_str()), 0);
    const int descriptors = testsupport::open_descriptors();
    EXPECT_EQ(HKAM(kHkamOpen, h.get()), 1) << missing;
    EXPECT_EQ(h->HKAM_STATUS, 0);
    EXPECT_EQ(h->IDX_HANDLE, -1);
    EXPECT_EQ(h->DAT_HANDLE, -1);
    EXPECT_EQ(testsupport::open_descriptors(), descriptors) << missing;
    ASSERT_EQ(std::rename((path + ".away").c_str(), path.c_str()), 0);
  }
  EXPECT_EQ(HKAM(kHkamOpen, h.get()), 0);
}

TEST_F(Files, RecordSizeMustFitTheStagingRecord) {
  // Sizes from 1 to 256 are accepted, so 0 and 257 are the nearest refused values on either side.
  for (const int recsize : {0, -1, 257, 1000}) {
    HkamPtr h = handle(recsize);
    EXPECT_EQ(HKAM(kHkamCreate, h.get()), 2) << recsize;
    EXPECT_FALSE(testsupport::file_exists(dat()));
    EXPECT_EQ(HKAM(kHkamOpen, h.get()), 1) << recsize;
  }
  HkamPtr h = handle(256);
  EXPECT_EQ(HKAM(kHkamCreate, h.get()), 0);
  EXPECT_EQ(testsupport::read_bytes(dat()).size(), 256u);

  // A size changed since the open to one that does not fit has every keyed
  // operation give -1 before it locks, reads or writes anything.
  TestDb db;
  ASSERT_EQ(db.add("ABC"), 0);
  const std::vector<std::uint8_t> dat_before = testsupport::read_bytes(db.file("CTL"));
  const std::vector<std::uint8_t> idx_before = testsupport::read_bytes(db.file("IDX"));
  // Locking is switched on so that a lock taken ahead of the size check would show in the counts.
  db.h()->RECORD_LOCKING = 1;
  for (const int recsize : {0, 257}) {
    SCOPED_TRACE(recsize);
    db.h()->DAT_RECSIZE = recsize;
    platform::fault::reset_counts();
    EXPECT_EQ(db.add("NEW", kHkamAdd), -1);
    EXPECT_EQ(db.add("NEW", kHkamAddNoScan), -1);
    EXPECT_EQ(db.read("ABC"), -1);
    // -1 is also the not-found result. Using the hash of a stored key keeps a plain miss from
    // passing for the refusal.
    db.h()->HASH_KEY = testdb::hash_of("ABC");
    EXPECT_EQ(HKAM(kHkamReadHash, db.h()), -1);
    EXPECT_EQ(db.del("ABC"), -1);
    EXPECT_EQ(db.undel("ABC"), -1);
    for (const Call call : {Call::kLock, Call::kRead, Call::kWrite, Call::kLength}) {
      EXPECT_EQ(calls(call), 0) << static_cast<int>(call);
    }
  }
  db.h()->DAT_RECSIZE = 176;
  EXPECT_EQ(db.read("ABC"), 0);
  EXPECT_EQ(testsupport::read_bytes(db.file("CTL")), dat_before);
  EXPECT_EQ(testsupport::read_bytes(db.file("IDX")), idx_before);
}

TEST_F(Files, CloseReleasesTheRecordedLocks) {
  HkamPtr h = handle();
  ASSERT_EQ(HKAM(kHkamCreate, h.get()), 0);
  h->RECORD_LOCKING = 1;
  ASSERT_EQ(LOCK_DAT(h.get(), 0, 176), 0);
  ASSERT_EQ(LOCK_IDX(h.get(), 0, 6), 0);
  platform::File other_dat(platform::open_file(dat(), platform::Access::kReadWrite));
  platform::File other_idx(platform::open_file(idx(), platform::Access::kReadWrite));
  // A refused lock through a second descriptor proves the handle's lock is really held; without
  // this, the successful locks after the close would prove nothing.
  ASSERT_EQ(platform::lock_range(other_dat.fd(), 0, 176), -1);
  platform::fault::reset_counts();
  EXPECT_EQ(HKAM(kHkamClose, h.get()), 0);
  EXPECT_EQ(calls(Call::kUnlock), 2);
  EXPECT_EQ(h->DAT_LOCK_ACTIVE + h->IDX_LOCK_ACTIVE, 0);
  EXPECT_EQ(h->DAT_HANDLE, -1);
  EXPECT_EQ(h->IDX_HANDLE, -1);
  EXPECT_EQ(platform::lock_range(other_dat.fd(), 0, 176), 0);
  EXPECT_EQ(platform::lock_range(other_idx.fd(), 0, 6), 0);
}

TEST_F(Files, UnknownOperationCodesDoNothing) {
  TestDb db;
  HkamPtr closed = make_hkam();
  db.configure(closed.get());
  const std::vector<std::uint8_t> dat_before = testsupport::read_bytes(db.file("CTL"));
  const std::vector<std::uint8_t> idx_before = testsupport::read_bytes(db.file("IDX"));
  // An open and a closed handle both go through, since the default case must act the same whatever
  // the status.
  for (struct HKAM* h : {db.h(), closed.get()}) {
    const int status = h->HKAM_STATUS;
    platform::fault::reset_counts();
    for (const int code : {6, 8, 12, -1, 1000, -1000}) {
      EXPECT_EQ(HKAM(code, h), 1) << code;
    }
    for (int call = 0; call < static_cast<int>(Call::kCount_); ++call) {
      EXPECT_EQ(calls(static_cast<Call>(call)), 0) << call;
    }
    EXPECT_EQ(h->HKAM_STATUS, status);
  }
  // The dispatcher returns 0 for a reorganisation whatever RE_ORG does, so the file comparison
  // below is what shows the database unchanged.
  EXPECT_EQ(HKAM(kHkamReorg, db.h()), 0);
  EXPECT_EQ(HKAM(kHkamOpen, nullptr), 1);
  EXPECT_EQ(testsupport::read_bytes(db.file("CTL")), dat_before);
  EXPECT_EQ(testsupport::read_bytes(db.file("IDX")), idx_before);
}

}  // namespace
