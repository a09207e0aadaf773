#!/usr/bin/env bash
# Quillmark's efficiency against PLINK 2's --glm at a large sample: a benchmark, not a test.
#   scripts/measure-efficiency.sh [--subjects N] [--probes N] [--keep DIR] [OPTION ...]
#
# Runs scripts/measure-peers.sh on sets of N subjects (100,000 by default) and N probes (100
# by default, half associated) and prints, after its tables, scripts/efficiency_table.py's:
# per cell and method, the Wald chi-square of the associated probes scaled to 2,000 subjects
# (its non-centrality there) and the ratio of 1 + that to PLINK 2's, the mean chi-square
# ratio each method would reach at 2,000 subjects with its large-sample efficiency. Set
# against measure-peers.sh's ratios at 2,000 subjects, it tells a loss that the model keeps
# at any size from one that the fit loses at 2,000 only. Other options (--cells, --calls,
# --jobs, --binary, --no-calls-as-measurement) go to measure-peers.sh as they are.
set -euo pipefail
subjects=100000
probes=100
keep=""
pass=()
while [ $# -gt 0 ]; do
  case "$1" in
    --subjects) subjects="$2"; shift ;;
    --probes) probes="$2"; shift ;;
    --keep) keep="$2"; shift ;;
    --cells | --calls | --jobs | --binary) pass+=("$1" "$2"); shift ;;
    --no-calls-as-measurement) pass+=("$1") ;;
    *) echo "Error: unknown option '$1'" >&2; exit 1 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  dir=$(realpath "$keep")
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi
scripts/measure-peers.sh --subjects "$subjects" --probes "$probes" --keep "$dir" "${pass[@]}"
echo
python3 scripts/efficiency_table.py "$dir/manifest.txt"
