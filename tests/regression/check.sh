#!/usr/bin/env bash
# The regression set: simulated input sets whose results files and extended tables must
# keep their layout, statistics and estimates across refactors of the fits and the probe
# loop: byte-identical, or with a number moved by one unit in its last printed digit where
# a refactor reordered a sum (compare.py, which names the probes). One and three threads
# must agree byte for byte.
#   tests/regression/check.sh QUILLMARK QUILLMARK_SIM          compare with expected/
#   tests/regression/check.sh QUILLMARK QUILLMARK_SIM --update write expected/ anew
# Each case is simulated from cases.txt (800 subjects, 40 probes; options of quillmark, if
# any, after a lone "--" on the case's line) into a temporary
# directory; only the results files and tables are kept in the repository. Every case
# runs on one and on three threads: the results file, the extended table and standard output must
# not depend on the number of threads.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
quillmark=$1
sim=$2
update=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
while read -r name options; do
  case "$name" in '' | '#'*) continue ;; esac
  sim_options=${options%% -- *}
  run_options=
  [ "$sim_options" = "$options" ] || run_options=${options#* -- }
  # shellcheck disable=SC2086
  "$sim" --out "$work/$name" --subjects 800 --probes 40 $sim_options >/dev/null
  # shellcheck disable=SC2086
  (cd "$work/$name" && "$quillmark" --spec_file specification.txt --threads 3 --quiet $run_options \
     >stdout3.txt 2>stderr3.txt && mv results.out results3.out && mv results.out.tsv results3.out.tsv) || {
    echo "$name: quillmark --threads 3 failed"; cat "$work/$name/stdout3.txt"; failed=1; continue; }
  # shellcheck disable=SC2086
  (cd "$work/$name" && "$quillmark" --spec_file specification.txt --threads 1 --quiet $run_options \
     >stdout.txt 2>stderr.txt) || {
    echo "$name: quillmark failed"; cat "$work/$name/stdout.txt"; failed=1; continue; }
  for file in results.out results.out.tsv; do
    if ! cmp -s "$work/$name/$file" "$work/$name/${file/results/results3}"; then
      echo "$name: $file differs between one and three threads"; failed=1
    fi
  done
  if ! diff <(grep -v "^Quillmark started\|^Quillmark complete" "$work/$name/stdout.txt") \
            <(grep -v "^Quillmark started\|^Quillmark complete" "$work/$name/stdout3.txt") >/dev/null; then
    echo "$name: standard output differs between one and three threads"; failed=1
  fi
  # The results file and the extended table, whose estimates (BETA, SE, LOGLIK) the
  # results file does not show.
  for file in results.out results.out.tsv; do
    kept=$name${file#results}
    if [ "$update" = "--update" ]; then
      cp "$work/$name/$file" "$here/expected/$kept"
    elif ! cmp -s "$work/$name/$file" "$here/expected/$kept"; then
      # Not byte-identical: the layout must still be, and a statistic or an estimate may
      # move only by one unit in its last printed digit (a reordered floating-point sum);
      # compare.py names every probe where one did.
      if ! python3 "$here/compare.py" "$here/expected/$kept" "$work/$name/$file"; then
        echo "$name: $file differs from expected/$kept"
        failed=1
      fi
    fi
  done
done <"$here/cases.txt"
exit $failed
