// Naming a database on the command line. BASE is a host path (/srv/bbs/USER)
// or a DOS path (C:\ZQ\USER) without extension; its directory part becomes the
// handle's HKAM_PATH and its last component HKAM_FNAME, so the files are
// BASE.CTL and BASE.IDX, found by the platform layer without regard to case.
// The kind of database fixes the record layout the handle is told about.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace hkamutil {

enum class Kind {
  kUser,     // string-keyed USER_RECORDs of 176 bytes, keyed by USER_NAME
  kUserMsg,  // binary-keyed USER_MSG_RECORDs of 16 bytes, keyed by caller number
};

struct KindLayout {
  int record_size;   // DAT_RECSIZE
  int key_position;  // DAT_KEYPOS
  int key_type;      // DAT_KEYTYPE
};
KindLayout layout_of(Kind kind);

struct Base {
  std::string typed;      // BASE as given, for messages
  std::string directory;  // HKAM_PATH: the directory part, without its last separator
  std::string name;       // HKAM_FNAME: the last component

  std::string data_file() const { return typed + ".CTL"; }
  std::string index_file() const { return typed + ".IDX"; }
};

// Splits BASE. Returns an empty text and fills `base`, or the reason why BASE
// cannot name a database (no last component, one longer than 15 characters, a
// directory part that does not fit HKAM_PATH).
std::string split_base(std::string_view typed, Base& base);

}  // namespace hkamutil
