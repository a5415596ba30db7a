#!/usr/bin/env bash
# Installs what is missing, builds everything and runs every test.
#   QUILLBOX_SANITIZE=1 scripts/test.sh   builds and tests with AddressSanitizer and UBSan
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh

build_dir=build
cmake_args=(-G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo)
if [ "${QUILLBOX_SANITIZE:-0}" = "1" ]; then
  build_dir=build-asan
  cmake_args+=(-DQUILLBOX_SANITIZE=ON -DQUILLBOX_BUILD_BENCHMARKS=OFF)
fi

cmake -S . -B "$build_dir" "${cmake_args[@]}"
cmake --build "$build_dir" -j "$(nproc)"

export QT_QPA_PLATFORM=offscreen
ctest --test-dir "$build_dir" --output-on-failure -j "$(nproc)" --timeout 300
