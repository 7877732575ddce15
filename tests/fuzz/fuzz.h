// Shared by the fuzz targets: the scratch folder each target works in, the
// replacement of the program's fatal stop and of the tool's failure (both
// throw `stopped` back to the target instead of ending the process), and the
// check every refusal must pass.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace fuzz {

// What the fatal stop or the tool's failure would have printed.
struct stopped {
  std::string message;
};

// Makes a scratch folder under $TMPDIR and moves into it (once); standard
// output goes to /dev/null from then on (the report, the tools' tables).
void enter_scratch();
// The folder of the seed corpora (tests/fuzz/seeds).
std::string seeds();
// A file whole: a seed or a fixture; an unreadable one aborts.
std::string read(const std::string& path);
void write(const std::string& name, const std::string& data);
void write(const std::string& name, const std::uint8_t* data, std::size_t size);
// The parts of a multi-file input, split at lines "--8<--" (missing parts
// are empty).
std::vector<std::string> split(const std::uint8_t* data, std::size_t size, std::size_t parts);

// A refusal must be one line of printable text that names one of `files`
// (a path ending in one of them): otherwise the target aborts, which the
// fuzzer reports as a crash. With KALVITRO_FUZZ_MESSAGES set, every message
// is appended to that file too (for a look at what users are told).
void check_message(const std::string& message, const std::vector<std::string>& files);

}  // namespace fuzz
