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
case "$mode" in
  plain) dir=build; labels=() ;;
  asan)  dir=build-asan; labels=(-L unit) ;;
  tsan)  dir=build-tsan; labels=(-L concurrency) ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$dir" --output-on-failure -j2 "${labels[@]}"
