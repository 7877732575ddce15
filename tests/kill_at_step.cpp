// Preloaded into a run (LD_PRELOAD) by the tests that kill it at each step
// of its work on the folder: every call that changes a file or a name in it
// (an open for writing, a write to a file, a truncation, a removal, a
// rename) is a step, counted from 1. With KALVITRO_KILL_AT_STEP=N the
// process kills itself with SIGKILL just before step N, as a kill arriving
// between two steps would. Without the variable it only passes the calls on.
// With KALVITRO_KILL_PARENT set as well, its parent is killed first (the run
// of a sweep killed with the sweep-run that started it, as when the whole
// task is killed).
#include <fcntl.h>
#include <signal.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/types.h>
#include <unistd.h>

#include "tests/interpose.h"

namespace {

using interpose::mode_of;
using interpose::next;

long kill_at = -1;  // the step to die before; 0 when none, -1 before the variable is read
long steps = 0;

void step() {
  if (kill_at < 0) {
    const char* text = getenv("KALVITRO_KILL_AT_STEP");
    kill_at = text != nullptr ? atol(text) : 0;
  }
  steps += 1;
  if (kill_at > 0 && steps == kill_at) {
    if (getenv("KALVITRO_KILL_PARENT") != nullptr) kill(getppid(), SIGKILL);
    raise(SIGKILL);
  }
}

bool changes(int flags) {
  return (flags & (O_WRONLY | O_RDWR | O_CREAT | O_TRUNC)) != 0;
}

}  // namespace

extern "C" {

int open(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (changes(flags)) step();
  static auto real = next<int (*)(const char*, int, ...)>("open");
  return real(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (changes(flags)) step();
  static auto real = next<int (*)(const char*, int, ...)>("open64");
  return real(path, flags, mode);
}

int __open_2(const char* path, int flags) {
  if (changes(flags)) step();
  static auto real = next<int (*)(const char*, int)>("__open_2");
  return real(path, flags);
}

int __open64_2(const char* path, int flags) {
  if (changes(flags)) step();
  static auto real = next<int (*)(const char*, int)>("__open64_2");
  return real(path, flags);
}

int openat(int dir, const char* path, int flags, ...) {
  va_list args;
  va_start(args, flags);
  const mode_t mode = mode_of(flags, args);
  va_end(args);
  if (changes(flags)) step();
  static auto real = next<int (*)(int, const char*, int, ...)>("openat");
  return real(dir, path, flags, mode);
}

ssize_t write(int fd, const void* data, size_t size) {
  // The standard streams are not files of the folder.
  if (fd > 2) step();
  static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
  return real(fd, data, size);
}

int ftruncate(int fd, off_t length) {
  step();
  static auto real = next<int (*)(int, off_t)>("ftruncate");
  return real(fd, length);
}

int unlink(const char* path) {
  step();
  static auto real = next<int (*)(const char*)>("unlink");
  return real(path);
}

int remove(const char* path) {
  step();
  static auto real = next<int (*)(const char*)>("remove");
  return real(path);
}

int rename(const char* from, const char* to) {
  step();
  static auto real = next<int (*)(const char*, const char*)>("rename");
  return real(from, to);
}

}  // extern "C"
