#!/usr/bin/env bash
# Builds every libFuzzer target in build-fuzz/ (clang, every library instrumented for coverage,
# ASan and UBSan; optimised, with line tables only, which is what a crash's stack needs) and runs
# each for SECONDS (default 60) on a scratch copy of its seed corpus, two targets at a time. Fails
# when any target finds a crash, a leak, a sanitizer report, a slow input (over 10 s) or one that
# needs over 2 GB; its log is printed and the input kept in build-fuzz/fuzz-runs/<target>/. The
# seed corpora in the tree are never written.
#   scripts/fuzz.sh [SECONDS] [TARGET...]    only the named targets when some are given
#   ORRERY_FUZZ_PARALLEL=1 scripts/fuzz.sh   one target at a time
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
[ $# -gt 0 ] && shift
parallel="${ORRERY_FUZZ_PARALLEL:-2}"
bash scripts/install-deps.sh
cmake -S . -B build-fuzz -G Ninja -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=RelWithDebInfo "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -gline-tables-only -DNDEBUG" -DORRERY_BUILD_FUZZ=ON -DORRERY_BUILD_TESTS=OFF -DORRERY_BUILD_BENCH=OFF -DORRERY_LLD=ON >/dev/null
ninja -C build-fuzz -j "$(nproc)" orrery_fuzz

runs="$PWD/build-fuzz/fuzz-runs"
rm -rf "$runs"
mkdir -p "$runs"
export ASAN_OPTIONS=detect_leaks=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

# run <name> <executable> <dictionary or -> <seed folders joined by ';'>
run() {
  local name="$1" exe="$2" dict="$3" seeds="$4" dir="$runs/$1"
  mkdir -p "$dir/corpus"
  local IFS=';'
  for seed in $seeds; do cp -R "$seed/." "$dir/corpus/"; done
  local options=(-max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -print_final_stats=1
                 -artifact_prefix="$dir/")
  [ "$dict" = "-" ] || options+=(-dict="$dict")
  local rc=0
  "$exe" "${options[@]}" "$dir/corpus" >"$dir/log" 2>&1 || rc=$?
  echo "$rc" >"$dir/rc"
}

names=()
while IFS=$'\t' read -r name exe dict seeds; do
  if [ $# -gt 0 ] && [[ " $* " != *" $name "* ]]; then continue; fi
  names+=("$name")
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n || true; done
  echo "fuzzing $name for ${seconds}s"
  run "$name" "$exe" "$dict" "$seeds" &
done <build-fuzz/fuzz/targets.tsv
wait

failed=0
for name in "${names[@]}"; do
  dir="$runs/$name"
  rc="$(cat "$dir/rc")"
  # The last coverage line and libFuzzer's final counters.
  stats="$(grep -E '^#[0-9]+' "$dir/log" | tail -n1 || true)"
  runs_done="$(grep -E '^stat::number_of_executed_units' "$dir/log" | awk '{print $2}' || true)"
  printf '%-24s %s  runs: %s\n' "$name" "$stats" "${runs_done:-?}"
  if [ "$rc" != 0 ]; then
    failed=1
    echo "---- $name failed (exit $rc); input kept in $dir/" >&2
    tail -n 60 "$dir/log" >&2
  fi
done
[ ${#names[@]} -gt 0 ] || { echo "no fuzz target matches: $*" >&2; exit 2; }
exit "$failed"
