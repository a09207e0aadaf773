#!/usr/bin/env bash
# The install step, as a new user meets it: cmake --install into a fresh prefix, then every
# installed program runs by name from PREFIX/bin, the manual pages and the workflow are in
# place, and the command quillmark-prepare prints for the next step works as printed.
#   tests/install/check.sh BUILD_DIR
set -euo pipefail
build=$1
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix="$work/prefix"
cmake --install "$build" --prefix "$prefix" > /dev/null
fail() { echo "FAIL: $*"; exit 1; }
for program in quillmark quillmark-prepare quillmark-sim quillmark-plot; do
  [ -x "$prefix/bin/$program" ] || fail "$program not installed in PREFIX/bin"
  grep -q '^\.TH' "$prefix/share/man/man1/$program.1" || fail "no manual page $program.1"
  grep -q -- '--help' "$prefix/share/man/man1/$program.1" || fail "$program.1 lacks the options"
done
for file in Snakefile scripts/merge_chunks.py profiles/slurm/config.yaml; do
  [ -f "$prefix/share/quillmark/workflow/$file" ] || fail "workflow file $file not installed"
done
export PATH="$prefix/bin:$PATH"
[ "$(quillmark --version)" = "quillmark $(sed -n 's/^project(quillmark VERSION \([0-9.]*\).*/\1/p' \
  "$(dirname "$0")/../../CMakeLists.txt")" ] || fail "quillmark --version"

# A PennCNV study through the installed programs; the "run:" command prepare prints
# is executed exactly as printed.
cd "$work"
quillmark-sim --out direct --subjects 200 --probes 12 --seed 5 --penncnv penn > /dev/null
quillmark-prepare --signal-list penn/signal.list --pfb penn/probes.pfb --calls penn/calls.rawcnv \
  --samples penn/samples.txt --out sets --min-carriers 0 > prepare.out
command=$(sed -n 's/.*(run: \(.*\))$/\1/p' prepare.out | head -n 1)
[ -n "$command" ] || fail "quillmark-prepare printed no run: command"
(sh -c "$command" > run.out 2>&1) || fail "the printed command '$command' failed: $(tail -n 3 run.out)"
grep -q '^Quillmark complete' run.out || fail "the printed command did not complete a run"
echo "install check passed"
