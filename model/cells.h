// `cell1`: the cell list, an index of the particles by position that lets
// eneri visit only the particles near a position.
//
// The box is cut into per_side^3 cubic cells, each at least cutoff / reach
// wide, so every particle within the cut-off of a position lies in the
// (2 reach + 1)^3 cells around the position's cell. Each cell holds a doubly
// linked list of slots; a particle with a coordinate that is not finite
// interacts with nothing and sits in an extra list that no search visits.
//
// Lifecycle: all zero at program start (inactive). build_cells fills it from
// conf1, sys1 and pot1 alone, once after set-up (and again whenever conf1
// is replaced as a whole); from then on the moves keep it up to date with
// cell_moved, cell_inserted and cell_removed. It stays inactive when the
// box holds fewer than 2 reach + 2 cells along an edge: there the cells
// would visit most of the box anyway. The slots in the lists are always
// exactly 1..particle_count.
#pragma once

#include <cstdint>

#include "model/parameter.h"

namespace kalvitro {

// The most cells the list may use; a larger box gets wider cells.
inline constexpr int cells_max = npmax < 32768 ? 32768 : npmax;

struct cell1_record {
  std::int32_t active;        // nonzero when the lists below are kept up to date
  std::int32_t per_side;      // cells along each box edge
  std::int32_t reach;         // cells searched on each side of a position's cell
  double box_length;          // box edge the cells were cut for (length)
  double cutoff_sq;           // cutoff_sq the cells were cut for (length^2)
  double cells_per_length;    // per_side / box_length (1/length)
  std::int32_t head[cells_max + 1];  // first slot of each cell, 0 when empty;
                                     // entry per_side^3: the non-finite particles
  std::int32_t next[npmax + 1];      // next slot in the same cell, 0 at the end
  std::int32_t prev[npmax + 1];      // previous slot in the same cell, 0 at the head
  std::int32_t cell[npmax + 1];      // the cell that holds each slot
};
extern cell1_record cell1;

// build_cells (declared in model/model.h) fills cell1 from the present
// configuration, box and cut-off, and decides whether the cells are used at
// all in this run.
// The cell of a position: finite coordinates are wrapped into the box, so
// any finite value has a cell; a non-finite one gives the extra list.
std::int32_t cell_index(double x, double y, double z);
// Slot o has new coordinates (an accepted displacement).
void cell_moved(std::int32_t o);
// Slot o has just been filled (an accepted insertion, o = the new count).
void cell_inserted(std::int32_t o);
// Slot o was removed and slot last (the old count) copied into it.
void cell_removed(std::int32_t o, std::int32_t last);

}  // namespace kalvitro
