#!/usr/bin/env bash
# Runs every fuzz target for a while (make fuzz; README.md here).
# usage: tests/fuzz/run.sh BUILD_DIR SECONDS_PER_TARGET [TARGET...]
# The generated corpora stay in BUILD_DIR/fuzz-corpus/TARGET, crashes in
# BUILD_DIR/fuzz-crashes; the seeds come from tests/fuzz/seeds and, for the
# checkpoint and the sweep folder, from the build itself (their bytes depend
# on the build: its version, its capacity).
set -euo pipefail
build=$(cd "$1" && pwd)
seconds=$2
shift 2
here=$(cd "$(dirname "$0")" && pwd)
bin=$build/tests/fuzz
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(run_file model_file configuration window checkpoint
           analyze_samples analyze_state_point analyze_configuration analyze_lnpi
           analyze_published analyze_table analyze_validation analyze_sweep_folder)
fi
# The seed corpus of each target: its folder under seeds/.
seed_folder() {
  case $1 in
    analyze_configuration) echo configuration ;;
    analyze_*) echo "${1#analyze_}" ;;
    *) echo "$1" ;;
  esac
}
generated=$build/fuzz-generated
mkdir -p "$generated/checkpoint" "$generated/sweep_folder" "$build/fuzz-crashes" \
  "$build/fuzz-messages"
KALVITRO_FUZZ_SEED=$generated/checkpoint/plain "$bin/fuzz_checkpoint" -runs=0 >/dev/null 2>&1
KALVITRO_FUZZ_SEED=$generated/checkpoint/window KALVITRO_FUZZ_WINDOW=1 \
  "$bin/fuzz_checkpoint" -runs=0 >/dev/null 2>&1
KALVITRO_FUZZ_SEED=$generated/sweep_folder/done "$bin/fuzz_analyze_sweep_folder" -runs=0 \
  >/dev/null 2>&1
status=0
for t in "${targets[@]}"; do
  corpus=$build/fuzz-corpus/$t
  mkdir -p "$corpus"
  folder=$(seed_folder "$t")
  seeds=()
  [ -d "$here/seeds/$folder" ] && seeds+=("$here/seeds/$folder")
  [ -d "$generated/$folder" ] && seeds+=("$generated/$folder")
  echo "== fuzz_$t: $seconds s"
  # Every refusal, for a look at what users are told (fuzz-messages/TARGET).
  rm -f "$build/fuzz-messages/$t"
  if ! KALVITRO_FUZZ_MESSAGES=$build/fuzz-messages/$t "$bin/fuzz_$t" "$corpus" "${seeds[@]}" \
      -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=200000 \
      -artifact_prefix="$build/fuzz-crashes/$t-" -print_final_stats=1 2>"$build/fuzz-$t.log"; then
    status=1
    echo "   FAULT (see $build/fuzz-$t.log and $build/fuzz-crashes)"
  fi
  grep -E "stat::number_of_executed_units|cov: " "$build/fuzz-$t.log" | tail -2 | sed 's/^/   /'
  # The distinct messages, numbers and quoted text folded.
  if [ -f "$build/fuzz-messages/$t" ]; then
    sed -E "s/'[^']*'/'…'/g; s/[0-9]+/N/g" "$build/fuzz-messages/$t" | sort | uniq -c | sort -rn \
      >"$build/fuzz-messages/$t.distinct"
    echo "   $(wc -l <"$build/fuzz-messages/$t.distinct") distinct refusals" \
      "(fuzz-messages/$t.distinct)"
    rm -f "$build/fuzz-messages/$t"
  fi
done
exit $status
