/*
 * Runs the program's readers under a fuzzer: the stops that would end the process throw
 * fuzz::stopped instead, so the caller can catch each refusal and judge its message with
 * check_message. enter_scratch moves the process once into a fresh temporary folder with standard
 * output discarded, so files written under relative names land there. split cuts one fuzz input
 * into several file texts at "--8<--\n" lines, and write puts each on disk. check_message aborts,
 * so the fuzzer reports a finding, on a refusal that is blank, spans lines or names no file.
 */
#include "tests/fuzz/fuzz.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/platform.h"
#include "tools/analyze/analysis.h"

// The replacements: the fuzz build links these instead of platform/fatal.cpp
// and tools/analyze/fail.cpp.
namespace kalvitro {
void fatal_stop(const char* message) {
  throw fuzz::stopped{message};
}
void fatal_item(const char* item) {
  throw fuzz::stopped{std::string(" ") + item};
}
}  // namespace kalvitro
namespace kalvitro::analysis {
void fail(const std::string& message) {
  throw fuzz::stopped{message};
}
}  // namespace kalvitro::analysis

namespace fuzz {

void enter_scratch() {
  // Only the first call makes a folder; every later input is written into that same one.
  static bool done = false;
  if (done) return;
  done = true;
  const char* tmp = std::getenv("TMPDIR");
  std::string pattern = std::string(tmp != nullptr ? tmp : "/tmp") + "/kalvitro-fuzz-XXXXXX";
  // Without the scratch folder the run cannot go on, so it aborts.
  if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0) std::abort();
  const int null = ::open("/dev/null", O_WRONLY);
  // Descriptor 1 now points at /dev/null; standard error stays open for the fuzz diagnostics.
  if (null < 0 || ::dup2(null, 1) < 0) std::abort();
  ::close(null);
}

std::string seeds() {
  return KALVITRO_FUZZ_SEEDS;
}

std::string read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "fuzz: cannot read %s\n", path.c_str());
    std::abort();
  }
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

void write(const std::string& name, const std::uint8_t* data, std::size_t size) {
  std::FILE* f = std::fopen(name.c_str(), "wb");
  if (f == nullptr || std::fwrite(data, 1, size, f) != size || std::fclose(f) != 0) std::abort();
}

void write(const std::string& name, const std::string& data) {
  write(name, reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
}

std::vector<std::string> split(const std::uint8_t* data, std::size_t size, std::size_t parts) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string cut = "--8<--\n";
  std::vector<std::string> out;
  std::size_t at = 0;
  // Always returns exactly `parts` strings, the last taking all text after the (parts-1)th cut,
  // further cut lines included. Example with parts 3 and "a--8<--\nb": "a" is cut off, no second
  // cut is found, "b" is pushed and resize adds an empty third.
  while (out.size() + 1 < parts) {
    const std::size_t next = text.find(cut, at);
    if (next == std::string::npos) break;
    out.push_back(text.substr(at, next - at));
    at = next + cut.size();
  }
  out.push_back(text.substr(at));
  out.resize(parts);
  return out;
}

void check_message(const std::string& message, const std::vector<std::string>& files) {
  if (const char* log = std::getenv("KALVITRO_FUZZ_MESSAGES")) {
    std::FILE* f = std::fopen(log, "a");
    if (f != nullptr) {
      std::fprintf(f, "%s\n", message.c_str());
      std::fclose(f);
    }
  }
  // The generator's own stop for a seed whose first step is negative: its
  // wording is the program's documented one (README, seed).
  if (message == "*** Random number is negative ***") return;
  const char* fault = nullptr;
  // An empty message and one of spaces only both count as empty.
  if (message.find_first_not_of(' ') == std::string::npos) fault = "an empty message";
  for (const char c : message)
    if (static_cast<unsigned char>(c) < 32 || c == 127) fault = "a control character (more than one line?)";
  // A result refused for what several files hold together names them by
  // their number ("the 2 files: no two peaks ...").
  bool named = message.compare(0, 4, "the ") == 0 && message.find(" files") != std::string::npos;
  // A file counts as named when its name appears anywhere in the message as a substring.
  for (const std::string& f : files) named = named || message.find(f) != std::string::npos;
  if (fault == nullptr && !named) fault = "no file named";
  if (fault == nullptr) return;
  std::fprintf(stderr, "fuzz: refusal with %s:\n[%s]\n", fault, message.c_str());
  std::abort();
}

}  // namespace fuzz
