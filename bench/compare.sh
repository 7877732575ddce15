#!/bin/bash
# bench/compare.sh BASE_TREE [ROUNDS]
#
# Cost per attempt of this tree's program and of another source tree's (say
# the merge base: git archive <commit> | tar -x -C DIR), in the same run:
# both builds of bench/attempts_main.cpp (capacity 200000) are run in turn,
# ROUNDS times (default 5) at every state point, and the lowest processor
# time per attempt of each is kept (the machine may be shared: the lowest
# time is the one least disturbed). Every pair of runs must end with the
# same count, energy and virial bits. With CALLGRIND=1 the instructions per
# attempt (valgrind --tool=callgrind, AVX2 code) are counted as well: they
# do not depend on the load.
#
# State points: T 2, 4 displacements : 1 exchange, lattice start; N = 500,
# 8000, 100000 at density 0.5 and 0.8 (cut-off 2.5); and the small box of a
# flat-histogram window (edge 8, cut-off 3) at N = 50, 150, 250, 350 with
# activities that keep N near its start, whose mean stands for N spread
# over 0..370; and N = 8000 and 100000 at density 0.5 and 0.8 with the
# lattice sites in the slots in a random order (neighbours no longer in
# neighbouring slots, as after many exchanges).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
base=$(cd "${1:?usage: bench/compare.sh BASE_TREE [ROUNDS]}" && pwd)
rounds=${2:-5}
out=${BUILD_BENCH:-$here/build-bench}/compare
mkdir -p "$out"

build() {  # build SOURCE_TREE BUILD_DIR: the attempts program against that tree
  cmake -S "$1" -B "$2" -DCMAKE_BUILD_TYPE=Release -DKALVITRO_NPMAX=200000 >/dev/null
  cmake --build "$2" -j "${JOBS:-2}" --target kalvitro_core >/dev/null
  g++ -std=c++20 -O2 -ffp-contract=off -DKALVITRO_NPMAX=200000 -I"$1" \
    "$here/bench/attempts_main.cpp" "$2/libkalvitro_core.a" -o "$2/attempts"
}
build "$base" "$out/base"
build "$here" "$out/this"

# name N DENSITY CUTOFF ATTEMPTS BOX ACTIVITY SHUFFLED
points=(
  "N500_d0.5 500 0.5 2.5 200000 0 0"
  "N8000_d0.5 8000 0.5 2.5 200000 0 0"
  "N100000_d0.5 100000 0.5 2.5 200000 0 0"
  "N500_d0.8 500 0.8 2.5 200000 0 0"
  "N8000_d0.8 8000 0.8 2.5 200000 0 0"
  "N100000_d0.8 100000 0.8 2.5 200000 0 0"
  "window_N50 50 0 3 200000 8 0.08"
  "window_N150 150 0 3 200000 8 0.2"
  "window_N250 250 0 3 200000 8 0.425"
  "window_N350 350 0 3 200000 8 1.2"
  "N8000_d0.5_sh 8000 0.5 2.5 200000 0 0 1"
  "N100000_d0.5_sh 100000 0.5 2.5 200000 0 0 1"
  "N8000_d0.8_sh 8000 0.8 2.5 200000 0 0 1"
  "N100000_d0.8_sh 100000 0.8 2.5 200000 0 0 1"
)

instructions() {  # instructions BINARY ARGS...: per attempt, 20000 attempts
  local f="$out/callgrind.out"
  valgrind --tool=callgrind --toggle-collect='*run_attempts*' --callgrind-out-file="$f" \
    "$1" "$2" "$3" "$4" 20000 1 "$6" "$7" "$8" >/dev/null 2>&1
  callgrind_annotate "$f" | awk '/PROGRAM TOTALS/ {gsub(",", "", $1); printf "%d", $1 / 20000}'
  rm -f "$f"
}

printf "%-16s %12s %12s %8s %12s %12s %8s\n" point "base us" "this us" ratio \
  "base instr" "this instr" ratio
window_base=0
window_this=0
for p in "${points[@]}"; do
  read -r name n d rc attempts box activity shuffled <<<"$p"
  shuffled=${shuffled:-0}
  best_base=1e9
  best_this=1e9
  for ((k = 0; k < rounds; ++k)); do
    a=$("$out/base/attempts" "$n" "$d" "$rc" "$attempts" 1 "$box" "$activity" "$shuffled")
    b=$("$out/this/attempts" "$n" "$d" "$rc" "$attempts" 1 "$box" "$activity" "$shuffled")
    if [ "${a% us_per_attempt*}" != "${b% us_per_attempt*}" ]; then
      echo "$name: the two programs differ: '$a' against '$b'" >&2
      exit 1
    fi
    best_base=$(awk -v x="${a##* }" -v y="$best_base" 'BEGIN {print (x < y) ? x : y}')
    best_this=$(awk -v x="${b##* }" -v y="$best_this" 'BEGIN {print (x < y) ? x : y}')
  done
  ib=-
  it=-
  ir=-
  if [ "${CALLGRIND:-0}" = 1 ]; then
    ib=$(instructions "$out/base/attempts" "$n" "$d" "$rc" "$attempts" "$box" "$activity" "$shuffled")
    it=$(instructions "$out/this/attempts" "$n" "$d" "$rc" "$attempts" "$box" "$activity" "$shuffled")
    ir=$(awk -v x="$ib" -v y="$it" 'BEGIN {printf "%.2fx", x / y}')
  fi
  printf "%-16s %12.4f %12.4f %7.2fx %12s %12s %8s\n" "$name" "$best_base" "$best_this" \
    "$(awk -v x="$best_base" -v y="$best_this" 'BEGIN {print x / y}')" "$ib" "$it" "$ir"
  case $name in window_*)
    window_base=$(awk -v s="$window_base" -v x="$best_base" 'BEGIN {print s + x / 4}')
    window_this=$(awk -v s="$window_this" -v x="$best_this" 'BEGIN {print s + x / 4}')
    ;;
  esac
done
printf "%-16s %12.4f %12.4f %7.2fx\n" window_mean "$window_base" "$window_this" \
  "$(awk -v x="$window_base" -v y="$window_this" 'BEGIN {print x / y}')"
echo "(us: lowest processor time per attempt of $rounds runs each, in turn; attempts per second = 1e6 / us)"
