#!/usr/bin/env bash
# Peak memory, wall and CPU time and disk of quillmark-prepare turning simulated
# sample-major signal files (each listing its probes in its own order) probe-major.
#   scripts/measure-prepare.sh SUBJECTS PROBES BUDGET [THREADS] [WORKDIR]
# e.g. scripts/measure-prepare.sh 10000 10000 256M 2
# Needs the build in build/ and GNU time (/usr/bin/time). The study is simulated in
# WORKDIR (default: a temporary directory) and deleted afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
subjects="$1"
probes="$2"
budget="$3"
threads="${4:-2}"
scripts/ensure-packages.sh time
root=$(pwd)
dir=$(mktemp -d "${5:-${TMPDIR:-/tmp}}/measure-prepare.XXXXXX")
trap 'rm -rf "$dir"' EXIT
cd "$dir"
/usr/bin/time -f "%e %U %S %M" -o sim.time "$root/build/tools/quillmark-sim" --out direct --penncnv penn \
  --subjects "$subjects" --probes "$probes" --seed 11 --shuffled --freq0 0.002 --freq1 0.008 >/dev/null
input=$(du -sb penn/signal | cut -f1)
# Disk in use beside the inputs, sampled every second while the run lasts.
/usr/bin/time -v -o prepare.time "$root/build/tools/quillmark-prepare" --signal-list penn/signal.list \
  --pfb penn/probes.pfb --calls penn/calls.rawcnv --samples penn/samples.txt --out prepared \
  --memory-budget "$budget" --threads "$threads" --min-carriers 0 >prepare.out &
pid=$!
peak_disk=0
while kill -0 "$pid" 2>/dev/null; do
  used=$(du -sb prepared 2>/dev/null | cut -f1 || echo 0)
  [ "${used:-0}" -gt "$peak_disk" ] && peak_disk=$used
  sleep 1
done
wait "$pid"
cmp -s prepared/snp/raw.dat direct/raw.dat && same="equal to" || same="DIFFERENT FROM"
user=$(sed -n 's/.*User time (seconds): //p' prepare.time)
system=$(sed -n 's/.*System time (seconds): //p' prepare.time)
wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' prepare.time)
rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' prepare.time)
echo "$subjects subjects x $probes probes, signal files $((input / 1048576)) MB, budget $budget, $threads threads:"
echo "  peak RSS $((rss / 1024)) MB, wall $wall, CPU user $user s + system $system s"
echo "  output directory at most $((peak_disk / 1048576)) MB while running; raw.dat $same the direct set's"
grep -e "runs on disk" -e "SNP set" prepare.out | sed 's/^/  /'
