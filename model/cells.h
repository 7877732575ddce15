// `cell1`: the cell list, an index of the particles by position that lets
// eneri visit only the particles near a position.
//
// The box is cut into per_side^3 cubic cells, each at least cutoff / cells_reach
// wide, so every particle within the cut-off of a position lies in the
// (2 cells_reach + 1)^3 cells around the position's cell. The cells along
// x of one row (same y and z) keep their particles in one packed run of
// entries, cell after cell in order along x, each entry holding the slot
// and a copy of its coordinates: a search takes the cells of a row within
// reach as one range of entries. A row has room for per_side * room
// entries; any more go to doubly linked overflow lists of their cells (rare:
// that many particles in one row of cells half a cut-off wide means
// overlapping particles). A particle with a coordinate that is not finite
// interacts with nothing and sits in an extra cell, a row of its own with
// room for `room` entries, that no search visits.
//
// Lifecycle: all zero at program start (inactive). build_cells fills it from
// conf1, sys1 and pot1 alone, once after set-up (and again whenever conf1,
// the box or the cut-off is replaced); from then on the moves keep it up to
// date with cell_moved, cell_inserted and cell_removed, called after every
// change of conf1's coordinates. It stays inactive when the
// box holds fewer than 2 cells_reach + 2 cells along an edge: there the cells
// would visit most of the box anyway. The slots in the lists are always
// exactly 1..particle_count.
#pragma once

#include <cmath>
#include <cstdint>

#include "model/parameter.h"

namespace kalvitro {

// Cells searched on each side of a position's cell; cells are at least
// cutoff / cells_reach wide. 2 (half-width cells, at most 125 searched, of
// which only those within the cut-off of the position: about 82) measured
// fastest: 1 (27 cells a cut-off wide) gathers 1.6 times the partners, 3
// (343 cells) spends more on the cells than it saves on partners.
inline constexpr int cells_reach = 2;
// The most cells the list may use; a larger box gets wider cells.
inline constexpr int cells_max = npmax < 32768 ? 32768 : npmax;
// Entries per cell of the list's store: each row of cells has room for
// per_side * room entries, room (per cell) chosen when the list is built
// from the cell volume, the fullest row of the configuration (as far as
// particles a sigma apart could fill it) and the store's size, at least
// cell_room.
inline constexpr int cell_room = 3;
// Entries past the last row's room that may be read (not used) by a
// search copying a row's range in pieces of this many.
inline constexpr int cell_copy_piece = 8;

struct cell1_record {
  std::int32_t active;      // nonzero when the lists below are kept up to date
  std::int32_t per_side;    // cells along each box edge
  double box_length;        // box edge the cells were cut for (length)
  double cells_per_length;  // per_side / box_length (1/length)
  double cell_width;        // box_length / per_side (length)
  double search_sq;         // (cut-off + margin)^2: cells farther away hold no partner (length^2)
  std::int32_t room;        // entries per cell of a row's room
  // Cells 0..per_side^3 - 1 of the box, and cell per_side^3 for the
  // particles that are not finite. The row of cell c (c < per_side^3)
  // starts at cell row = c - c % per_side; its entries at entry row room.
  // The entries of each cell: first, and one past its last (side by side:
  // a search reads the first of one cell and the end of a few cells on).
  struct entry_range {
    std::int32_t begin;
    std::int32_t end;
  };
  entry_range entries[cells_max + 1];
  std::int32_t extra[cells_max + 1];      // first slot of each overflow list, 0 if none
  std::int32_t row_extra[cells_max + 1];  // per row (by its first cell): slots in overflow lists
  std::int32_t waiting;                   // slots in all overflow lists
  // Slots with a coordinate outside [0, box_length) (a start read from a
  // file, a coordinate folded to exactly L, or not finite). While there is
  // none, every entry lies within its own cell, which lets eneri leave out
  // the minimum image where a search does not reach across the box edge.
  std::int32_t outside;
  // The entries: slot and coordinates (the same doubles as conf1's).
  alignas(64) std::int32_t slot[(cells_max + 1) * cell_room + cell_copy_piece];
  alignas(64) double x[(cells_max + 1) * cell_room + cell_copy_piece];
  alignas(64) double y[(cells_max + 1) * cell_room + cell_copy_piece];
  alignas(64) double z[(cells_max + 1) * cell_room + cell_copy_piece];
  // Per slot 1..npmax:
  std::int32_t cell[npmax + 1];    // the cell that holds the slot
  std::int32_t place[npmax + 1];   // its entry, -1 in an overflow list
  std::int32_t next[npmax + 1];    // overflow list: next slot, 0 at the end
  std::int32_t prev[npmax + 1];    // overflow list: previous slot, 0 at the head
  std::int8_t off_box[npmax + 1];  // 1 when counted in outside
};
extern cell1_record cell1;

// build_cells (declared in model/model.h) fills cell1 from the present
// configuration, box and cut-off, and decides whether the cells are used at
// all in this run.
// The cell of a position: finite coordinates are wrapped into the box, so
// any finite value has a cell; a non-finite one gives the extra cell.
std::int32_t cell_index(double x, double y, double z);
// Along one edge, for a finite coordinate v: its cell coordinate, and v
// folded into [0, L] (folded). Inline: every cell search calls it three to
// six times.
inline std::int32_t cell_axis(double v, double& folded) {
  const double l = cell1.box_length;
  double w = v;
  if (!(w >= 0.0 && w < l)) {
    w = std::fmod(w, l);  // exact, in (-L, L)
    if (w < 0.0) w = w + l;
  }
  folded = w;
  // w lies in [0, L]; its cell is floor(w per_side / L), held in range in
  // double before the conversion (a value within rounding of L gives per_side).
  double c = w * cell1.cells_per_length;
  const double top = static_cast<double>(cell1.per_side - 1);
  if (c > top) c = top;
  if (!(c >= 0.0)) c = 0.0;
  return static_cast<std::int32_t>(c);
}
// Slot o has new coordinates (an accepted displacement).
void cell_moved(std::int32_t o);
// Slot o has just been filled (an accepted insertion, o = the new count).
void cell_inserted(std::int32_t o);
// Slot o was removed and slot last (the old count) copied into it.
void cell_removed(std::int32_t o, std::int32_t last);

}  // namespace kalvitro
