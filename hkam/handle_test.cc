/*
 * Checks both ends of a handle's life: a new one is zeroed with three separate writable buffers,
 * and the owning pointer closes its files before freeing it.
 */
#include <fcntl.h>

#include <cstring>

#include <gtest/gtest.h>

#include "hkam/testdb.h"

namespace {

using testdb::TestDb;

TEST(Handle, NewHandleIsClosedAndEmptyWithThreeBuffers) {
  struct HKAM* h = ALLOCATE_FCB();
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->HKAM_STATUS, 0);
  EXPECT_EQ(h->RECORD_LOCKING, 0);
  EXPECT_EQ(h->DAT_LOCK_ACTIVE, 0);
  EXPECT_EQ(h->IDX_LOCK_ACTIVE, 0);
  EXPECT_EQ(h->DAT_RECSIZE, 0);
  EXPECT_STREQ(h->HKAM_PATH, "");
  EXPECT_STREQ(h->HKAM_FNAME, "");
  EXPECT_STREQ(h->STRING_KEY, "");
  ASSERT_NE(h->USER_REC, nullptr);
  ASSERT_NE(h->USER_MSG_REC, nullptr);
  ASSERT_NE(h->IDX_REC, nullptr);
  EXPECT_NE(h->USER_REC, h->USER_MSG_REC);
  EXPECT_NE(h->USER_MSG_REC, h->IDX_REC);
  // Each buffer is as long as its record (the sanitizer checks the bounds).
  std::memset(h->USER_REC, 0xA5, 176);
  std::memset(h->USER_MSG_REC, 0xA5, 16);
  std::memset(h->IDX_REC, 0xA5, 6);
  RELEASE_FCB(h);
  RELEASE_FCB(nullptr);
}

TEST(Handle, OwnerClosesAnOpenHandleBeforeReleasingIt) {
  TestDb db;
  // Both descriptors are copied out now because the handle no longer exists after the reset.
  // F_GETFD fails on a descriptor that is not open, so the change from success here to -1 below
  // shows that the owner really closed the files.
  const int dat_fd = db.h()->DAT_HANDLE;
  const int idx_fd = db.h()->IDX_HANDLE;
  ASSERT_EQ(db.h()->HKAM_STATUS, 1);
  ASSERT_NE(::fcntl(dat_fd, F_GETFD), -1);
  HkamPtr owner = db.take_handle();
  owner.reset();
  EXPECT_EQ(::fcntl(dat_fd, F_GETFD), -1);
  EXPECT_EQ(::fcntl(idx_fd, F_GETFD), -1);
  HkamPtr closed = make_hkam();
  closed.reset();  // a closed handle is only released
}

}  // namespace
