// The file layer: opening what a path names with the checks a reader needs,
// text read in bounded lines, whole files, hashing, replacing atomically,
// and the lock that keeps one run per folder.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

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

namespace {

// What a path names, for a refusal: "a directory", ...; null for a regular file.
const char* kind_of(mode_t mode) {
  if (S_ISREG(mode)) return nullptr;
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO (named pipe)";
  if (S_ISCHR(mode)) return "a character device";
  if (S_ISBLK(mode)) return "a block device";
  if (S_ISSOCK(mode)) return "a socket";
  return "not a regular file";
}

// Opens `name` for reading as `use` asks; -1 with the reason in `why`, and
// `opened` false when the path could not be opened at all. For a regular
// file the open does not wait (O_NONBLOCK): a FIFO is found by fstat and
// refused before any read could wait for a writer.
int open_for_reading(const char* name, file_use use, std::string& why, bool& opened) {
  const int flags = O_RDONLY | O_CLOEXEC | (use == file_use::regular ? O_NONBLOCK : 0);
  if (use == file_use::stream) {
    // Opening a directory succeeds: it is named before anything is read.
    struct stat info {};
    if (::stat(name, &info) == 0 && S_ISDIR(info.st_mode)) {
      opened = true;
      why = "it is a directory, not a file";
      return -1;
    }
  }
  int fd;
  do fd = ::open(name, flags);
  while (fd < 0 && errno == EINTR);
  opened = fd >= 0;
  if (fd < 0) {
    why = std::strerror(errno);
    return -1;
  }
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return -1;
  }
  const char* kind = kind_of(info.st_mode);
  if (kind != nullptr && (use == file_use::regular || S_ISDIR(info.st_mode))) {
    why = std::string("it is ") + kind + ", not a file";
    ::close(fd);
    return -1;
  }
  if (use == file_use::regular) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

std::uint64_t hash_bytes(std::uint64_t hash, const char* data, std::size_t size) {
  for (std::size_t k = 0; k < size; ++k) {
    hash ^= static_cast<unsigned char>(data[k]);
    hash *= 1099511628211ull;  // the 64-bit FNV prime
  }
  return hash;
}

bool hash_file(const char* name, std::uint64_t limit, std::uint64_t& length, std::uint64_t& hash) {
  std::string why;
  bool opened = false;
  const int fd = open_for_reading(name, file_use::regular, why, opened);
  if (fd < 0) return false;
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

bool open_text_file(const char* name, file_use use, text_file& file, std::string& error) {
  std::string why;
  bool opened = false;
  const int fd = open_for_reading(name, use, why, opened);
  if (fd < 0) {
    error = std::string(opened ? "cannot read " : "cannot open ") + name + ": " + why;
    return false;
  }
  file.file = ::fdopen(fd, "r");
  if (file.file == nullptr) {
    error = std::string("cannot open ") + name + ": " + std::strerror(errno);
    ::close(fd);
    return false;
  }
  file.name = name;
  file.line_number = 0;
  file.ended = true;
  return true;
}

int next_text_line(text_file& file, std::string& line, std::string& error) {
  line.clear();
  int c = getc_unlocked(file.file);
  while (c != EOF && c != '\n') {
    if (line.size() == max_line_length) {
      error = file.name + " line " + std::to_string(file.line_number + 1) +
              ": expected a line of at most " + std::to_string(max_line_length) +
              " characters, found a longer one";
      return -1;
    }
    line.push_back(static_cast<char>(c));
    c = getc_unlocked(file.file);
  }
  if (c == EOF && std::ferror(file.file)) {
    error = file.name + " line " + std::to_string(file.line_number + 1) +
            ": cannot read: " + std::strerror(errno);
    return -1;
  }
  if (c == EOF && line.empty()) return 0;
  file.line_number += 1;
  file.ended = c == '\n';
  return 1;
}

void close_text_file(text_file& file) {
  if (file.file != nullptr) std::fclose(file.file);
  file.file = nullptr;
}

bool read_text_lines(const char* name, file_use use, std::vector<std::string>& lines, bool& torn,
                     std::string& error) {
  text_file file;
  if (!open_text_file(name, use, file, error)) return false;
  lines.clear();
  std::string line;
  int got;
  while ((got = next_text_line(file, line, error)) == 1) lines.push_back(line);
  torn = !file.ended;
  close_text_file(file);
  return got == 0;
}

bool read_whole_file(const char* name, std::string& data, std::uint64_t limit, std::string& why) {
  bool opened = false;
  const int fd = open_for_reading(name, file_use::regular, why, opened);
  if (fd < 0) return false;
  struct stat info {};
  if (::fstat(fd, &info) != 0) {
    why = std::strerror(errno);
    ::close(fd);
    return false;
  }
  if (static_cast<std::uint64_t>(info.st_size) > limit) {
    ::close(fd);
    why = "larger than " + std::to_string(limit) + " bytes";
    return false;
  }
  data.clear();
  char buffer[1 << 16];
  for (;;) {
    const ssize_t got = ::read(fd, buffer, sizeof buffer);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      why = std::strerror(errno);
      ::close(fd);
      return false;
    }
    if (got == 0) break;
    data.append(buffer, static_cast<size_t>(got));
    if (data.size() > limit) {
      ::close(fd);
      why = "larger than " + std::to_string(limit) + " bytes";
      return false;
    }
  }
  ::close(fd);
  return true;
}

bool read_whole_file(const char* name, std::string& data, std::uint64_t limit) {
  std::string why;
  return read_whole_file(name, data, limit, why);
}

bool output_place(const char* name, std::string& why) {
  struct stat info {};
  // Nothing there (or nothing it can see): the write itself says what fails.
  if (::stat(name, &info) != 0) return true;
  if (S_ISDIR(info.st_mode) || S_ISFIFO(info.st_mode) || S_ISSOCK(info.st_mode)) {
    why = std::string("it is ") + kind_of(info.st_mode) + ", not a file";
    return false;
  }
  return true;
}

std::string replacement_name(const char* name) {
  return std::string(name) + ".tmp";
}

namespace {

// Opens the temporary `temp` for a replacement and locks it, waiting while
// another process replaces the same file through it. The lock is taken on
// the file that `temp` still names: one that the other process renamed into
// place meanwhile is its result, left alone, and the open is made again.
// -1 with errno when it cannot be opened. Where the file system has no locks
// the replacement goes on without one.
int open_replacement(const std::string& temp) {
  for (;;) {
    int fd;
    do fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) return -1;
    int locked;
    do locked = ::flock(fd, LOCK_EX);
    while (locked != 0 && errno == EINTR);
    struct stat held {};
    struct stat named {};
    if (locked != 0 || (::fstat(fd, &held) == 0 && ::stat(temp.c_str(), &named) == 0 &&
                        held.st_dev == named.st_dev && held.st_ino == named.st_ino))
      return fd;
    ::close(fd);
  }
}

}  // namespace

bool replace_file(const char* name, const std::string& data, std::string& error) {
  const std::string temp = replacement_name(name);
  std::string failed = temp;
  int code = 0;
  const int fd = open_replacement(temp);
  if (fd < 0) {
    error = "cannot write " + temp + ": " + std::strerror(errno);
    return false;
  }
  // A second descriptor keeps the lock until the rename, so that the first
  // can be closed (and its error seen) before it.
  const int lock = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
  if (lock < 0) code = errno;
  // A temporary that a killed replacement left is written over from its start.
  if (code == 0 && ::ftruncate(fd, 0) != 0) code = errno;
  if (code == 0 && !write_all(fd, data.data(), data.size())) code = errno;
  // On disk before it is renamed into place: a power loss then leaves
  // either the old file or the new one.
  if (code == 0 && ::fsync(fd) != 0) code = errno;
  if (::close(fd) != 0 && code == 0) code = errno;
  if (code == 0 && std::rename(temp.c_str(), name) != 0) {
    code = errno;
    failed = name;
  }
  // Removed while it is still locked: a process waiting for it then finds
  // it gone and makes its own.
  if (code != 0) ::unlink(temp.c_str());
  if (lock >= 0) ::close(lock);
  if (code == 0) return true;
  error = "cannot write " + failed + ": " + std::strerror(code);
  return false;
}

void replace_file(const char* name, const std::string& data) {
  std::string error;
  if (!replace_file(name, data, error)) fatal_stop((" ERROR: " + error).c_str());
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
  int locked;
  do {
    locked = ::flock(fd, LOCK_EX | LOCK_NB);
  } while (locked != 0 && errno == EINTR);
  if (locked != 0) {
    const int error = errno;
    ::close(fd);
    if (error == EWOULDBLOCK) return false;
    // Not another run: a file system without locks (ENOLCK), say. Saying the
    // folder is in use would send the user looking for a run that is not there.
    char message[512];
    std::snprintf(message, sizeof message, " ERROR: cannot lock %s: %s", name,
                  std::strerror(error));
    fatal_stop(message);
  }
  return true;
}

void hold_standard_streams() {
  for (int fd = 0; fd <= 2; ++fd) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // The lowest free number: this stream's, the lower ones being open.
    const int held = ::open("/dev/null", O_RDONLY);
    if (held >= 0 && held != fd) {
      ::dup2(held, fd);
      ::close(held);
    }
  }
}

bool folder_lock_held(const char* name) {
  const int fd = ::open(name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return false;
  // A shared lock is refused only while a run holds the exclusive one.
  const bool held = ::flock(fd, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
  ::close(fd);
  return held;
}

}  // namespace kalvitro
