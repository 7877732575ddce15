// Broken and extreme input files: the run ends normally, with exit status
// 1 (refused) or 2 (finished with a PROBLEMS line), never by a crash or undefined behaviour (the
// sanitizer build runs this too, and stops at the first sign of either).
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/helpers.h"

namespace kalvitro {
namespace {

// Values that have broken simulation codes: zeros, signs, extremes, words,
// and values whose squares, cubes or inverses overflow.
const char* const nasty[] = {
    "0",    "-1", "1e308",      "-1e308",      "1e-320", "nan",    "inf", "",
    "abc",  "-0", "2147483648", ".5",          "T",      ".true.", "1d5", "3e38",
    "1e-9", "7,", ",",          "-2147483648", "1e150",  "1e-200", "12",  "5e-324"};
constexpr int nasty_count = sizeof nasty / sizeof nasty[0];

struct Files {
  std::vector<std::string> run, model, conf;
};

// A small valid run: few cycles, so that every case stays quick.
Files valid() {
  return {{"h", "1 5 5 1 7", "h", "0.3", "h", "8 4", "h", "20 2.0 0.5 0.756"},
          {"h", "T T", "h", "1.0 1.0 1.0 2.5"},
          {"6.0", "3", "0.3", "1 1 1", "2 2 2", "3 3 3.5"}};
}

std::string join(const std::vector<std::string>& lines) {
  std::string s;
  for (const std::string& l : lines) s += l + "\n";
  return s;
}

// Replaces the k-th blank-separated value of a line.
void replace_value(std::string& line, int k, const std::string& value) {
  size_t start = 0;
  for (int i = 0; i < k; ++i) {
    size_t blank = line.find(' ', start);
    if (blank == std::string::npos) {
      line += " " + value;
      return;
    }
    start = blank + 1;
  }
  size_t end = line.find(' ', start);
  line.replace(start, end == std::string::npos ? std::string::npos : end - start, value);
}

TEST(Robustness, BrokenInputNeverCrashes) {
  test::DataStream stream{99};
  auto next = [&stream](int n) { return test::next_below(stream, n); };
  int ended_normally = 0;
  int refused = 0;
  for (int trial = 0; trial < 120; ++trial) {
    test::TempDir dir;
    Files f = valid();
    // Mutate one to three values of the data lines, never the cycle counts
    // (a huge count is valid input that would only take long).
    const int mutations = 1 + next(3);
    for (int m = 0; m < mutations; ++m) {
      const int file = next(3);
      std::vector<std::string>& lines = file == 0 ? f.run : file == 1 ? f.model : f.conf;
      int line;
      int value;
      if (file == 0) {
        const int choice = next(5);  // line 2: only start_from_file and seed
        line = choice < 2 ? 1 : (choice == 2 ? 3 : (choice == 3 ? 5 : 7));
        value = line == 1 ? (next(2) == 0 ? 0 : 4) : next(4);
      } else {
        line = file == 1 ? (next(2) == 0 ? 1 : 3) : next(static_cast<int>(lines.size()));
        value = next(4);
      }
      replace_value(lines[static_cast<size_t>(line)], value, nasty[next(nasty_count)]);
    }
    if (next(8) == 0) f.conf.pop_back();          // a configuration that ends too early
    if (next(8) == 0) f.conf.back() = f.conf[3];  // two particles at one position
    test::write_file("fort.15", join(f.run));
    test::write_file("fort.25", join(f.model));
    test::write_file("fort.11", join(f.conf));
    const test::RunResult r = test::run_program("timeout", "60 '" KALVITRO_BINARY "'");
    const int code = r.exit_status;
    ASSERT_TRUE(code == 0 || code == 1 || code == 2)
        << "exit " << code << " (-1: a crash) on\n"
        << join(f.run) << join(f.model) << join(f.conf) << r.error;
    // Standard error holds nothing but warnings of numbers ignored after a
    // line's last value (a changed value may add one).
    for (size_t at = 0; at < r.error.size();) {
      const size_t end = r.error.find('\n', at);
      ASSERT_NE(end, std::string::npos) << r.error;
      EXPECT_EQ(r.error.compare(at, 19, "kalvitro: warning: "), 0) << r.error.substr(at, end - at);
      at = end + 1;
    }
    if (code == 1) {
      ++refused;
      const std::string& out = r.output;
      const std::string last = out.substr(out.rfind('\n', out.size() - 2) + 1);
      EXPECT_TRUE(last.find("ERROR") != std::string::npos ||
                  last.find("Random number is negative") != std::string::npos)
          << last;
    } else {
      // A run reported as a success has sound numbers only.
      if (code == 0) {
        std::string text = r.output + test::read_file("fort.66");
        for (char& ch : text) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
        EXPECT_EQ(text.find("nan"), std::string::npos) << r.output;
        EXPECT_EQ(text.find("inf"), std::string::npos) << r.output;
      }
      // A run that ends with status 2 has said why in its report.
      if (code == 2) {
        EXPECT_NE(r.output.find("######### PROBLEMS "), std::string::npos);
      }
      ++ended_normally;
    }
  }
  EXPECT_GT(ended_normally, 10);
  EXPECT_GT(refused, 10);
}

}  // namespace
}  // namespace kalvitro
