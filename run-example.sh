#!/usr/bin/env bash
# Builds Quillmark and its tools, installs them into local/ of this clone (local/bin:
# quillmark, quillmark-prepare, quillmark-plot, quillmark-sim; local/share: the manual pages
# and the cluster workflow) and analyses the bundled example in examples/ (results in
# examples/results.out, the extended table results.out.tsv, the log results.out.log and the
# plots results.out.*.png, with cluster plots of the best probes).
set -euo pipefail
cd "$(dirname "$0")"
scripts/ensure-packages.sh g++ cmake make libgtest-dev libtbb-dev libhts-dev pkg-config \
  libsleef-dev python3-matplotlib
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j"$(nproc)" --target quillmark quillmark-sim quillmark-prepare man-pages
cmake --install build --prefix "$PWD/local" >/dev/null
bin="$PWD/local/bin"
cd examples
"$bin/quillmark" --spec_file specification.txt --clusters
echo "First results lines (examples/results.out):"
head -n 12 results.out
"$bin/quillmark-plot" results.out.tsv
echo
echo "Installed in $(dirname "$bin"); to run the programs by name:"
echo "  export PATH=\"$bin:\$PATH\""
