#!/usr/bin/env bash
# Runs the published reference state points (lj_states.csv) with the run
# lengths of run_lengths.csv through kalvitro-sweep, and compares the mean
# density, energy per particle, pressure and beta*mu_ex with the reference
# values: a quantity agrees when |measured - expected| <= 3 sqrt(unc^2 + err^2),
# unc being the reference's uncertainty and err the run's standard error.
# Every table is read by its column names; a missing name is an error.
# Usage: validate.sh BUILD_DIR OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: validate.sh BUILD_DIR OUT_DIR}
out=${2:?usage: validate.sh BUILD_DIR OUT_DIR}
mkdir -p "$out"

# Column lookup by name for the awk programs below: col(FILE_KEY, NAME).
# An exit runs the END rule too, so an END rule must begin with
# `if (broken) exit 2` to keep a missing column from passing.
# shellcheck disable=SC2016 # awk code, expanded by awk
columns='
  function header(key,   i) { for (i = 1; i <= NF; i++) column[key, $i] = i }
  function col(key, name) {
    if (!((key, name) in column)) {
      printf "validate.sh: %s has no column %s\n", key, name > "/dev/stderr"
      broken = 1
      exit 2
    }
    return column[key, name]
  }
'

# The sweep table: state and model from the reference, lengths from ours.
awk -F, -v OFS=, "$columns"'
  NR == FNR { if (FNR == 1) header("run_lengths.csv"); else len[$1] = $0; next }
  FNR == 1 {
    header("lj_states.csv")
    print "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles," \
          "sample_interval,seed,cutoff,tail,shift,displ_per_cycle,exch_per_cycle,max_displacement"
    next
  }
  {
    id = $col("lj_states.csv", "id")
    if (!(id in len)) { print "no run lengths for " id > "/dev/stderr"; exit 1 }
    split(len[id], l, ",")
    r = "run_lengths.csv"; s = "lj_states.csv"
    print id, $col(s, "temperature"), $col(s, "reservoir_pressure"), $col(s, "start_particles"),
          $col(s, "start_density"), l[col(r, "equil_cycles")], l[col(r, "prod_cycles")],
          l[col(r, "sample_interval")], l[col(r, "seed")], $col(s, "cutoff"), $col(s, "use_tail"),
          $col(s, "use_shift"), l[col(r, "displ_per_cycle")], l[col(r, "exch_per_cycle")],
          l[col(r, "max_displacement")]
  }
' "$here/run_lengths.csv" "$here/lj_states.csv" >"$out/table.csv"

start=$(date +%s)
sweep_status=0
"$build/kalvitro-sweep" --out "$out" "$out/table.csv" >"$out/sweep.log" 2>&1 || sweep_status=$?
seconds=$(($(date +%s) - start))
cat "$out/sweep.log"

# Compare, row by row and quantity by quantity.
compare_status=0
awk -F, -v seconds="$seconds" -v md="$out/validation.md" "$columns"'
  function abs(x) { return x < 0 ? -x : x }
  function check(id, what, expected, unc, measured, err, plateau,   comb, z, verdict) {
    comb = sqrt(unc * unc + err * err)
    z = comb > 0 ? (measured - expected) / comb : 0
    # No uncertainty at all: only the exact value agrees.
    verdict = (measured != "" && abs(z) <= 3 && (comb > 0 || measured == expected)) ? "PASS" : "FAIL"
    if (plateau == "no") verdict = verdict " (no plateau)"
    if (verdict != "PASS") failed++
    line = sprintf("| %-3s | %-10s | %10.6g | %8.2g | %10.6g | %8.2g | %+6.2f | %-7s |",
                   id, what, expected, unc, measured, err, z, verdict)
    print line
    print line >> md
  }
  function m(name) { return run[id, col("summary.csv", name)] }
  function ref(name) { return $col("lj_states.csv", name) }
  NR == FNR {
    if (FNR == 1) { header("summary.csv"); next }
    n = split($0, cells, ",")
    for (i = 1; i <= n; i++) run[$col("summary.csv", "name"), i] = cells[i]
    seen[$col("summary.csv", "name")] = 1
    next
  }
  FNR == 1 {
    header("lj_states.csv")
    head = "| id  | quantity   |   expected |      unc |   measured |    error |      z | verdict |"
    rule = "|-----|------------|------------|----------|------------|----------|--------|---------|"
    print head; print rule
    print head > md; print rule >> md
    next
  }
  {
    id = ref("id")
    if (!(id in seen)) { printf "| %-3s | missing run |\n", id; failed++; next }
    if (m("status") != "done") { printf "| %-3s | run %s: %s |\n", id, m("status"), m("reason"); failed++; next }
    check(id, "density", ref("rho"), ref("rho_unc"), m("rho"), m("rho_err"), m("rho_plateau"))
    check(id, "E/N", ref("energy_per_particle"), ref("energy_unc"), m("energy"), m("energy_err"),
          m("energy_plateau"))
    check(id, "pressure", ref("pressure"), ref("pressure_unc"), m("pressure"), m("pressure_err"),
          m("pressure_plateau"))
    check(id, "beta mu_ex", ref("beta_mu_ex"), ref("beta_mu_ex_unc"), m("beta_mu_ex"),
          m("beta_mu_ex_err"), "")
  }
  END {
    if (broken) exit 2
    printf "\n%s, sweep wall time %d s\n", failed ? failed " quantities FAIL" : "all quantities PASS", seconds
    exit failed ? 1 : 0
  }
' "$out/summary.csv" "$here/lj_states.csv" || compare_status=$?
[ "$sweep_status" -eq 0 ] && [ "$compare_status" -eq 0 ]
