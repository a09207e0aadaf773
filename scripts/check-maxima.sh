#!/usr/bin/env bash
# The check of the maxima over the robustness benchmark's sets: a benchmark, not a test.
#   scripts/check-maxima.sh [--jobs N] [--probes N] [--types "CN SNP"] [--models "0 1 2"]
#                           [--single-start] [--keep DIR] [-- EXTRA quillmark-maximum-check OPTIONS]
#
# Runs build/bench/quillmark-maximum-check (cmake --build build --target
# quillmark-maximum-check) on the cells of scripts/measure-robustness.sh (CN and SNP probes,
# models 0, 1 and 2, one and two measurement groups, the six calling-error profiles, one-copy
# frequencies 0.05 and 0.2, 2,000 subjects, half of the probes associated with odds ratio
# 1.5), with the same seeds, so each cell's probes are the benchmark's first N probes (100).
# Per cell it prints the reported probes, those reported from another start, those whose
# maximum from the subjects' true classes lies more than 0.01 log-likelihood units higher
# than the reported one and the largest such gap, both over all of them and over those
# where the program's acceptance tests accept that maximum (the program reports accepted
# fits only, so a higher maximum the tests turn down is not a miss), and the probes where the default run and
# --newton-finish differ in outcome, subjects or log-likelihood (by more than 1e-3); then the
# totals. --single-start checks each road's own fit, without the other starts. --keep DIR
# keeps each cell's per-probe lines in DIR (one file per cell, named by its seed).
set -euo pipefail
jobs=2
probes=100
types="CN SNP"
only_models="0 1 2"
single=""
keep=""
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --jobs) jobs="$2"; shift ;;
    --probes) probes="$2"; shift ;;
    --types) types="$2"; shift ;;
    --models) only_models="$2"; shift ;;
    --single-start) single="--single-start" ;;
    --keep) keep="$2"; shift ;;
    --) shift; extra=("$@"); break ;;
    *) echo "Error: unknown option '$1'" >&2; exit 1 ;;
  esac
  shift
done
[ -z "$keep" ] || keep=$(realpath -m "$keep")
cd "$(dirname "$0")/.."
check=${QUILLMARK_MAXIMUM_CHECK:-build/bench/quillmark-maximum-check}
[ -x "$check" ] || { echo "Error: $check is not built" >&2; exit 1; }
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
profiles="exact:--miscall-rate=0 miscall1%:--miscall-rate=0.01 miscall2%:--miscall-rate=0.02 \
miscall5%:--miscall-rate=0.05 missed15%+false0.2%:--missed-carrier-rate=0.15,--false-call-rate=0.002 \
missed30%+false0.5%:--missed-carrier-rate=0.30,--false-call-rate=0.005"
seed=1000
running=0
start=$(date +%s)
: >"$dir/cells"
for type in CN SNP; do
  for model in 0 1 2; do
    for group in 1 2; do
      for entry in $profiles; do
        profile=${entry%%:*}
        options=${entry#*:}
        options=${options//,/ }
        options=${options//=/ }
        for freq1 in 0.05 0.2; do
          seed=$((seed + 1))
          [[ " $types " == *" $type "* && " $only_models " == *" $model "* ]] || continue
          cell="$type m$model g$group $profile f$freq1"
          out="$dir/$seed.txt"
          differential=""
          [ "$group" = 2 ] && differential="--differential"
          if [ "$running" -ge "$jobs" ]; then
            wait -n
            running=$((running - 1))
          fi
          # shellcheck disable=SC2086
          "$check" --probe-type "$type" --model "$model" $differential --subjects 2000 \
            --probes "$probes" --null-fraction 0.5 --odds-ratio 1.5 --freq0 0.02 --freq1 "$freq1" \
            --seed "$seed" $options $single "${extra[@]}" >"$out" &
          running=$((running + 1))
          echo "$cell|$out" >>"$dir/cells"
        done
      done
    done
  done
done
wait
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  while IFS='|' read -r cell out; do
    { echo "# $cell"; cat "$out"; } >"$keep/$(basename "$out")"
  done <"$dir/cells"
fi
commit=$(git rev-parse --short HEAD 2>/dev/null || echo '?')
echo "scripts/check-maxima.sh --probes $probes ${single} on $commit, $(( $(date +%s) - start )) s wall with --jobs $jobs"
echo
echo "| probe | model | groups | calls | one-copy freq. | reported | from another start | checked | below the true-class maximum by > 0.01 | largest gap | below an accepted true-class maximum by > 0.01 | largest gap there | default and Newton finish differ | CPU ms per probe |"
echo "|---|---|---|---|---|---|---|---|---|---|---|---|---|---|"
while IFS='|' read -r cell out; do
  read -r type model group profile freq <<<"$cell"
  tail -1 "$out" | awk -v t="$type" -v m="${model#m}" -v g="${group#g}" -v p="$profile" -v f="${freq#f}" \
    '{printf "| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n", t, m, g, p, f, $5, $7, $9, $11, $13, $19, $21, $15, $17}'
done <"$dir/cells"
cat "$dir"/*.txt | grep '^#' | awk '{r+=$5; m+=$7; c+=$9; b+=$11; if ($13>w) w=$13; d+=$15; t+=$17*$3; n+=$3; a+=$19; if ($21>v) v=$21}
  END {printf "\nAll cells: %d reported, %d from another start, %d checked, %d below the true-class maximum by > 0.01 (largest gap %.4f), %d below an accepted true-class maximum by > 0.01 (largest gap %.4f), %d where the default run and the Newton finish differ; %.2f CPU ms per probe\n", r, m, c, b, w, a, v, d, t/n}'
