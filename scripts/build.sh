#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh            everything, warnings as errors          → build/
#   scripts/build.sh demo       only what the demo runs, same flags      → build/
#   scripts/build.sh asan       the unit tests, ASan+UBSan              → build-asan/
#   scripts/build.sh tsan       the concurrency tests, TSan             → build-tsan/
# Sanitizer builds are unoptimised with line tables only (what a sanitizer's report needs, and half
# the compile time of -O1 with full debug information), and leave warnings to the plain build: GCC
# reports false positives under the sanitizers' instrumentation.
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-plain}"
sanitized=(-DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS= "-DCMAKE_CXX_FLAGS_DEBUG=-O0 -g1" -DORRERY_BUILD_BENCH=OFF)
case "$mode" in
  plain) dir=build; targets=(); extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRERY_WERROR=ON) ;;
  demo)  dir=build; targets=(orrery_demo); extra=(-DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRERY_WERROR=ON) ;;
  asan)  dir=build-asan; targets=(orrery_tests_unit)
         extra=("${sanitized[@]}" -DORRERY_SANITIZE="address;undefined") ;;
  tsan)  dir=build-tsan; targets=(orrery_tests_concurrency)
         extra=("${sanitized[@]}" -DORRERY_SANITIZE=thread) ;;
  *) echo "usage: $0 [plain|demo|asan|tsan]" >&2; exit 2 ;;
esac
# Development builds link with lld (see ORRERY_LLD in CMakeLists.txt).
cmake -S . -B "$dir" -G Ninja -DORRERY_LLD=ON "${extra[@]}" >/dev/null
ninja -C "$dir" "${targets[@]}"
