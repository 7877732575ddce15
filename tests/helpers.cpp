#include "tests/helpers.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "io/layout.h"
#include "io/start_source.h"
#include "model/cells.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "model/window.h"
#include "platform/names.h"
#include "platform/platform.h"
#include "random/random.h"

extern char** environ;

namespace kalvitro::test {

void reset_state() {
  close_channels();
  sys1 = {};
  pot1 = {};
  conf1 = {};
  grand = {};
  random = {};
  luxury1 = {};
  start_source = {};
  cell1.active = 0;  // a list built by an earlier test belongs to its configuration
  std::memset(&window1, 0, sizeof window1);  // a plain run again (large: no copy on the stack)
}

void set_model(double epsilon, double sigma, double cutoff, bool tail, bool shift) {
  reset_state();
  pot1.pi = 4.0 * std::atan(1.0);
  pot1.cutoff = cutoff;
  pot1.cutoff_sq = cutoff * cutoff;
  pot1.four_eps = 4.0 * epsilon;
  pot1.fortyeight_eps = 48.0 * epsilon;
  pot1.sigma_sq = sigma * sigma;
  pot1.use_tail = tail ? 1 : 0;
  pot1.use_shift = shift ? 1 : 0;
  if (shift) {
    double scratch;
    ener(pot1.shift_energy, scratch, pot1.cutoff_sq);
  }
}

void set_box(double box_length, double temperature) {
  sys1.box_length = box_length;
  sys1.half_box = 0.5 * box_length;
  sys1.temperature = temperature;
  sys1.beta = 1.0 / temperature;
}

void place(std::int32_t i, double x, double y, double z) {
  conf1.x[i] = x;
  conf1.y[i] = y;
  conf1.z[i] = z;
}

TempDir::TempDir(const std::string& base) {
  close_channels();  // channels of an earlier test in this process belong to its folder
  std::string pattern = base + "/kalvitro-test-XXXXXX";
  char* made = mkdtemp(pattern.data());
  if (made == nullptr) std::abort();
  path_ = made;
  previous_ = std::filesystem::current_path().string();
  std::filesystem::current_path(path_);
}

TempDir::~TempDir() {
  close_channels();
  std::filesystem::current_path(previous_);
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

#ifdef KALVITRO_SANITIZED
constexpr bool sanitized = true;
#else
constexpr bool sanitized = false;
#endif

LeaksCheckedOnce::LeaksCheckedOnce() {
  if (!sanitized) return;
  const char* const options = std::getenv("ASAN_OPTIONS");
  had_ = options != nullptr;
  if (had_) previous_ = options;
  ::setenv("ASAN_OPTIONS", had_ ? (previous_ + ":detect_leaks=0").c_str() : "detect_leaks=0", 1);
}

LeaksCheckedOnce::~LeaksCheckedOnce() {
  if (!sanitized) return;
  if (had_)
    ::setenv("ASAN_OPTIONS", previous_.c_str(), 1);
  else
    ::unsetenv("ASAN_OPTIONS");
}

void write_file(const std::string& name, const std::string& text) {
  std::ofstream out(name, std::ios::binary);
  out << text;
  out.close();
  // A fixture that was not written would leave the test checking another input.
  if (!out) ADD_FAILURE() << "cannot write the test file " << name;
}

std::string read_file(const std::string& name) {
  std::ifstream in(name, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

bool file_exists(const std::string& name) {
  return std::filesystem::exists(name);
}

std::size_t count_lines(const std::string& name) {
  std::size_t n = 0;
  for (char c : read_file(name)) n += c == '\n' ? 1 : 0;
  return n;
}

pid_t run_in(const std::string& folder) {
  for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
    std::error_code ec;
    if (std::filesystem::read_symlink(entry.path() / "cwd", ec).string() != folder || ec) continue;
    std::ifstream comm(entry.path() / "comm");
    std::string name;
    if (std::getline(comm, name) && name == "kalvitro")
      return static_cast<pid_t>(std::stol(entry.path().filename().string()));
  }
  return 0;
}

RunResult run_program(const std::string& program, const std::string& arguments) {
  const std::string command =
      "'" + program + "' " + arguments + " > report.out 2> report.err < /dev/null";
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, read_file("report.out"),
          read_file("report.err")};
}

RunResult run_kalvitro() {
  return run_program(KALVITRO_BINARY);
}

std::map<std::string, std::string> folder_files(const std::string& dir) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    if (entry.is_regular_file() && entry.path().filename().string().rfind("report.", 0) != 0)
      files[entry.path().filename().string()] = read_file(entry.path().string());
  return files;
}

void restore_folder(const std::map<std::string, std::string>& files, const std::string& dir) {
  for (const auto& entry : std::filesystem::directory_iterator(dir))
    std::filesystem::remove_all(entry.path());
  for (const auto& [name, text] : files) write_file(dir + "/" + name, text);
}

#ifdef KALVITRO_KILL_AT_STEP
std::string kill_at_step_variables(long step) {
  // The library is built without the sanitizer: ASan must not insist on
  // being loaded first.
  return "LD_PRELOAD='" KALVITRO_KILL_AT_STEP
         "' ASAN_OPTIONS=verify_asan_link_order=0 KALVITRO_KILL_AT_STEP=" +
         std::to_string(step);
}
#endif

namespace {
int scripted_i = 0;
}

void script_draws(std::initializer_list<double> values) {
  // A draw reads lags(lag_i) - lags(lag_j) - borrow and steps both down.
  // With lag_i at 24 and lag_j at 10, the first ten draws read slots 24..15
  // against slots 10..1: set those to the values and to zero. An eleventh
  // value would be read against the first draw's result, and a 25th written
  // before the table.
  if (values.size() > 10) {
    ADD_FAILURE() << "script_draws takes at most ten values, not " << values.size();
    return;
  }
  random.lag_i = 24;
  random.lag_j = 10;
  random.borrow = 0.0;
  for (int k = 1; k <= 24; ++k) random.lags[k] = 0.0;
  int slot = 24;
  for (double v : values) random.lags[slot--] = v;
  scripted_i = 24;
}

int draws_since_script() {
  return (scripted_i - random.lag_i + 24) % 24;
}

namespace {
void step(DataStream& stream) {
  stream.state = stream.state * 6364136223846793005ULL + 1442695040888963407ULL;
}
}  // namespace

double next_uniform(DataStream& stream) {
  step(stream);
  return static_cast<double>(stream.state >> 11) * (1.0 / 9007199254740992.0);
}

int next_below(DataStream& stream, int n) {
  step(stream);
  return static_cast<int>((stream.state >> 33) % static_cast<std::uint64_t>(n));
}

void write_parameters(const RunParameters& r, const ModelParameters& m) {
  // Each field's value by its index in the layout of io/layout.h.
  const std::string run[run_field_count] = {std::to_string(r.start_from_file),
                                            std::to_string(r.equil_cycles),
                                            std::to_string(r.prod_cycles),
                                            std::to_string(r.sample_interval),
                                            std::to_string(r.seed),
                                            r.max_displacement,
                                            std::to_string(r.displ_per_cycle),
                                            std::to_string(r.exch_per_cycle),
                                            std::to_string(r.particle_count),
                                            r.temperature,
                                            r.density,
                                            r.reservoir_pressure};
  write_file("fort.15", parameter_file_text(run_file_layout, [&](const layout_field& f) {
               return run[&f - run_file_layout];
             }));
  const std::string model[model_field_count] = {m.use_tail, m.use_shift, m.epsilon,
                                                m.sigma,    m.mass,      m.cutoff};
  write_file("fort.25", parameter_file_text(model_file_layout, [&](const layout_field& f) {
               return model[&f - model_file_layout];
             }));
}

pid_t start(const std::vector<std::string>& args, int pending) {
  std::string program = KALVITRO_BINARY;
  std::vector<std::string> copies = args;
  std::vector<char*> argv{program.data()};
  for (std::string& a : copies) argv.push_back(a.data());
  argv.push_back(nullptr);
  if (pending != 0) {
    // The signal is sent by the child to itself while blocked, before the
    // program is loaded: it stays pending through exec, so it arrives the
    // moment the program unblocks it, however late this process is
    // scheduled again. Only system calls between fork and exec.
    const pid_t pid = fork();
    if (pid != 0) return pid;
    sigset_t mask;
    sigemptyset(&mask);
    sigaddset(&mask, pending);
    sigprocmask(SIG_BLOCK, &mask, nullptr);
    kill(getpid(), pending);
    const int out = open("report.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int err = open("report.err", O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || err < 0 || dup2(out, 1) < 0 || dup2(err, 2) < 0) _exit(127);
    close(out);
    close(err);
    execv(program.c_str(), argv.data());
    _exit(127);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, "report.txt", O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&actions, 2, "report.err", O_WRONLY | O_CREAT | O_APPEND, 0644);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

int finish(pid_t pid) {
  if (pid <= 0) return -1;
  // A program a caller has reaped already (waitpid with WNOHANG while it
  // waited for a file) ended with status 0 as far as this call knows.
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : status_of_signal(WTERMSIG(status));
}

}  // namespace kalvitro::test
