// lnpi.csv and the report block of a flat-histogram run.
//
// lnpi.csv: the header of column names of lnpi_columns, then one row per N
// of the window: N, ln_pi (window_estimate, normalised over the window),
// energy (<U>_N over the production visits, 0 where there were none),
// visits, C(N,-1), C(N,0), C(N,+1), and the state point and model on every
// row. Numbers are written as lnpi_number (io/lnpi_file.h) gives
// them, as kalvitro-analyze writes them.
#include <cmath>
#include <cstdint>
#include <iterator>
#include <string>

#include "driver/lnpi_out.h"
#include "io/lnpi_file.h"
#include "model/grand.h"
#include "model/potential.h"
#include "model/system.h"
#include "model/window.h"
#include "platform/platform.h"

namespace kalvitro {
namespace {

double ln_pi_out[npmax + 1];

void put_number(std::string& out, double v) {
  out += lnpi_number(v);
}

void put_count(std::string& out, std::int64_t v) {
  out += std::to_string(v);
}

}  // namespace

void write_lnpi() {
  const collection_matrix m = result_matrix();
  window_estimate(m, ln_pi_out);
  // The state point and the model, as the run uses them: the box volume as
  // the exchange move forms it, ln of the activity, epsilon and sigma from
  // the constants the set-up derived (4 epsilon is exact; sqrt(sigma^2)
  // gives sigma back), the cut-off after its limit to half the box.
  const double l = sys1.box_length;
  std::string state;
  for (const double v : {sys1.temperature, (l * l) * l, std::log(grand.activity),
                         pot1.four_eps / 4.0, std::sqrt(pot1.sigma_sq), pot1.cutoff}) {
    state += ',';
    put_number(state, v);
  }
  state += pot1.use_tail != 0 ? ",T" : ",F";
  state += pot1.use_shift != 0 ? ",T\n" : ",F\n";

  std::string out;
  for (std::size_t c = 0; c < std::size(lnpi_columns); ++c) {
    if (c != 0) out += ',';
    out += lnpi_columns[c];
  }
  out += '\n';
  for (std::int32_t n = window1.n_min; n <= window1.n_max; ++n) {
    put_count(out, n);
    out += ',';
    put_number(out, ln_pi_out[n]);
    out += ',';
    const std::int64_t visits = window1.visits[n];
    put_number(out, visits > 0 ? window1.energy_sum[n] / static_cast<double>(visits) : 0.0);
    out += ',';
    put_count(out, visits);
    out += ',';
    put_number(out, m.down[n]);
    out += ',';
    put_number(out, m.stay[n]);
    out += ',';
    put_number(out, m.up[n]);
    out += state;
  }
  replace_file(lnpi_file_name, out);
}

void report_window() {
  std::int64_t fewest = window1.visits[window1.n_min];
  std::int64_t most = fewest;
  std::int32_t fewest_at = window1.n_min;
  for (std::int32_t n = window1.n_min; n <= window1.n_max; ++n) {
    if (window1.visits[n] < fewest) {
      fewest = window1.visits[n];
      fewest_at = n;
    }
    if (window1.visits[n] > most) most = window1.visits[n];
  }
  const std::int32_t seen = window_estimate(result_matrix(), ln_pi_out);
  const std::int32_t transitions = window1.n_max - window1.n_min;

  write_empty_line(report_channel);
  report_text(" Flat-histogram run (ln Pi(N) over the window, in lnpi.csv): ");
  report_i("  Window n_min                               :", window1.n_min, 10);
  report_i("  Window n_max                               :", window1.n_max, 10);
  report_i("  Round trips n_min -> n_max -> n_min        :", window1.half_trips / 2, 10);
  report_i("  Bias updates                               :", window1.bias_updates, 10);
  report_i("  Fewest visits to an N in production        :", fewest, 10);
  report_i("                                      at N = :", fewest_at, 10);
  report_i("  Most visits to an N in production          :", most, 10);
  text_line line{};
  put_text(line, "  Transitions N <-> N+1 seen                 :");
  put_i(line, seen, 10);
  put_text(line, " of");
  put_i(line, transitions, 10);
  report_line(line);
  if (seen < transitions)
    report_text("  Not every transition was seen: ln Pi(N) is not known over the whole window.");
  // A bias never updated stayed zero. If production never tried to leave
  // the window either (no insertion from n_max, no removal from n_min > 0,
  // with any chance of acceptance), the walk was the box's own and its
  // averages are the answer too: a plain run with the decimated generator.
  // A walk held back at an edge is the box's confined to the window.
  if (window1.bias_updates == 0) {
    const collection_matrix p = production_matrix();
    const bool held =
        p.up[window1.n_max] > 0.0 || (window1.n_min > 0 && p.down[window1.n_min] > 0.0);
    if (!held) {
      report_text(" The bias stayed zero: the averages, the chemical potential and the samples");
      report_text(" of fort.66 above are those of the box at this activity, and ln Pi(N) over");
      report_text(" the counts it visited is in lnpi.csv.");
      return;
    }
    report_text(" The bias stayed zero, but the walk was held within the window: the averages,");
    report_text(" the chemical potential and the samples of fort.66 above are those of the box");
    report_text(" confined to n_min..n_max, not of the box at this activity. ln Pi(N) is in");
    report_text(" lnpi.csv.");
    return;
  }
  report_text(" The result of this run is ln Pi(N) in lnpi.csv. The averages, the chemical");
  report_text(" potential and the samples of fort.66 above are over the biased walk: they");
  report_text(" are not the averages of the box at this activity.");
}

}  // namespace kalvitro
