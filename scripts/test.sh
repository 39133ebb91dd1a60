#!/usr/bin/env bash
# Installs what is needed, builds, and runs the tests.
#   scripts/test.sh          every test (unit, concurrency, integration) on the normal build
#   scripts/test.sh asan     the unit tests built with AddressSanitizer and UndefinedBehaviorSanitizer
#   scripts/test.sh tsan     the concurrency tests built with ThreadSanitizer
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-plain}"
bash scripts/install-deps.sh
bash scripts/build.sh "$mode"
# The normal suite runs twice as many tests at once as there are cores: most of its time is spent
# waiting on programs, buses and timers it starts (on 2 cores: 61 s at -j4, 117 s at -j2). The
# sanitized suites keep the cores busy and gain nothing from more.
cores="$(nproc)"
case "$mode" in
  plain) dir=build; labels=(); parallel=$((2 * cores)) ;;
  asan)  dir=build-asan; labels=(-L unit); parallel="$cores" ;;
  tsan)  dir=build-tsan; labels=(-L concurrency); parallel="$cores" ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$dir" --output-on-failure -j"$parallel" "${labels[@]}"
