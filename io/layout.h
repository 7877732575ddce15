// The layout of every file of a run, declared once: the program's reader
// and writers, the tools and the tests all iterate these tables, so a field
// or a sampled quantity is added in one place.
#pragma once

#include <cstddef>
#include <string>

namespace kalvitro {

// ---- Parameter and configuration files --------------------------------------
enum class value_kind { integer, real, logical };
struct layout_field {
  const char* name;  // the value's name: in the header line, in messages, in sweep tables
  value_kind kind;
  int line;  // the data line it stands on, 1 for the first
};

// Run parameters (fort.15): for each data line, a header line of the names of
// its fields, then the line of values, in this order.
enum run_field {
  run_start_from_file,
  run_equil_cycles,
  run_prod_cycles,
  run_sample_interval,
  run_seed,
  run_max_displacement,
  run_displ_per_cycle,
  run_exch_per_cycle,
  run_particle_count,
  run_temperature,
  run_density,
  run_reservoir_pressure,
  run_field_count
};
inline constexpr layout_field run_file_layout[run_field_count] = {
    {"start_from_file", value_kind::integer, 1},
    {"equil_cycles", value_kind::integer, 1},
    {"prod_cycles", value_kind::integer, 1},
    {"sample_interval", value_kind::integer, 1},
    {"seed", value_kind::integer, 1},
    {"max_displacement", value_kind::real, 2},
    {"displ_per_cycle", value_kind::integer, 3},
    {"exch_per_cycle", value_kind::integer, 3},
    {"particle_count", value_kind::integer, 4},
    {"temperature", value_kind::real, 4},
    {"density", value_kind::real, 4},
    {"reservoir_pressure", value_kind::real, 4},
};

// Model parameters (fort.25), laid out as the run parameters.
enum model_field {
  model_use_tail,
  model_use_shift,
  model_epsilon,
  model_sigma,
  model_mass,
  model_cutoff,
  model_field_count
};
inline constexpr layout_field model_file_layout[model_field_count] = {
    {"use_tail", value_kind::logical, 1}, {"use_shift", value_kind::logical, 1},
    {"epsilon", value_kind::real, 2},     {"sigma", value_kind::real, 2},
    {"mass", value_kind::real, 2},        {"cutoff", value_kind::real, 2},
};

// The window of a flat-histogram run (fort.16, optional), laid out as the
// run parameters: the window of particle counts, the cycles between updates
// of the bias (0: never), and, optionally, the generator's luxury (numbers
// made per 24 used; absent: luxury_default_block).
enum window_field {
  window_n_min,
  window_n_max,
  window_bias_interval,
  window_luxury,
  window_field_count
};
// The fields a window file must have; those after them may be left out.
inline constexpr std::size_t window_required_fields = window_luxury;
inline constexpr layout_field window_file_layout[window_field_count] = {
    {"n_min", value_kind::integer, 1},
    {"n_max", value_kind::integer, 1},
    {"bias_interval", value_kind::integer, 2},
    {"luxury", value_kind::integer, 3},
};

// A configuration (fort.11, fort.8, fort.21): three head lines of one value
// each (a read of its own, the rest of the line ignored: a further number
// with a warning), then one line of the coordinates per particle, slot 1
// first. No header lines.
enum conf_field { conf_box_length, conf_particle_count, conf_max_displacement, conf_head_count };
inline constexpr layout_field configuration_head_layout[conf_head_count] = {
    {"box_length", value_kind::real, 1},
    {"particle_count", value_kind::integer, 2},
    {"max_displacement", value_kind::real, 3},
};
inline constexpr layout_field coordinate_layout[3] = {
    {"x coordinate", value_kind::real, 0},
    {"y coordinate", value_kind::real, 0},
    {"z coordinate", value_kind::real, 0},
};

// The text of a parameter file of `layout`: each data line's header of
// names, then its values, separated by one blank. `value(field)` gives a
// field's value as it is to be written.
template <std::size_t count, typename Value>
std::string parameter_file_text(const layout_field (&layout)[count], Value value) {
  std::string text;
  for (std::size_t k = 0; k < count;) {
    std::size_t end = k;
    while (end < count && layout[end].line == layout[k].line) ++end;
    for (std::size_t i = k; i < end; ++i) text += std::string(i > k ? " " : "") + layout[i].name;
    text += "\n";
    for (std::size_t i = k; i < end; ++i) text += std::string(i > k ? " " : "") + value(layout[i]);
    text += "\n";
    k = end;
  }
  return text;
}

// ---- The sample file (fort.66) ------------------------------------------------
// One line per production sample: the cycle (column 1), then one single-
// precision value per sampled quantity in its column. This table is the one
// place a sampled quantity is declared: the sample file's writer, the
// analysis (stats table, JSON, CSV, figure), the sweep summary and the
// validation follow from it. CSV files, the sweep summary and the validation
// list the quantities in this order; the stats table, its JSON and the
// figure in the order of their columns.
enum sampled_index { sampled_density, sampled_energy, sampled_pressure, sampled_count };
struct sampled_quantity {
  const char* name;       // CSV column (NAME, NAME_err, ...); NAME_unc in the reference
  const char* reference;  // column of the expected value in the reference state points
  const char* json_name;  // key of the stats JSON
  const char* label;      // words for the table, the figure axis and messages
  const char* unit;       // unit in ASCII, for the table
  const char* svg_unit;   // unit as the figure's axis shows it
  const char* symbol;     // the mean's symbol in the figure title
  const char* heading;    // heading of the sweep summary table
  int column;             // column of fort.66
};
inline constexpr sampled_quantity sampled_quantities[sampled_count] = {
    {"rho", "rho", "density", "density", "1/sigma^3", "\u03c3\u207b\u00b3", "\u27e8\u03c1\u27e9",
     "density", 4},
    {"energy", "energy_per_particle", "energy_per_particle", "energy per particle", "eps", "\u03b5", "\u27e8E/N\u27e9",
     "E/N", 2},
    {"pressure", "pressure", "pressure", "pressure", "eps/sigma^3", "(\u03b5 \u03c3\u207b\u00b3)",
     "\u27e8P\u27e9", "P", 3},
};
inline constexpr int sample_columns = sampled_count + 1;  // the cycle and the quantities

// The quantity in column `column` of the sample file (2 .. sample_columns).
constexpr sampled_index sampled_in_column(int column) {
  for (int q = 0; q < sampled_count; ++q)
    if (sampled_quantities[q].column == column) return static_cast<sampled_index>(q);
  return sampled_count;
}
constexpr bool sample_columns_are_whole() {
  for (int c = 2; c <= sample_columns; ++c)
    if (sampled_in_column(c) == sampled_count) return false;
  return true;
}
static_assert(sample_columns_are_whole(),
              "each column of fort.66 after the cycle holds one quantity");

}  // namespace kalvitro
