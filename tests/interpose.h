// For the libraries the tests preload into a run (kill_at_step.cpp,
// full_at_step.cpp): the function a preloaded one stands in front of, and
// the mode argument of an open, read only when the call has one.
#pragma once

#include <dlfcn.h>
#include <fcntl.h>
#include <stdarg.h>
#include <sys/types.h>

namespace interpose {

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

inline mode_t mode_of(int flags, va_list args) {
  return (flags & (O_CREAT | O_TMPFILE)) != 0 ? static_cast<mode_t>(va_arg(args, int)) : 0;
}

}  // namespace interpose
