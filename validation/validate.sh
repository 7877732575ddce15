#!/usr/bin/env bash
# Runs the published reference state points (lj_states.csv) with the run
# lengths of run_lengths.csv through kalvitro-sweep, and compares the mean
# density, energy per particle, pressure and beta*mu_ex with the reference
# values: a quantity agrees when |measured - expected| <= 3 sqrt(unc^2 + err^2),
# unc being the reference's uncertainty and err the run's standard error.
# Usage: validate.sh BUILD_DIR OUT_DIR
set -uo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: validate.sh BUILD_DIR OUT_DIR}
out=${2:?usage: validate.sh BUILD_DIR OUT_DIR}
mkdir -p "$out"

# The sweep table: state and model from the reference, lengths from ours.
awk -F, -v OFS=, '
  NR == FNR { if (FNR > 1) len[$1] = $0; next }
  FNR == 1 {
    print "name,temperature,reservoir_pressure,particle_count,density,equil_cycles,prod_cycles," \
          "sample_interval,seed,cutoff,tail,shift,displ_per_cycle,exch_per_cycle,max_displacement"
    next
  }
  {
    if (!($1 in len)) { print "no run lengths for " $1 > "/dev/stderr"; exit 1 }
    split(len[$1], l, ",")
    print $1, $2, $3, $8, $9, l[2], l[3], l[4], l[8], $5, $6, $7, l[5], l[6], l[7]
  }
' "$here/run_lengths.csv" "$here/lj_states.csv" >"$out/table.csv" || exit 1

start=$(date +%s)
"$build/kalvitro-sweep" --out "$out" "$out/table.csv" >"$out/sweep.log" 2>&1
sweep_status=$?
seconds=$(($(date +%s) - start))
cat "$out/sweep.log"

# Compare, row by row and quantity by quantity.
awk -F, -v seconds="$seconds" -v md="$out/validation.md" '
  function abs(x) { return x < 0 ? -x : x }
  function check(id, what, expected, unc, measured, err, plateau,   comb, z, verdict) {
    comb = sqrt(unc * unc + err * err)
    z = comb > 0 ? (measured - expected) / comb : 0
    verdict = (measured != "" && abs(z) <= 3) ? "PASS" : "FAIL"
    if (plateau == "no") verdict = verdict " (no plateau)"
    if (verdict != "PASS") failed++
    line = sprintf("| %-3s | %-10s | %10.6g | %8.2g | %10.6g | %8.2g | %+6.2f | %-7s |",
                   id, what, expected, unc, measured, err, z, verdict)
    print line
    print line >> md
  }
  NR == FNR { if (FNR > 1) run[$1] = $0; next }
  FNR == 1 {
    header = "| id  | quantity   |   expected |      unc |   measured |    error |      z | verdict |"
    rule   = "|-----|------------|------------|----------|------------|----------|--------|---------|"
    print header; print rule
    print header > md; print rule >> md
    next
  }
  {
    id = $1
    if (!(id in run)) { printf "| %-3s | missing run |\n", id; failed++; next }
    split(run[id], m, ",")
    if (m[2] != "done") { printf "| %-3s | run %s |\n", id, m[2]; failed++; next }
    check(id, "density", $11, $12, m[4], m[5], m[6])
    check(id, "E/N", $13, $14, m[7], m[8], m[9])
    check(id, "pressure", $15, $16, m[10], m[11], m[12])
    check(id, "beta mu_ex", $17, $18, m[13], m[14], "")
  }
  END {
    printf "\n%s, sweep wall time %d s\n", failed ? failed " quantities FAIL" : "all quantities PASS", seconds
    exit failed ? 1 : 0
  }
' "$out/summary.csv" "$here/lj_states.csv"
compare_status=$?
[ $sweep_status -eq 0 ] && [ $compare_status -eq 0 ]
