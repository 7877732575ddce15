// Whole files: hashing, reading, replacing atomically, and the lock that
// keeps one run per folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/internal.h"
#include "platform/names.h"
#include "platform/platform.h"

namespace kalvitro {

// Writes all of `text` on `fd`; false on an error or a full disk.
bool write_all(int fd, const char* text, size_t size) {
  while (size > 0) {
    const ssize_t n = ::write(fd, text, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      if (n == 0) errno = ENOSPC;
      return false;
    }
    text += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

std::uint64_t hash_bytes(std::uint64_t hash, const char* data, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) {
    hash ^= static_cast<unsigned char>(data[k]);
    hash *= 1099511628211ull;
  }
  return hash;
}

bool hash_file(const char* name, std::uint64_t limit, std::uint64_t& length, std::uint64_t& hash) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    ::close(fd);
    return false;
  }
  std::uint64_t h = hash_start;
  std::uint64_t n = 0;
  char buffer[1 << 16];
  while (n < limit) {
    const std::uint64_t want = limit - n < sizeof buffer ? limit - n : sizeof buffer;
    const ssize_t got = ::read(fd, buffer, static_cast<size_t>(want));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    h = hash_bytes(h, buffer, static_cast<size_t>(got));
    n += static_cast<std::uint64_t>(got);
  }
  ::close(fd);
  length = n;
  hash = h;
  return true;
}

bool read_whole_file(const char* name, std::string& data, std::uint64_t limit) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
      static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    errno = EFBIG;
    return false;
  }
  data.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
    if (data.size() > limit) {
      ::close(fd);
      errno = EFBIG;
      return false;
    }
  }
  ::close(fd);
  return true;
}

void replace_file(const char* name, const std::string& data) {
  char temp[256];
  std::snprintf(temp, sizeof temp, "%s.tmp", name);
  const char* failed = temp;
  int error = 0;
  const int fd = ::open(temp, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    error = errno;
  } else {
    if (!write_all(fd, data.data(), data.size())) error = errno;
    // On disk before it is renamed into place: a power loss then leaves
    // either the old file or the new one.
    if (error == 0 && ::fsync(fd) != 0) error = errno;
    if (::close(fd) != 0 && error == 0) error = errno;
    if (error == 0 && std::rename(temp, name) != 0) {
      error = errno;
      failed = name;
    }
  }
  if (error != 0) {
    ::unlink(temp);
    char message[512];
    std::snprintf(message, sizeof message, " ERROR: cannot write %s: %s", failed,
                  std::strerror(error));
    fatal_stop(message);
  }
}

namespace {

// A lock handed down by the process that started this run (kalvitro-analyze
// sweep-run holds the folder's lock from its check to its verification): the
// descriptor named by the environment variable is taken when it is open on
// this very lock file and holds, or can take, the exclusive lock. A lock held
// through another descriptor refuses it, as it refuses a run of our own.
bool inherited_lock(const char* name) {
  const char* text = std::getenv(inherited_lock_variable);
  if (text == nullptr) return false;
  int fd = 0;
  for (const char* c = text; *c != '\0'; ++c) {
    if (*c < '0' || *c > '9' || fd > 100000) return false;
    fd = fd * 10 + (*c - '0');
  }
  struct stat held {};
  struct stat named {};
  if (*text == '\0' || ::fstat(fd, &held) != 0 || ::stat(name, &named) != 0 ||
      !S_ISREG(held.st_mode) || held.st_dev != named.st_dev || held.st_ino != named.st_ino)
    return false;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) return false;
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  return true;
}

}  // namespace

bool lock_folder(const char* name) {
  if (inherited_lock(name)) return true;
  // The descriptor stays open for the life of the process: the kernel drops
  // the lock when the process ends, however it ends.
  const int fd = ::open(name, O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (fd < 0) {
    char message[512];
    std::snprintf(message, sizeof message, " ERROR: cannot open %s: %s", name,
                  std::strerror(errno));
    fatal_stop(message);
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return false;
  }
  return true;
}

}  // namespace kalvitro
