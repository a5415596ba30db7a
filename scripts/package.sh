#!/usr/bin/env bash
# Builds the Debian package from a Release build in build-package/ and prints its path.
#   scripts/package.sh              JOBS=4 scripts/package.sh   (two parallel jobs by default)
# The build runs at a lower priority, so that the machine stays usable meanwhile.
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/install-deps.sh >&2

build_dir=build-package
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
  -DQUILLBOX_BUILD_TESTS=OFF -DQUILLBOX_BUILD_BENCHMARKS=OFF >&2
nice -n 10 cmake --build "$build_dir" -j "${JOBS:-2}" >&2
rm -f "$build_dir"/quillbox_*.deb
(cd "$build_dir" && cpack -G DEB >&2)
ls "$PWD/$build_dir"/quillbox_*.deb
