// The cell list of conf1: build_cells, cell_index, and the three updates
// the moves make (cell_moved, cell_inserted, cell_removed).
//
// Why the cells can never miss a pair that eneri counts: eneri's distance
// corrects each component d = xi - xj at most once, by -L, 0 or +L, so in
// exact arithmetic the corrected component is d - kL for an integer k and
// never shorter than the nearest-image distance of the two positions folded
// into [0, L). Folding with fmod is exact, and the roundings of the
// subtractions, of the fold's "+ L" and of the cell coordinate are all below
// 1e-15 L; the cells are made 1e-12 L wider than cutoff / cells_reach to
// cover them.
// So a pair that eneri finds within the cut-off always has its partner in
// a cell whose distance from the folded position (per edge, to the cell's
// near face) is within cut-off + 1e-12 L, wherever the raw coordinates lie:
// the search visits every such cell of the (2 cells_reach + 1)^3 around the
// position's own and skips the others. The cells only choose candidates:
// eneri computes every candidate's distance with its own formula.
//
// Reads box_length (sys1), cutoff_sq, sigma_sq (pot1), particle_count, x,
// y, z (conf1); writes cell1 only. Nothing is allocated: the cells live in the
// static record.
#include "model/cells.h"

#include <cmath>

#include "model/conf.h"
#include "model/model.h"
#include "model/potential.h"
#include "model/system.h"

namespace kalvitro {

cell1_record cell1;

namespace {

static_assert(cells_reach >= 1);

// The cell coordinate along one edge of a finite coordinate v.
std::int32_t axis_cell(double v) {
  double folded;
  return cell_axis(v, folded);
}

// The first cell of the row that holds cell c, and the row's cells: the
// extra cell is a row of its own.
struct row_span {
  std::int32_t first;
  std::int32_t cells;
};
row_span row_of(std::int32_t c) {
  const std::int32_t s = cell1.per_side;
  if (c == (s * s) * s) return {c, 1};
  return {c - c % s, s};
}

// 1 when slot j has a coordinate outside [0, L) (NaN included).
std::int8_t off_box(std::int32_t j) {
  const double l = cell1.box_length;
  const bool inside = conf1.x[j] >= 0.0 && conf1.x[j] < l && conf1.y[j] >= 0.0 && conf1.y[j] < l &&
                      conf1.z[j] >= 0.0 && conf1.z[j] < l;
  return inside ? 0 : 1;
}

// Entry e takes slot j with its present coordinates.
void set_entry(std::int32_t e, std::int32_t j) {
  cell1.slot[e] = j;
  cell1.x[e] = conf1.x[j];
  cell1.y[e] = conf1.y[j];
  cell1.z[e] = conf1.z[j];
  cell1.place[j] = e;
}

// Entry from moves to entry to (inline: the shifts of a row call it once
// per entry).
inline __attribute__((always_inline)) void move_entry(std::int32_t to, std::int32_t from) {
  const std::int32_t j = cell1.slot[from];
  cell1.slot[to] = j;
  cell1.x[to] = cell1.x[from];
  cell1.y[to] = cell1.y[from];
  cell1.z[to] = cell1.z[from];
  cell1.place[j] = to;
}

// Slot j into cell c: into its row's run of entries while the row has room
// (the entries of the cells after c move up by one), else at the head of
// c's overflow list.
void link(std::int32_t j, std::int32_t c) {
  cell1.cell[j] = c;
  cell1.off_box[j] = off_box(j);
  cell1.outside += cell1.off_box[j];
  const row_span r = row_of(c);
  const std::int32_t last = r.first + r.cells - 1;
  const std::int32_t row_end = cell1.entries[last].end;
  if (row_end - r.first * cell1.room < r.cells * cell1.room) {
    const std::int32_t at = cell1.entries[c].end;
    for (std::int32_t e = row_end; e > at; --e) move_entry(e, e - 1);
    for (std::int32_t d = c + 1; d <= last; ++d) {
      cell1.entries[d].begin += 1;
      cell1.entries[d].end += 1;
    }
    cell1.entries[c].end = at + 1;
    set_entry(at, j);
    return;
  }
  const std::int32_t first = cell1.extra[c];
  cell1.place[j] = -1;
  cell1.next[j] = first;
  cell1.prev[j] = 0;
  if (first != 0) cell1.prev[first] = j;
  cell1.extra[c] = j;
  cell1.row_extra[r.first] += 1;
  cell1.waiting += 1;
}

void unlink_extra(std::int32_t j) {
  const std::int32_t before = cell1.prev[j];
  const std::int32_t after = cell1.next[j];
  if (before != 0)
    cell1.next[before] = after;
  else
    cell1.extra[cell1.cell[j]] = after;
  if (after != 0) cell1.prev[after] = before;
  cell1.row_extra[row_of(cell1.cell[j]).first] -= 1;
  cell1.waiting -= 1;
  cell1.outside -= cell1.off_box[j];
}

// Slot j out of its cell. The row stays packed: the entries after j's move
// down by one; then a slot waiting in an overflow list of the row, if any,
// takes the room freed.
void unlink(std::int32_t j) {
  const std::int32_t c = cell1.cell[j];
  const std::int32_t k = cell1.place[j];
  if (k < 0) {
    unlink_extra(j);
    return;
  }
  cell1.outside -= cell1.off_box[j];
  const row_span r = row_of(c);
  const std::int32_t last = r.first + r.cells - 1;
  const std::int32_t row_end = cell1.entries[last].end;
  for (std::int32_t e = k; e + 1 < row_end; ++e) move_entry(e, e + 1);
  cell1.entries[c].end -= 1;
  for (std::int32_t d = c + 1; d <= last; ++d) {
    cell1.entries[d].begin -= 1;
    cell1.entries[d].end -= 1;
  }
  if (cell1.row_extra[r.first] == 0) return;
  for (std::int32_t d = r.first; d <= last; ++d) {
    const std::int32_t waiting = cell1.extra[d];
    if (waiting != 0) {
      unlink_extra(waiting);
      link(waiting, d);
      return;
    }
  }
}

}  // namespace

std::int32_t cell_index(double x, double y, double z) {
  const std::int32_t s = cell1.per_side;
  if (!(std::isfinite(x) && std::isfinite(y) && std::isfinite(z))) return (s * s) * s;
  return (axis_cell(z) * s + axis_cell(y)) * s + axis_cell(x);
}

void build_cells() {
  cell1.active = 0;
  const double l = sys1.box_length;
  const double cutoff_sq = pot1.cutoff_sq;
  // Sensible geometry only: a box and cut-off far from overflow and
  // underflow, so that the 1e-12 L margin is a real length.
  if (!(l >= 1.0e-100 && l <= 1.0e100)) return;
  if (!(cutoff_sq > 0.0 && cutoff_sq <= 1.0e200)) return;
  const double rc = std::sqrt(cutoff_sq);
  double side = (l * static_cast<double>(cells_reach)) / (rc + 1.0e-12 * l);
  // The largest side whose cube fits in cells_max.
  std::int32_t side_max = 1;
  while ((side_max + 1.0) * (side_max + 1.0) * (side_max + 1.0) <= cells_max) ++side_max;
  if (side > side_max) side = side_max;
  // With fewer than 2 cells_reach + 2 cells per edge the search would wrap onto
  // itself and cover most of the box: the plain loop is as good.
  if (!(side >= 2.0 * cells_reach + 2.0)) return;

  cell1.per_side = static_cast<std::int32_t>(side);
  cell1.box_length = l;
  cell1.cells_per_length = static_cast<double>(cell1.per_side) / l;
  cell1.cell_width = l / static_cast<double>(cell1.per_side);
  const double reach_length = rc + 1.0e-12 * l;
  cell1.search_sq = reach_length * reach_length;
  const std::int32_t cells = (cell1.per_side * cell1.per_side) * cell1.per_side;
  // Room per cell for a reduced density of 1.25 and one more, so that a
  // row overflows only in a dense solid or a crowd; and at least what the
  // fullest row of the present configuration needs, as far as particles
  // no closer than sigma could fill it (site lines a sigma apart across
  // the row, a site per sigma along it): a simple cubic lattice at liquid
  // density has rows that four lines of sites pass through, 4.7 particles
  // per cell at density 0.8. At most what the store gives each cell. The
  // rows are counted in row_extra, which is cleared again below.
  const std::int32_t s = cell1.per_side;
  for (std::int32_t c = 0; c < cells; c += s) cell1.row_extra[c] = 0;
  std::int32_t fullest = 0;
  for (std::int32_t j = 1; j <= conf1.particle_count; ++j) {
    const std::int32_t c = cell_index(conf1.x[j], conf1.y[j], conf1.z[j]);
    if (c == cells) continue;  // the extra cell is a row of its own
    std::int32_t& in_row = cell1.row_extra[c - c % s];
    in_row += 1;
    if (in_row > fullest) fullest = in_row;
  }
  const std::int32_t available = static_cast<std::int32_t>(
      (static_cast<std::int64_t>(cells_max + 1) * cell_room) / (cells + 1));
  const double sigma_sq = pot1.sigma_sq;
  const double per_cell = 1.25 * (cell1.cell_width * cell1.cell_width * cell1.cell_width) /
                          (sigma_sq * std::sqrt(sigma_sq));
  cell1.room = available;
  if (per_cell >= 0.0 && per_cell + 1.0 < static_cast<double>(available))
    cell1.room = static_cast<std::int32_t>(std::ceil(per_cell)) + 1;
  const double across = cell1.cell_width / std::sqrt(sigma_sq);  // sigmas across a cell
  const double packed = std::ceil((std::floor(across) + 1.0) * (std::floor(across) + 1.0) * across);
  double needed = static_cast<double>((fullest + s - 1) / s);
  if (packed < needed) needed = packed;  // a NaN leaves the count
  if (needed > static_cast<double>(available)) needed = static_cast<double>(available);
  if (static_cast<double>(cell1.room) < needed) cell1.room = static_cast<std::int32_t>(needed);
  if (cell1.room < cell_room) cell1.room = cell_room;
  cell1.waiting = 0;
  cell1.outside = 0;
  for (std::int32_t c = 0; c <= cells; ++c) {
    const std::int32_t first_entry = row_of(c).first * cell1.room;
    cell1.entries[c].begin = first_entry;
    cell1.entries[c].end = first_entry;
    cell1.extra[c] = 0;
    cell1.row_extra[c] = 0;
  }
  for (std::int32_t j = 1; j <= conf1.particle_count; ++j)
    link(j, cell_index(conf1.x[j], conf1.y[j], conf1.z[j]));
  cell1.active = 1;
}

void cell_moved(std::int32_t o) {
  if (cell1.active == 0) return;
  const std::int32_t c = cell_index(conf1.x[o], conf1.y[o], conf1.z[o]);
  if (c == cell1.cell[o]) {
    const std::int8_t now = off_box(o);
    cell1.outside += now - cell1.off_box[o];
    cell1.off_box[o] = now;
    const std::int32_t e = cell1.place[o];
    if (e >= 0) {
      cell1.x[e] = conf1.x[o];
      cell1.y[e] = conf1.y[o];
      cell1.z[e] = conf1.z[o];
    }
    return;
  }
  unlink(o);
  link(o, c);
}

void cell_inserted(std::int32_t o) {
  if (cell1.active == 0) return;
  link(o, cell_index(conf1.x[o], conf1.y[o], conf1.z[o]));
}

void cell_removed(std::int32_t o, std::int32_t last) {
  if (cell1.active == 0) return;
  unlink(o);
  if (o == last) return;
  // The last particle now lives in slot o, in the same cell as before, with
  // the same coordinates: an entry is renamed in place.
  const std::int32_t c = cell1.cell[last];
  const std::int32_t e = cell1.place[last];
  if (e >= 0) {
    cell1.slot[e] = o;
    cell1.place[o] = e;
    cell1.cell[o] = c;
    cell1.off_box[o] = cell1.off_box[last];
    return;
  }
  unlink(last);
  link(o, c);
}

}  // namespace kalvitro
