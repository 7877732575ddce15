// Preloaded into a run (LD_PRELOAD) by the tests of a file system that fills
// up: KALVITRO_FULL_AT=KIND:N makes the calls of one kind fail from the Nth
// on (counted from 1), as a full disk or a quota makes them fail.
//   space   every write to a file (not the standard streams) and every open
//           that would create a file is a call; from the Nth on the disk is
//           full: the first write takes half its bytes (a short write), later
//           ones none (ENOSPC), and no file can be created (ENOSPC)
//   rename  the Nth rename and those after it fail (ENOSPC: no room for the
//           directory entry)
//   fsync   the Nth fsync and those after it fail (ENOSPC, as a file system
//           that allocates late reports it)
//   close   as a network file system with a quota: a file's writes since
//           its last fsync reach the server only at its close, so every
//           close of a file written since is a call, and from the Nth on
//           it fails (EDQUOT) once the file is closed
// Without the variable it only passes the calls on.
#include <errno.h>
#include <fcntl.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/interpose.h"

namespace {

using interpose::mode_of;
using interpose::next;

enum kind { none, space, renames, fsyncs, closes };
kind failing = none;
long full_at = -1;  // -1 before the variable is read
long calls = 0;
bool short_written = false;
bool unsynced[1024];  // written since its last fsync, by descriptor

// Counts a call of kind `k`: true when it is to fail.
bool fails(kind k) {
  if (full_at < 0) {
    full_at = 0;
    const char* text = getenv("KALVITRO_FULL_AT");
    const char* colon = text != nullptr ? strchr(text, ':') : nullptr;
    if (colon != nullptr) {
      const size_t n = static_cast<size_t>(colon - text);
      failing = strncmp(text, "space", n) == 0    ? space
                : strncmp(text, "rename", n) == 0 ? renames
                : strncmp(text, "fsync", n) == 0  ? fsyncs
                : strncmp(text, "close", n) == 0  ? closes
                                                  : none;
      full_at = atol(colon + 1);
    }
  }
  if (k != failing || full_at == 0) return false;
  calls += 1;
  return calls >= full_at;
}

bool creates(const char* path, int flags) {
  struct stat info {};
  return (flags & O_CREAT) != 0 && stat(path, &info) != 0;
}

using open_call = int (*)(const char*, int, ...);

// A file the full disk has no room for is not made.
int open_unless_full(open_call real, const char* path, int flags, mode_t mode) {
  if (creates(path, flags) && fails(space)) {
    errno = ENOSPC;
    return -1;
  }
  return real(path, flags, mode);
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static auto real = next<open_call>("open");
  return open_unless_full(real, path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  static auto real = next<open_call>("open64");
  return open_unless_full(real, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  if (fd > 2 && fd < 1024 && size > 0) unsynced[fd] = true;
  // The standard streams are not files of the folder.
  if (fd > 2 && size > 0 && fails(space)) {
    if (!short_written && size > 1) {
      short_written = true;
      return real(fd, data, size / 2);
    }
    errno = ENOSPC;
    return -1;
  }
  return real(fd, data, size);
}

int rename(const char* from, const char* to) {
  if (fails(renames)) {
    errno = ENOSPC;
    return -1;
  }
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

int fsync(int fd) {
  if (fails(fsyncs)) {
    errno = ENOSPC;
    return -1;
  }
  if (fd >= 0 && fd < 1024) unsynced[fd] = false;
  static auto real = next<int (*)(int)>("fsync");
  return real(fd);
}

int close(int fd) {
  const bool written = fd > 2 && fd < 1024 && unsynced[fd];
  if (fd >= 0 && fd < 1024) unsynced[fd] = false;
  static auto real = next<int (*)(int)>("close");
  const int closed = real(fd);
  if (closed == 0 && written && fails(closes)) {
    errno = EDQUOT;
    return -1;
  }
  return closed;
}

}  // extern "C"
