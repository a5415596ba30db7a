#!/usr/bin/env bash
# Builds the libFuzzer targets (clang, ASan and UBSan) in build-fuzz/ and runs one or all of them.
#   scripts/fuzz.sh                  every target for 60 seconds each
#   scripts/fuzz.sh TARGET [SECONDS] one target (its file fuzz/TARGET_fuzz.cpp)
#   scripts/fuzz.sh all SECONDS      every target for SECONDS each
# New inputs go to build-fuzz/corpus/TARGET (the seeds in fuzz/corpus/TARGET are read, not
# changed); crashes, leaks, time-outs and memory bombs to build-fuzz/findings/TARGET. Copy a
# finding into fuzz/corpus/TARGET once it is fixed, so that the test command replays it.
# Extra libFuzzer options can be given in FUZZ_OPTIONS.
set -euo pipefail
cd "$(dirname "$0")/.."

target=${1:-all}
seconds=${2:-60}

# The fuzzers' compiler and its runtimes (libFuzzer, the sanitizers) are needed here only.
./scripts/install-deps.sh clang libclang-rt-14-dev
cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DQUILLBOX_FUZZ=ON -DQUILLBOX_BUILD_TESTS=OFF -DQUILLBOX_BUILD_BENCHMARKS=OFF

if [ "$target" = all ]; then
  targets=()
  for source in fuzz/*_fuzz.cpp; do
    name=$(basename "$source" _fuzz.cpp)
    targets+=("$name")
  done
else
  [ -f "fuzz/${target}_fuzz.cpp" ] || { echo "No fuzz target $target (fuzz/*_fuzz.cpp)" >&2; exit 2; }
  targets=("$target")
fi
cmake --build build-fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# Every input gets at most 512 MiB and 10 seconds: a memory bomb or an endless loop is a finding.
for name in "${targets[@]}"; do
  mkdir -p "build-fuzz/corpus/$name" "build-fuzz/findings/$name"
  dict=()
  [ -f "fuzz/dict/$name.dict" ] && dict=("-dict=fuzz/dict/$name.dict")
  echo "=== $name: ${seconds} s"
  # shellcheck disable=SC2086
  ASAN_OPTIONS=detect_leaks=1 "build-fuzz/fuzz/fuzz_$name" "build-fuzz/corpus/$name" "fuzz/corpus/$name" \
    -rss_limit_mb=512 -timeout=10 -max_total_time="$seconds" -print_final_stats=1 \
    -artifact_prefix="build-fuzz/findings/$name/" "${dict[@]}" ${FUZZ_OPTIONS:-}
done
