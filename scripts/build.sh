#!/usr/bin/env bash
# Configures and builds one flavour of the tree.
#   scripts/build.sh [plain|asan|tsan]   (default plain) → build/, build-asan/, build-tsan/
set -euo pipefail
cd "$(dirname "$0")/.."
mode="${1:-plain}"
case "$mode" in
  plain) dir=build; extra=() ;;
  asan)  dir=build-asan; extra=(-DORRERY_SANITIZE="address;undefined" -DORRERY_BUILD_BENCH=OFF) ;;
  tsan)  dir=build-tsan; extra=(-DORRERY_SANITIZE=thread -DORRERY_BUILD_BENCH=OFF) ;;
  *) echo "usage: $0 [plain|asan|tsan]" >&2; exit 2 ;;
esac
cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DORRERY_WERROR=ON "${extra[@]}" >/dev/null
ninja -C "$dir"
echo "$dir"
