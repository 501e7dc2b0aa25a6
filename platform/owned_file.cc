// File, the owner of one descriptor: the same on every system.

#include "platform/platform.h"

namespace platform {

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.release();
  }
  return *this;
}

File::~File() {
  close();
}

int File::release() {
  const int fd = fd_;
  fd_ = -1;
  return fd;
}

int File::close() {
  if (fd_ < 0) return 0;
  return platform::close(release());
}

}  // namespace platform
