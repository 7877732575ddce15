// The fast energy kernel against the plain reference loop, bit for bit.
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "model/cells.h"
#include "model/conf.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"
#include "tests/eneri_reference.h"
#include "tests/helpers.h"

namespace kalvitro {
namespace {

struct Rng {
  std::uint64_t s;
  std::uint64_t next() {
    s += 0x9E3779B97F4A7C15ULL;
    std::uint64_t z = s;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
    return z ^ (z >> 31);
  }
  double uniform() { return static_cast<double>(next() >> 11) * (1.0 / 9007199254740992.0); }
  int below(int n) { return static_cast<int>(next() % static_cast<std::uint64_t>(n)); }
};

void set_model(Rng& rng, double l, bool on_grid) {
  const double epsilon = 0.5 + rng.uniform();
  const double sigma = on_grid ? 1.0 : 0.8 + 0.4 * rng.uniform();
  const double cutoff = on_grid ? 2.5 : std::fmin(2.5 * sigma, 0.5 * l);
  test::set_model(epsilon, sigma, cutoff, false, rng.below(2) == 1);
  test::set_box(l, 1.0);
}

// Coordinates on a grid of 0.5 in a box of 8 give exact ties: components of
// exactly +-half a box and pairs exactly at the cut-off 2.5.
double coordinate(Rng& rng, double l, bool on_grid) {
  if (on_grid) return 0.5 * rng.below(17);  // 0 .. 8, edges included
  return l * rng.uniform();
}

bool same(double a, double b) {
  return std::memcmp(&a, &b, sizeof a) == 0;
}

TEST(Kernel, MatchesTheReferenceLoopBitForBit) {
  Rng rng{20261212};
  const int sizes[] = {0, 1, 2, 3, 7, 100, 255, 256, 257, 511, 600, 2000};
  int compared = 0;
  for (int trial = 0; trial < 400; ++trial) {
    const bool on_grid = trial % 3 == 0;
    const double l = on_grid ? 8.0 : 3.0 + 17.0 * rng.uniform();
    set_model(rng, l, on_grid);
    const int n = sizes[trial % 12];
    conf1.particle_count = n;
    for (int i = 1; i <= n; ++i) {
      conf1.x[i] = coordinate(rng, l, on_grid);
      conf1.y[i] = coordinate(rng, l, on_grid);
      conf1.z[i] = coordinate(rng, l, on_grid);
    }
    for (int call = 0; call < 12; ++call) {
      double xi, yi, zi;
      if (n > 0 && call % 2 == 0) {  // a particle in the box, by its own slot
        const int o = 1 + rng.below(n);
        xi = conf1.x[o];
        yi = conf1.y[o];
        zi = conf1.z[o];
      } else {  // a trial position up to half a box outside the box
        xi = on_grid ? 0.5 * (rng.below(33) - 8) : l * (2.0 * rng.uniform() - 0.5);
        yi = on_grid ? 0.5 * (rng.below(33) - 8) : l * (2.0 * rng.uniform() - 0.5);
        zi = on_grid ? 0.5 * (rng.below(33) - 8) : l * (2.0 * rng.uniform() - 0.5);
      }
      // skip inside the range, beyond it, or before it; ranges may be empty
      const std::int32_t skip = rng.below(n + 3) - 1;
      const std::int32_t first = (call % 3 == 0) ? 1 : 1 + rng.below(n + 2);
      double e_fast = -1.0, w_fast = -1.0, e_ref = -2.0, w_ref = -2.0;
      eneri(xi, yi, zi, skip, first, e_fast, w_fast);
      eneri_reference(xi, yi, zi, skip, first, e_ref, w_ref);
      ASSERT_TRUE(same(e_fast, e_ref))
          << "trial " << trial << " call " << call << ": " << e_fast << " vs " << e_ref;
      ASSERT_TRUE(same(w_fast, w_ref)) << "trial " << trial << " call " << call;
      ++compared;
    }
  }
  EXPECT_EQ(compared, 400 * 12);
}

TEST(Kernel, ExactTiesAtHalfTheBoxAndAtTheCutoff) {
  Rng rng{1};
  set_model(rng, 8.0, true);
  conf1.particle_count = 4;
  const double xs[] = {5.0, -3.0, 3.5, 1.0};  // dx -4 (= -h), +4 (= +h), -2.5 (= -rc), 0
  for (int i = 1; i <= 4; ++i) {
    conf1.x[i] = xs[i - 1];
    conf1.y[i] = 2.0;
    conf1.z[i] = 2.0;
  }
  double e_fast, w_fast, e_ref, w_ref;
  eneri(1.0, 2.0, 2.0, 4, 1, e_fast, w_fast);
  eneri_reference(1.0, 2.0, 2.0, 4, 1, e_ref, w_ref);
  EXPECT_TRUE(same(e_fast, e_ref));
  EXPECT_TRUE(same(w_fast, w_ref));
  double u, v;
  ener(u, v, 6.25);
  EXPECT_NE(v, 0.0);  // the pair at the cut-off counts
  EXPECT_TRUE(same(w_fast, 0.0 + v));
}

// The cell list against the plain loop, on large boxes full of traps:
// coordinates far outside the box (1e30 too) and not finite, particles
// exactly on cell faces and pairs exactly at the cut-off (grid cases), a box
// edge an exact multiple of the cell width, a crowd too large for the cells'
// own arrays and one too large for the search, ranges that start above 1,
// and dense boxes, where a position has from a few dozen to over a hundred
// partners inside the cut-off (each size is put in slot order its own way);
// and boxes with every particle inside [0, L), where a search that does not
// reach across the box edge leaves the minimum image out.
struct CellCase {
  const char* name;
  double l;  // box edge
  double cutoff;
  double grid;  // > 0: coordinates on this grid, so faces and cut-off ties are exact
  int n;
  int crowd;          // particles piled into one small corner
  bool cells_active;  // the geometry gives an active cell list
  bool traps = true;  // some coordinates outside the box or not finite
};

const CellCase cell_cases[] = {
    {"grid_cutoff_ties", 20.0, 2.5, 0.5, 1500, 0, true},
    {"cell_width_exactly_1_25", 20.0, 2.4999999, 0.25, 1500, 0, true},
    {"random_box", 23.7, 2.7, 0.0, 2500, 0, true},
    {"crowded_cell", 20.0, 2.5, 0.0, 1500, 200, true},
    {"crowd_beyond_the_search", 20.0, 2.5, 0.0, 6000, 5000, true},
    {"cutoff_half_the_box", 13.0, 6.5, 0.0, 1200, 0, false},
    {"dense_fluid", 20.0, 2.5, 0.0, 7000, 0, true},
    {"denser_than_a_solid", 18.0, 2.5, 0.0, 9000, 0, true},
    {"grid_all_inside", 20.0, 2.5, 0.5, 3000, 0, true, false},
    {"random_all_inside", 17.3, 2.5, 0.0, 2500, 0, true, false},
    {"small_box_all_inside", 10.0, 2.5, 0.0, 500, 0, true, false},
    // The box of a flat-histogram window: too small for cells.
    {"window_box_grid", 8.0, 3.0, 0.5, 300, 0, false},
    {"window_box", 8.0, 3.0, 0.0, 370, 0, false},
};

// Pairs of a position inside the cut-off, counted with the plain loop's
// minimum image.
int pairs_inside(double xi, double yi, double zi, std::int32_t skip, std::int32_t first) {
  const double l = sys1.box_length;
  const double h = sys1.half_box;
  int count = 0;
  for (std::int32_t j = first; j <= conf1.particle_count; ++j) {
    if (j == skip) continue;
    double d[3] = {xi - conf1.x[j], yi - conf1.y[j], zi - conf1.z[j]};
    for (double& c : d) {
      if (c > h)
        c = c - l;
      else if (c < -h)
        c = c + l;
    }
    count += (d[0] * d[0] + d[1] * d[1]) + d[2] * d[2] <= pot1.cutoff_sq ? 1 : 0;
  }
  return count;
}

// A coordinate for slot i: mostly in the box, some folded out by whole box
// lengths, some far away or not finite.
double trap_coordinate(Rng& rng, const CellCase& c) {
  const double inf = std::numeric_limits<double>::infinity();
  if (!c.traps)  // in [0, L): on the grid short of the far face, or uniform
    return c.grid > 0.0 ? c.grid * rng.below(static_cast<int>(c.l / c.grid)) : c.l * rng.uniform();
  double v =
      c.grid > 0.0 ? c.grid * rng.below(static_cast<int>(c.l / c.grid) + 1) : c.l * rng.uniform();
  switch (rng.below(40)) {
    case 0:
      return v + c.l * (rng.below(7) - 3);  // up to 3 boxes out
    case 1:
      return rng.below(2) == 0 ? 1e30 + v : -1e30;
    case 2:
      return rng.below(2) == 0 ? std::numeric_limits<double>::quiet_NaN() : -inf;
    case 3:
      return c.l;  // the far face of the box itself
    default:
      return v;
  }
}

// The model, box and particles of a cell case: its crowd packed near one
// point, the rest on the traps of trap_coordinate; then the cell list.
void set_up_case(Rng& rng, const CellCase& c) {
  test::set_model(1.0, 1.0, c.cutoff, false, true);
  test::set_box(c.l, 2.0);
  conf1.particle_count = c.n;
  for (int i = 1; i <= c.n; ++i) {
    if (i <= c.crowd) {
      test::place(i, 1.0 + 0.01 * rng.uniform(), 1.0 + 0.01 * rng.uniform(), 0.5);
    } else {
      conf1.x[i] = trap_coordinate(rng, c);
      conf1.y[i] = trap_coordinate(rng, c);
      conf1.z[i] = trap_coordinate(rng, c);
    }
  }
  build_cells();
}

TEST(Kernel, CellListMatchesTheReferenceLoopBitForBit) {
  Rng rng{1212};
  // Calls with the cells seen per number of partners: up to 32, 64, 96, more.
  int seen[4] = {0, 0, 0, 0};
  for (const CellCase& c : cell_cases) {
    SCOPED_TRACE(c.name);
    set_up_case(rng, c);
    ASSERT_EQ(cell1.active != 0, c.cells_active);
    for (int call = 0; call < 300; ++call) {
      double xi, yi, zi;
      if (call % 2 == 0) {  // a particle where it is, outside the box or not
        const int o = 1 + rng.below(c.n);
        xi = conf1.x[o];
        yi = conf1.y[o];
        zi = conf1.z[o];
      } else {  // a trial position up to half a box outside the box
        xi = c.grid > 0.0
                 ? c.grid * (rng.below(static_cast<int>(2 * c.l / c.grid)) - c.l / (2 * c.grid))
                 : c.l * (2.0 * rng.uniform() - 0.5);
        yi = c.l * (2.0 * rng.uniform() - 0.5);
        zi = call % 7 == 1 ? std::numeric_limits<double>::quiet_NaN() : c.l * rng.uniform();
      }
      const std::int32_t skip = rng.below(c.n + 3) - 1;
      const std::int32_t first = (call % 3 == 0) ? 1 : 1 + rng.below(c.n + 2);
      double e_fast = -1.0, w_fast = -1.0, e_ref = -2.0, w_ref = -2.0;
      eneri(xi, yi, zi, skip, first, e_fast, w_fast);
      eneri_reference(xi, yi, zi, skip, first, e_ref, w_ref);
      if (c.cells_active && std::isfinite(xi) && std::isfinite(yi) && std::isfinite(zi)) {
        const int m = pairs_inside(xi, yi, zi, skip, first);
        seen[m <= 32 ? 0 : m <= 64 ? 1 : m <= 96 ? 2 : 3] += 1;
      }
      ASSERT_TRUE(same(e_fast, e_ref)) << "call " << call << ": " << e_fast << " vs " << e_ref;
      ASSERT_TRUE(same(w_fast, w_ref)) << "call " << call;
    }
    // The total, with first_index running through every slot, against the
    // plain kernel (cells off).
    double e_cells, w_cells, e_plain, w_plain;
    toterg(e_cells, w_cells);
    cell1.active = 0;
    toterg(e_plain, w_plain);
    EXPECT_TRUE(same(e_cells, e_plain)) << e_cells << " vs " << e_plain;
    EXPECT_TRUE(same(w_cells, w_plain));
    EXPECT_NE(e_cells, 0.0);
  }
  for (int bin = 0; bin < 4; ++bin) EXPECT_GT(seen[bin], 10) << "partner counts, bin " << bin;
}

// The two sums of a displacement from one search against two plain loops:
// steps within a cell, into the neighbouring cell (also across the box
// face, where the cell coordinates wrap), two cells away (each position
// then takes its own search), from and to positions outside the box, and
// not finite.
TEST(Kernel, DisplacementSumsMatchTwoReferenceLoops) {
  Rng rng{1813};
  int shared = 0;
  for (const CellCase& c : cell_cases) {
    SCOPED_TRACE(c.name);
    set_up_case(rng, c);
    const double steps[] = {0.0, 0.05, 0.3, 1.0, 2.0, 3.0, 0.5 * c.l};
    for (int call = 0; call < 300; ++call) {
      const std::int32_t o = call % 10 == 0 ? c.n + 1 : 1 + rng.below(c.n);
      const double step = steps[call % 7];
      const double xo = call % 5 == 4 ? c.l * rng.uniform() : conf1.x[o];
      const double yo = call % 5 == 4 ? 0.0 : conf1.y[o];
      const double zo = call % 5 == 4 ? c.l : conf1.z[o];
      double xn = xo + (rng.uniform() - 0.5) * step;
      const double yn = yo + (rng.uniform() - 0.5) * step;
      const double zn = zo + (rng.uniform() - 0.5) * step;
      if (call % 37 == 3) xn = std::numeric_limits<double>::quiet_NaN();
      double e[4] = {-1.0, -1.0, -1.0, -1.0};
      double ref[4] = {-2.0, -2.0, -2.0, -2.0};
      eneri_displaced(xo, yo, zo, xn, yn, zn, o, e[0], e[1], e[2], e[3]);
      eneri_reference(xo, yo, zo, o, 1, ref[0], ref[1]);
      eneri_reference(xn, yn, zn, o, 1, ref[2], ref[3]);
      for (int k = 0; k < 4; ++k)
        ASSERT_TRUE(same(e[k], ref[k])) << "call " << call << " result " << k << ": " << e[k]
                                        << " vs " << ref[k];
      if (cell1.active != 0 && step <= 1.0 && std::isfinite(xn)) ++shared;
    }
  }
  EXPECT_GT(shared, 500);
}

TEST(Kernel, WholeRunIsByteIdenticalWithTheReferenceLoop) {
  test::RunParameters p;
  p.particle_count = 300;
  p.density = "0.6";
  p.temperature = "1.5";
  p.reservoir_pressure = "0.35";
  p.equil_cycles = 20;
  p.prod_cycles = 30;
  p.sample_interval = 2;
  p.displ_per_cycle = 150;
  p.exch_per_cycle = 50;
  test::ModelParameters m;
  m.use_shift = "T";
  std::string outputs[3][4];
  const char* binaries[3] = {KALVITRO_BINARY, KALVITRO_REFERENCE_BINARY, KALVITRO_PORTABLE_BINARY};
  for (int b = 0; b < 3; ++b) {
    test::TempDir dir;
    test::write_parameters(p, m);
    const test::RunResult r = test::run_program(binaries[b]);
    ASSERT_EQ(r.exit_status, 0);
    outputs[b][0] = r.output;
    outputs[b][1] = test::read_file("fort.8");
    outputs[b][2] = test::read_file("fort.21");
    outputs[b][3] = test::read_file("fort.66");
  }
  for (int b = 1; b < 3; ++b)
    for (int k = 0; k < 4; ++k) EXPECT_EQ(outputs[0][k], outputs[b][k]) << binaries[b] << " " << k;
  EXPECT_GT(outputs[0][3].size(), 100u);
}

}  // namespace
}  // namespace kalvitro
