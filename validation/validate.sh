#!/usr/bin/env bash
# Runs the published reference state points (lj_states.csv) with the run
# lengths of run_lengths.csv through kalvitro-sweep, and compares every
# sampled quantity and beta*mu_ex with the reference values in
# kalvitro-analyze (`validate`): a quantity agrees when
# |measured - expected| <= 3 sqrt(unc^2 + err^2), unc being the reference's
# uncertainty and err the run's standard error. Every table is read by its
# column names; a missing name is an error.
#
# Then the flat-histogram curve: ln Pi(N) at T = 1.5 (lnpi_runs.csv: the
# range 0..370 cut into 16 windows, 6 replicas each, the bias updated every
# 100 cycles, run in parallel by
# kalvitro-sweep in OUT_DIR-lnpi), compared with the published curve
# lj_lnpi_T1.5.csv by `kalvitro-analyze lnpi-compare`: a short table on
# standard output, every N in OUT_DIR/lnpi_compare.csv, the difference
# against its band in lnpi_compare.svg and both curves in lnpi.svg.
# Usage: validate.sh BUILD_DIR OUT_DIR
set -euo pipefail
here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
build=${1:?usage: validate.sh BUILD_DIR OUT_DIR}
out=${2:?usage: validate.sh BUILD_DIR OUT_DIR}
mkdir -p "$out"
analyze=$build/kalvitro-analyze

# The sweep table: state and model from the reference, lengths from ours.
"$analyze" validation-table "$here/lj_states.csv" "$here/run_lengths.csv" -o "$out/table.csv"

start=$(date +%s)
sweep_status=0
"$build/kalvitro-sweep" --out "$out" "$out/table.csv" >"$out/sweep.log" 2>&1 || sweep_status=$?
seconds=$(($(date +%s) - start))
cat "$out/sweep.log"

compare_status=0
"$analyze" validate "$out/summary.csv" "$here/lj_states.csv" -o "$out/validation.md" ||
  compare_status=$?
echo "sweep wall time $seconds s"

lnpi_out="${out%/}-lnpi"
start=$(date +%s)
lnpi_status=0
"$build/kalvitro-sweep" --replicas 6 --out "$lnpi_out" "$here/lnpi_runs.csv" \
  >"$lnpi_out.log" 2>&1 || lnpi_status=$?
seconds=$(($(date +%s) - start))
tail -n 1 "$lnpi_out.log"
lnpi_compare_status=0
"$analyze" lnpi-compare "$here/lj_lnpi_T1.5.csv" "$lnpi_out" --ln-z0 -1.568214 --every 20 \
  -o "$out/lnpi_compare.csv" --svg "$out/lnpi_compare.svg" || lnpi_compare_status=$?
"$analyze" lnpi-plot "$lnpi_out" -o "$out/lnpi.svg" || lnpi_compare_status=$?
echo "flat-histogram sweep wall time $seconds s (its log: $lnpi_out.log)"
echo "figures: $out/lnpi_compare.svg, $out/lnpi.svg"
[ "$sweep_status" -eq 0 ] && [ "$compare_status" -eq 0 ] && [ "$lnpi_status" -eq 0 ] &&
  [ "$lnpi_compare_status" -eq 0 ]
