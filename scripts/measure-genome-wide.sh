#!/usr/bin/env bash
# A genome-wide scan end to end, as a user runs it on one machine, with the wall and CPU
# time and the peak resident memory of every step (GNU time -v):
#   simulate  a study as PennCNV signal files (one per sample, probes in its own order)
#   prepare   quillmark-prepare from the signal files, bgzip-compressed
#   chunk I   quillmark --chunk I/CHUNKS --threads THREADS on the SNP set, one after another
#   merge     workflow/scripts/merge_chunks.py, as the workflow's merge calls it
#   plot      quillmark-plot on the merged table
# and, before the chunks, how soon the last of 16 chunks starts its first probe
# (scripts/measure-chunk-start.sh).
#
#   scripts/measure-genome-wide.sh [SUBJECTS] [PROBES] [CHUNKS] [THREADS] [WORKDIR]
#   (defaults 5000 100000 4 2; WORKDIR default a temporary directory)
#
# Every step runs under `nice -n 10`. The programs are those of $QUILLMARK_BUILD (default
# build-release, configured with -DCMAKE_BUILD_TYPE=Release when missing). The study is
# deleted afterwards, the signal files as soon as the set is prepared (5,000 x 100,000 takes
# about 16 GB of signal files at its peak). The table goes to standard output.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
subjects="${1:-5000}"
probes="${2:-100000}"
chunks="${3:-4}"
threads="${4:-2}"
build="${QUILLMARK_BUILD:-build-release}"
# The Python that Debian's python3-matplotlib serves, as the workflow's own runs use it.
python="${PYTHON:-$(command -v /usr/bin/python3 || command -v python3)}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scripts/ensure-packages.sh time
if [ ! -x "$build/quillmark" ] || [ ! -x "$build/tools/quillmark-prepare" ]; then
  cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DQUILLMARK_TESTS=OFF >/dev/null
  cmake --build "$build" -j2 --target quillmark quillmark-sim quillmark-prepare >/dev/null
fi
dir=$(mktemp -d "${5:-${TMPDIR:-/tmp}}/measure-genome-wide.XXXXXX")
trap 'rm -rf "$dir"' EXIT

# step NAME COMMAND...: runs COMMAND at nice 10 under GNU time into $dir/NAME.time.
step() {
  local name="$1"
  shift
  nice -n 10 /usr/bin/time -v -o "$dir/$name.time" "$@"
}
# The line of the table of step NAME: wall s, user s, system s, peak RSS MB.
row() {
  local file="$dir/$1.time"
  local wall user system rss
  wall=$(sed -n 's/.*Elapsed (wall clock) time (h:mm:ss or m:ss): //p' "$file" |
         awk -F: '{ s = 0; for (i = 1; i <= NF; ++i) s = s * 60 + $i; print s }')
  user=$(sed -n 's/.*User time (seconds): //p' "$file")
  system=$(sed -n 's/.*System time (seconds): //p' "$file")
  rss=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$file")
  printf '| %s | %.1f | %.1f | %.1f | %.0f |\n' "$1" "$wall" "$user" "$system" "$((rss / 1024))"
}

cd "$dir"
step simulate "$build/tools/quillmark-sim" --out direct --penncnv penn --subjects "$subjects" \
  --probes "$probes" --seed 11 --shuffled --freq0 0.002 --freq1 0.008 >/dev/null
rm -rf direct
signal_bytes=$(du -sb penn | cut -f1)
# Thirty calls a sample, the share of a segment caller on a good array.
head -n $((subjects * 30)) penn/calls.rawcnv >calls.rawcnv
step prepare "$build/tools/quillmark-prepare" --signal-list penn/signal.list --pfb penn/probes.pfb \
  --calls calls.rawcnv --samples penn/samples.txt --out prepared --threads "$threads" \
  --min-carriers 0 --bgzip >prepare.out
rm -rf penn
set_bytes=$(du -sb prepared/snp | cut -f1)

# The last of 16 chunks: how soon it starts its first probe (scripts/measure-chunk-start.sh).
start_line=$(QUILLMARK_BUILD="$build" "$root/scripts/measure-chunk-start.sh" "$dir/prepared/snp" 16 3)
echo "$start_line" >&2  # at once: the analysis that follows takes long

cd prepared/snp
result=$(sed -n 's/^RESULT_FILE *= *//p' specification.txt)
result="${result:-results.out}"
mkdir -p "$result.chunks"
names=()
for ((i = 1; i <= chunks; ++i)); do
  name="$result.chunks/chunk_${i}_of_${chunks}"
  step "chunk_$i" "$build/quillmark" --spec_file specification.txt --chunk "$i/$chunks" \
    --threads "$threads" --quiet --out "$name.out" >"$name.stdout" 2>"$name.stderr"
  names+=("$name")
done
step merge "$python" "$root/workflow/scripts/merge_chunks.py" --info CN.info --out "$result" \
  --chunks "${names[@]/%/.out}" --logs "${names[@]/%/.stdout}" \
  --tables "${names[@]/%/.out.tsv}" --table-out "$result.tsv" \
  --run-logs "${names[@]/%/.out.log}" --log-out "$result.log" >/dev/null
step plot "$python" "$build/quillmark-plot" "$result.tsv" --out "$result" >/dev/null
analysed=$(tail -n +3 "$result" | grep -c -v -w NA || true)

echo "$subjects subjects x $probes probes ($analysed with a p-value), $chunks chunks, $threads threads;"
echo "signal files $((signal_bytes / 1048576)) MB, prepared SNP set $((set_bytes / 1048576)) MB;"
echo "commit $(git -C "$root" rev-parse --short HEAD), $(nproc) cores, load average $(cut -d' ' -f1-3 /proc/loadavg) at the end"
echo "$start_line"
echo
echo "| step | wall (s) | user (s) | system (s) | peak RSS (MB) |"
echo "|---|---|---|---|---|"
for name in simulate prepare; do row "$name"; done
for ((i = 1; i <= chunks; ++i)); do row "chunk_$i"; done
row merge
row plot
