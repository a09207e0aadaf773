#!/usr/bin/env bash
# How long the last chunk of a run takes to start its first probe: from the program's start
# to its first read of the raw-intensity data file after seeking there (strace's clock), and
# the program's CPU time by then (polled every 20 ms, so an upper bound; on shared cores the
# CPU time is the figure to read), with the data files' line indexes as quillmark-prepare
# wrote them, and without them (the chunk then builds them, as the first chunk of a run on a
# set without indexes does).
#   scripts/measure-chunk-start.sh SET_DIR [CHUNKS] [REPEATS]
#   scripts/measure-chunk-start.sh --simulate SUBJECTS PROBES [CHUNKS] [REPEATS]
# SET_DIR holds a specification file (specification.txt) whose data files are bgzip-
# compressed, e.g. a set of `quillmark-prepare --bgzip`; CHUNKS defaults to 16 and REPEATS
# (runs with the indexes, the median reported) to 3; the run that builds them runs once. The program is $QUILLMARK_BUILD/quillmark
# (default build-release). Each chunk is stopped once its first probe has started; the
# set's files are left as they were (indexes removed for the second kind are restored).
# With --simulate, a SNP set of SUBJECTS x PROBES is simulated, its data files compressed by
# bgzip (Debian's tabix) and indexed by a first chunk, and deleted afterwards.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build="${QUILLMARK_BUILD:-build-release}"
case "$build" in /*) ;; *) build="$root/$build" ;; esac
scripts/ensure-packages.sh strace
work=$(mktemp -d "${TMPDIR:-/tmp}/chunk-start.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [ "$1" = "--simulate" ]; then
  scripts/ensure-packages.sh tabix
  set_dir="$work/set"
  nice -n 10 "$build/tools/quillmark-sim" --out "$set_dir" --probe-type SNP --subjects "$2" \
    --probes "$3" --seed 11 >/dev/null
  for f in raw.dat CN.dat; do
    nice -n 10 bgzip -@ 2 "$set_dir/$f"
    sed -i "s/= $f\$/= $f.gz/" "$set_dir/specification.txt"
  done
  # The indexes, as a first chunk writes them.
  cd "$set_dir"
  nice -n 10 "$build/quillmark" --spec_file specification.txt --chunk "${4:-16}/${4:-16}" \
    --threads 1 --quiet --out "$work/first.out" >/dev/null 2>&1 &
  pid=$!
  while [ ! -f raw.dat.gz.qmidx ] && kill -0 "$pid" 2>/dev/null; do sleep 1; done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  cd "$root"
  shift 3
else
  set_dir="$1"
  shift
fi
chunks="${1:-16}"
repeats="${2:-3}"
cd "$set_dir"
raw=$(sed -n 's/^RAW_INTENSITY_DAT_FILE *= *//p' specification.txt)
cn=$(sed -n 's/^CALLED_CN_DAT_FILE *= *//p' specification.txt)

# One chunk under strace; prints the seconds from exec to the first read of the raw data
# file after its seek.
first_probe_seconds() {
  local trace="$work/trace"
  rm -f "$trace"
  nice -n 10 strace -f -ttt -e trace=execve,openat,lseek,read -o "$trace" "$build/quillmark" \
    --spec_file specification.txt --chunk "$chunks/$chunks" --threads 1 --out "$work/chunk.out" \
    >/dev/null 2>&1 &
  local pid=$!
  local seconds="" program="" cpu="NA" ticks
  ticks=$(getconf CLK_TCK)
  for _ in $(seq 1 20000); do
    sleep 0.02
    # The program's process id opens the trace; its CPU time so far (user and system,
    # /proc/PID/stat fields 14 and 15), read before the trace is.
    [ -z "$program" ] && program=$(awk 'NR == 1 && $1 !~ /\./ { print $1 }' "$trace" 2>/dev/null || true)
    [ -n "$program" ] && cpu=$(awk -v hz="$ticks" '{ printf "%.2f", ($14 + $15) / hz }' \
                              "/proc/$program/stat" 2>/dev/null || echo "$cpu")
    # Lines are "[PID] SECONDS CALL(...) = RESULT"; the seek is the reader's lseek to a
    # place past the file's start (the index's own read of the file does not seek there).
    seconds=$(awk -v raw="$raw" '
      { t = ($1 ~ /\./) ? 1 : 2; time = $t; call = $(t + 1) }
      call ~ /^execve\(/ && start == "" { start = time }
      call ~ /^openat\(/ && index($0, "\"" raw "\"") && $NF ~ /^[0-9]+$/ { fd = $NF; sought = 0 }
      fd != "" && call ~ ("^lseek\\(" fd ",") && $(t + 3) == "SEEK_SET)" && $(t + 2) + 0 > 0 { sought = 1 }
      sought && call ~ ("^read\\(" fd ",") { printf "%.3f\n", time - start; exit }
    ' "$trace" 2>/dev/null || true)
    [ -n "$seconds" ] && break
    kill -0 "$pid" 2>/dev/null || break
  done
  [ -n "$program" ] && kill "$program" 2>/dev/null || true
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  echo "${seconds:-NA} ${cpu}"
}

median() { sort -g | awk '{ v[NR] = $0 } END { print v[int((NR + 1) / 2)] }'; }

probes=$(grep -c . "$(sed -n 's/^CALLED_CN_INFO_FILE *= *//p' specification.txt)")
with=$(for _ in $(seq 1 "$repeats"); do first_probe_seconds; done | median)
for f in "$raw" "$cn"; do [ -f "$f.qmidx" ] && mv "$f.qmidx" "$work/$(basename "$f").qmidx.kept"; done
# Building the indexes reads the data files through once: measured once.
rm -f "$raw.qmidx" "$cn.qmidx"
without=$(first_probe_seconds)
rm -f "$raw.qmidx" "$cn.qmidx"
for f in "$raw" "$cn"; do
  [ -f "$work/$(basename "$f").qmidx.kept" ] && mv "$work/$(basename "$f").qmidx.kept" "$f.qmidx"
done
echo "chunk $chunks of $chunks of $probes probes ($(du -shL "$raw" | cut -f1) $raw): first probe started"
echo "  with the indexes: after ${with% *} s (CPU at most ${with#* } s; median of $repeats by wall time)"
echo "  building them:    after ${without% *} s (CPU at most ${without#* } s)"
