// The cell list: its invariants after long random move sequences, and whole
// large runs byte-identical with the plain reference loop and with the
// baseline-only kernel.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

#include "io/io.h"
#include "model/cells.h"
#include "model/conf.h"
#include "model/grand.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "moves/moves.h"
#include "random/random.h"
#include "tests/eneri_reference.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

// Every slot 1..particle_count sits exactly once in the cell of its
// coordinates, in its row's run of entries (with the same coordinate bits as
// conf1) or in the cell's overflow list; each row's cells follow one another
// packed from the row's first entry, and overflow only when the row is full;
// the list links and the overflow counts agree, and so does the count of
// slots with a coordinate outside [0, L).
void expect_cells_consistent() {
  ASSERT_EQ(cell1.active, 1);
  const std::int32_t n = conf1.particle_count;
  const std::int32_t s = cell1.per_side;
  const std::int32_t cells = (s * s) * s;
  std::vector<int> seen(static_cast<std::size_t>(n) + 1, 0);
  std::int32_t waiting_in_all = 0;
  for (std::int32_t row = 0; row <= cells; row += (row < cells ? s : 1)) {
    const std::int32_t row_cells = row < cells ? s : 1;
    std::int32_t expected_begin = row * cell1.room;
    std::int32_t waiting = 0;
    for (std::int32_t c = row; c < row + row_cells; ++c) {
      ASSERT_EQ(cell1.entries[c].begin, expected_begin) << "cell " << c;
      ASSERT_GE(cell1.entries[c].end, cell1.entries[c].begin) << "cell " << c;
      expected_begin = cell1.entries[c].end;
      for (std::int32_t e = cell1.entries[c].begin; e < cell1.entries[c].end; ++e) {
        const std::int32_t j = cell1.slot[e];
        ASSERT_GE(j, 1);
        ASSERT_LE(j, n) << "a slot above the count is still listed";
        ASSERT_EQ(cell1.cell[j], c);
        ASSERT_EQ(cell1.place[j], e);
        ASSERT_EQ(std::memcmp(&cell1.x[e], &conf1.x[j], sizeof(double)), 0) << "slot " << j;
        ASSERT_EQ(std::memcmp(&cell1.y[e], &conf1.y[j], sizeof(double)), 0) << "slot " << j;
        ASSERT_EQ(std::memcmp(&cell1.z[e], &conf1.z[j], sizeof(double)), 0) << "slot " << j;
        seen[j] += 1;
      }
      std::int32_t before = 0;
      for (std::int32_t j = cell1.extra[c]; j != 0; j = cell1.next[j]) {
        ASSERT_GE(j, 1);
        ASSERT_LE(j, n);
        ASSERT_EQ(cell1.prev[j], before);
        ASSERT_EQ(cell1.cell[j], c);
        ASSERT_EQ(cell1.place[j], -1);
        seen[j] += 1;
        ASSERT_LE(seen[j], 1) << "a loop in an overflow list";
        before = j;
        waiting += 1;
      }
    }
    ASSERT_LE(expected_begin, (row + row_cells) * cell1.room) << "row " << row << " overran";
    ASSERT_EQ(cell1.row_extra[row], waiting) << "row " << row;
    waiting_in_all += waiting;
    if (waiting != 0) {
      ASSERT_EQ(expected_begin, (row + row_cells) * cell1.room) << "overflow with room left";
    }
  }
  ASSERT_EQ(cell1.waiting, waiting_in_all);
  const double l = cell1.box_length;
  std::int32_t outside = 0;
  for (std::int32_t j = 1; j <= n; ++j) {
    const bool inside = conf1.x[j] >= 0.0 && conf1.x[j] < l && conf1.y[j] >= 0.0 &&
                        conf1.y[j] < l && conf1.z[j] >= 0.0 && conf1.z[j] < l;
    outside += inside ? 0 : 1;
  }
  ASSERT_EQ(cell1.outside, outside);
  for (std::int32_t j = 1; j <= n; ++j) {
    ASSERT_EQ(seen[j], 1) << "slot " << j;
    ASSERT_EQ(cell1.cell[j], cell_index(conf1.x[j], conf1.y[j], conf1.z[j])) << "slot " << j;
  }
}

// The energy of a few positions with the cell list and with the plain loop.
void expect_energies_match(std::int32_t& seed) {
  const std::int32_t n = conf1.particle_count;
  for (int call = 0; call < 20; ++call) {
    const std::int32_t o = n > 0 ? pick_slot(n, ranf(seed)) : 1;
    const double xi = call % 2 == 0 ? conf1.x[o] : sys1.box_length * (2.0 * ranf(seed) - 0.5);
    double e, w, e_ref, w_ref;
    eneri(xi, conf1.y[o], conf1.z[o], o, 1, e, w);
    eneri_reference(xi, conf1.y[o], conf1.z[o], o, 1, e_ref, w_ref);
    ASSERT_EQ(std::memcmp(&e, &e_ref, sizeof e), 0) << e << " vs " << e_ref;
    ASSERT_EQ(std::memcmp(&w, &w_ref, sizeof w), 0);
  }
}

// Random displacements and exchanges through the real moves, from a start
// with traps (particles outside the box, far away, not finite, a crowd in
// one cell), then the box emptied and filled again.
TEST(Cells, InvariantsHoldAfterRandomMoveSequences) {
  test::set_model(1.0, 1.0, 2.5, true, false);
  test::set_box(16.0, 2.0);
  std::int32_t seed = 4321;
  ranset(seed);
  const std::int32_t n = 1500;
  conf1.particle_count = n;
  const double l = sys1.box_length;
  for (std::int32_t i = 1; i <= n; ++i)
    test::place(i, l * ranf(seed), l * ranf(seed), l * ranf(seed));
  // A crowd in one cell, more than its row has room for (the row of 12
  // cells holds 72 entries): the rest wait in the overflow list.
  for (std::int32_t i = 1; i <= 130; ++i) test::place(i, 3.0 + 0.1 * ranf(seed), 3.0, 3.0);
  test::place(131, -2.0 * l + 1.0, 3.0 * l, 5.0);
  test::place(132, 1e30, 1.0, 1.0);
  test::place(133, l, 0.0, l);
  // More particles that are not finite than the extra cell has room for.
  const double inf = std::numeric_limits<double>::infinity();
  for (std::int32_t i = 134; i <= 145; ++i)
    test::place(i, i % 2 == 0 ? std::numeric_limits<double>::quiet_NaN() : 1.0, 1.0,
                i % 2 == 0 ? 2.0 : -inf);
  build_cells();
  expect_cells_consistent();
  ASSERT_EQ(cell1.per_side, 12);
  // 1.25 (16 / 12)^3 = 2.96 and one more gives 4; the crowd's row asks for
  // more, granted as far as (1 + 1)^2 (16 / 12) = 5.33 sites a cell.
  ASSERT_EQ(cell1.room, 6);
  EXPECT_GT(cell1.row_extra[cell_index(3.0, 3.0, 3.0) - cell_index(3.0, 3.0, 3.0) % 12], 0);
  EXPECT_GT(cell1.row_extra[12 * 12 * 12], 0);
  // The crowd's energies, partly from the overflow list, and those of
  // positions beside it, against the plain loop.
  for (std::int32_t o = 1; o <= 140; o += 3) {
    const double xi = o <= 130 ? conf1.x[o] : 3.0 + 0.05 * (o - 130);
    double e, w, e_ref, w_ref;
    eneri(xi, conf1.y[o], conf1.z[o], o, 1, e, w);
    eneri_reference(xi, conf1.y[o], conf1.z[o], o, 1, e_ref, w_ref);
    ASSERT_EQ(std::memcmp(&e, &e_ref, sizeof e), 0) << "slot " << o << ": " << e << " vs " << e_ref;
    ASSERT_EQ(std::memcmp(&w, &w_ref, sizeof w), 0) << "slot " << o;
  }

  double energy;
  double virial;
  toterg(energy, virial);
  move_count da = 0, dacc = 0, ea = 0, eacc = 0;
  const double step = 0.6;
  // Three stages: near balance, emptying (an activity far too low), filling
  // (one far too high). Exchanges only in the last two, so they go fast.
  const double activities[3] = {0.35, 1e-9, 1e3};
  const int attempts[3] = {20000, 8000, 8000};
  for (int stage = 0; stage < 3; ++stage) {
    grand.activity = activities[stage];
    for (int a = 1; a <= attempts[stage]; ++a) {
      if (stage == 0 && ranf(seed) < 0.8)
        mcmove(energy, virial, da, dacc, step, seed);
      else
        mcexch(energy, virial, ea, eacc, seed);
      if (a % 2000 == 0) {
        expect_cells_consistent();
        if (HasFatalFailure()) return;
        expect_energies_match(seed);
        if (HasFatalFailure()) return;
      }
    }
    if (stage == 1) {
      EXPECT_EQ(conf1.particle_count, 0) << "the box did not empty";
    }
  }
  EXPECT_GT(conf1.particle_count, 1000) << "the box did not fill past the cell threshold";
  EXPECT_GT(dacc, 1000);
  // A fresh build from the configuration alone gives the same cells.
  const std::vector<std::int32_t> kept(cell1.cell, cell1.cell + conf1.particle_count + 1);
  build_cells();
  expect_cells_consistent();
  for (std::int32_t j = 1; j <= conf1.particle_count; ++j) ASSERT_EQ(cell1.cell[j], kept[j]);
}

// Whole runs of large systems: the same bytes from the program, the program
// with the plain loop, and the program with the baseline-only kernel.
struct LargeRun {
  const char* name;
  test::RunParameters run;
  std::string stored;  // fort.11 for a stored start, empty for the lattice
};

// A stored start: n particles on a jittered grid in a box of edge l, every
// seventh folded out by a few box lengths, one very far away.
std::string stored_start(int n, double l) {
  std::string text = std::to_string(l) + "\n" + std::to_string(n) + "\n0.4\n";
  const int edge = static_cast<int>(std::ceil(std::cbrt(static_cast<double>(n))));
  const double spacing = l / edge;
  for (int i = 0; i < n; ++i) {
    double c[3] = {(i / (edge * edge)) * spacing, ((i / edge) % edge) * spacing,
                   (i % edge) * spacing};
    if (i % 7 == 3) c[i % 3] += l * ((i % 5) - 2);
    if (i == 11) c[0] = 1e30;
    char line[128];
    std::snprintf(line, sizeof line, " %.17g %.17g %.17g\n", c[0], c[1], c[2]);
    text += line;
  }
  return text;
}

std::vector<LargeRun> large_runs() {
#ifdef KALVITRO_SANITIZED
  const int scale = 1;  // smaller under the sanitizers, still above the cell threshold
#else
  const int scale = 2;
#endif
  std::vector<LargeRun> runs;
  {
    LargeRun r{"dense_with_exchanges", {}, ""};
    r.run.particle_count = 1100 * scale;
    r.run.density = "0.8";
    r.run.temperature = "1.5";
    r.run.reservoir_pressure = "3.0";
    r.run.equil_cycles = 5;
    r.run.prod_cycles = 5;
    r.run.displ_per_cycle = 1200;
    r.run.exch_per_cycle = 400;
    runs.push_back(r);
  }
  {
    LargeRun r{"stored_start_outside_the_box", {}, stored_start(1100 * scale, 14.0 * scale)};
    r.run.start_from_file = 1;
    r.run.equil_cycles = 5;
    r.run.prod_cycles = 5;
    r.run.displ_per_cycle = 1200;
    r.run.exch_per_cycle = 300;
    runs.push_back(r);
  }
  {
    // From an empty box to a liquid-like density: the cells take over when
    // the count passes their threshold.
    LargeRun r{"empty_box_filling", {}, stored_start(0, 15.0)};
    r.run.start_from_file = 1;
    r.run.temperature = "1.5";
    r.run.reservoir_pressure = "2.0";
    r.run.equil_cycles = 5;
    r.run.prod_cycles = 5;
    r.run.displ_per_cycle = 200 * scale;
    r.run.exch_per_cycle = 800 * scale;
    runs.push_back(r);
  }
  return runs;
}

// The program's own lattice start fills some rows well beyond the mean: at
// density 0.8 rows that four lines of sites pass through hold 4.7
// particles a cell. The list makes room for them, so no search starts out
// reading overflow lists; a crowd still overflows (above).
TEST(Cells, LatticeStartsAtLiquidDensitiesFitTheirRows) {
  for (const double density : {0.5, 0.8, 0.9}) {
    SCOPED_TRACE(density);
    test::set_model(1.0, 1.0, 2.5, true, false);
    conf1.particle_count = 8000;
    test::set_box(std::cbrt(8000 / density), 2.0);
    lattice();
    build_cells();
    ASSERT_NE(cell1.active, 0);
    expect_cells_consistent();
    EXPECT_EQ(cell1.waiting, 0) << "room " << cell1.room << " a cell";
  }
}

// Partners on the sphere of the cut-off, within a rounding of it either
// way, around positions on cell faces and box faces (and just off them,
// outside the box, at L itself), displaced by nothing, by a rounding, within
// the cell, across one face (the one search of both positions, where the
// cell coordinates may wrap) and across two (a search each): the cell
// searches must find every partner the plain loop counts, so both sums of
// eneri_displaced and eneri alone give the plain loop's bits.
TEST(Cells, PartnersOnTheCutoffSphereAreFoundFromCellAndBoxFaces) {
  test::set_model(1.0, 1.0, 2.5, false, true);
  test::set_box(20.0, 2.0);
  const double l = sys1.box_length;
  const double rc = pot1.cutoff;
  std::int32_t seed = 97;
  ranset(seed);
  const std::int32_t n = 600;
  conf1.particle_count = n;
  for (std::int32_t i = 1; i <= n; ++i)
    test::place(i, l * ranf(seed), l * ranf(seed), l * ranf(seed));
  build_cells();
  ASSERT_EQ(cell1.active, 1);
  const double width = cell1.cell_width;
  const std::int32_t s = cell1.per_side;
  ASSERT_GE(s, 7);
  // Coordinates of the first position along each edge: on faces, just off
  // them, outside the box.
  const double tiny = 1e-13;
  const double faces[] = {0.0, l, width, 2.0 * width, width + tiny, width - tiny, (s - 1) * width,
                          l - tiny, -tiny, l + tiny, 0.5 * width, -0.4 * l,
                          // a cut-off from a cell face or the box face: the
                          // partners along the edge lie on that face
                          3.0 * width - rc, l - rc, rc, 3.0 * width + rc};
  const double steps[] = {0.0, tiny, -tiny, 0.3, -0.3, width, -width, 2.0 * width + tiny};
  const double radii[] = {1.0 - 1e-9, 1.0 - 1e-15, 1.0, 1.0 + 1e-15};
  const int faces_count = static_cast<int>(sizeof faces / sizeof faces[0]);
  const int steps_count = static_cast<int>(sizeof steps / sizeof steps[0]);
  int pairs_seen = 0;
  for (int call = 0; call < 400; ++call) {
    const double p[3] = {faces[call % faces_count], faces[(call / 3) % faces_count],
                         faces[(call / 7) % faces_count]};
    // 120 partners on the sphere around p, folded into the box; the rest
    // where they were.
    for (std::int32_t i = 1; i <= 120; ++i) {
      double d[3];
      double norm = 0.0;
      do {
        for (double& c : d) c = 2.0 * ranf(seed) - 1.0;
        norm = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
      } while (norm < 0.1 || norm > 1.0);
      int radius = i % 4;
      if (i % 5 == 0) {  // along an edge, each sign and radius on each axis
        const int k = i / 5;
        for (double& c : d) c = 0.0;
        d[k % 3] = (k % 2 == 0) ? 1.0 : -1.0;
        norm = 1.0;
        radius = (k / 6) % 4;
      }
      const double f = rc * radii[radius] / norm;
      double c[3];
      for (int a = 0; a < 3; ++a) {
        c[a] = p[a] + d[a] * f;
        if (c[a] < 0.0) c[a] = c[a] + l;
        if (c[a] >= l) c[a] = c[a] - l;
      }
      test::place(i, c[0], c[1], c[2]);
    }
    build_cells();
    const double step = steps[call % steps_count];
    const double q[3] = {p[0] + step, p[1] - 0.5 * step, p[2] + (call % 2 == 0 ? step : 0.0)};
    const std::int32_t o = 121 + (call % 400);
    double e[4];
    double ref[4];
    eneri_displaced(p[0], p[1], p[2], q[0], q[1], q[2], o, e[0], e[1], e[2], e[3]);
    eneri_reference(p[0], p[1], p[2], o, 1, ref[0], ref[1]);
    eneri_reference(q[0], q[1], q[2], o, 1, ref[2], ref[3]);
    for (int k = 0; k < 4; ++k)
      ASSERT_EQ(std::memcmp(&e[k], &ref[k], sizeof e[k]), 0)
          << "call " << call << " result " << k << ": " << e[k] << " vs " << ref[k];
    double e_one;
    double w_one;
    eneri(q[0], q[1], q[2], o, 1, e_one, w_one);
    ASSERT_EQ(std::memcmp(&e_one, &ref[2], sizeof e_one), 0) << "call " << call;
    ASSERT_EQ(std::memcmp(&w_one, &ref[3], sizeof w_one), 0) << "call " << call;
    pairs_seen += ref[0] != 0.0 ? 1 : 0;
  }
  EXPECT_EQ(pairs_seen, 400);
}

TEST(Cells, LargeRunsAreByteIdenticalWithTheReferenceLoopAndTheBaselineKernel) {
  const char* binaries[3] = {KALVITRO_BINARY, KALVITRO_REFERENCE_BINARY, KALVITRO_PORTABLE_BINARY};
  for (const LargeRun& run : large_runs()) {
    SCOPED_TRACE(run.name);
    std::string outputs[3][4];
    for (int b = 0; b < 3; ++b) {
      test::TempDir dir;
      test::write_parameters(run.run, test::ModelParameters{});
      if (!run.stored.empty()) test::write_file("fort.11", run.stored);
      const test::RunResult r = test::run_program(binaries[b]);
      // A start outside the box may end with status 2 (see below), in every build alike.
      ASSERT_TRUE(r.exit_status == 0 || (r.exit_status == 2 && !run.stored.empty())) << r.output;
      outputs[b][0] = r.output;
      outputs[b][1] = test::read_file("fort.8");
      outputs[b][2] = test::read_file("fort.21");
      outputs[b][3] = test::read_file("fort.66");
    }
    for (int b = 1; b < 3; ++b)
      for (int k = 0; k < 4; ++k)
        EXPECT_EQ(outputs[0][k], outputs[b][k]) << binaries[b] << " " << k;
    // (A start outside the box has energies the single correction of the
    // distance gets wrong until the moves fold the particles in: there the
    // running totals may drift from the fresh ones, in every build alike.)
    if (run.stored.empty()) {
      EXPECT_EQ(outputs[0][0].find("PROBLEMS"), std::string::npos);
    }
    // The runs are large enough for the cell list: the final count.
    const std::string& report = outputs[0][0];
    const std::size_t last = report.rfind("======>> Done");
    ASSERT_NE(last, std::string::npos);
    const std::string progress = report.substr(last, report.find('\n', last) - last);
    const int count = std::stoi(progress.substr(progress.rfind(' ') + 1));
    EXPECT_GE(count, 1000) << progress;
  }
}

}  // namespace
}  // namespace kalvitro
