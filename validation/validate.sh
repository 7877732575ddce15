#!/usr/bin/env bash
# Runs the published reference state points (lj_states.csv) with the run
# lengths of run_lengths.csv through kalvitro-sweep, and compares every
# sampled quantity and beta*mu_ex with the reference values in
# kalvitro-analyze (`validate`): a quantity agrees when
# |measured - expected| <= 3 sqrt(unc^2 + err^2), unc being the reference's
# uncertainty and err the run's standard error. Every table is read by its
# column names; a missing name is an error.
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
[ "$sweep_status" -eq 0 ] && [ "$compare_status" -eq 0 ]
