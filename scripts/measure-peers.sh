#!/usr/bin/env bash
# Quillmark beside PLINK 2's --glm on the called copy number: a benchmark, not a test.
#   scripts/measure-peers.sh [--probes N] [--jobs N] [--binary QUILLMARK] [--keep DIR]
#                            [--no-calls-as-measurement] [--cells LIST] [--calls LIST]
#                            [--subjects N]
#
# The matrix: CN probes with the one-copy log R ratio cluster about 3.3 and 5 two-copy
# standard deviations (0.15) below two copies (means -0.5 and -0.75), and SNP probes at 3.3;
# calls exact, or from a segment caller that misses 30 % of the carriers and calls 0.5 % of
# the non-carriers (quillmark-sim --missed-carrier-rate 0.3 --false-call-rate 0.005).
# Every set: 2,000 subjects (half cases; --subjects N for another size), N probes (400 by
# default), half null and half associated with a log odds ratio of -0.45 per copy,
# copy-number frequencies 0.01, 0.07, 0.92. Each set is analysed by QUILLMARK
# (build/quillmark) with DIFFERENTIAL_MEASUREMENT_ERRORS 1 (the default) and 0, each also with
# --calls-as-measurement (unless --no-calls-as-measurement), on one thread, and by
# `plink2 --glm` on the called copy number (the genotype 2 - call, so PLINK's A1 is the
# deletion), N sets at a time (2). Prints scripts/peers_table.py's tables: calibration of
# the null probes (lambda, shares of p < 0.05 and p < 0.01 with two binomial standard
# deviations), power on the associated probes (p < 0.05, 1e-3, 1e-5, mean chi-square and
# its ratio to PLINK 2's), NA shares, the calls-only columns of Quillmark's table against
# PLINK 2, and CPU seconds per probe.
# --cells takes a comma-separated subset of CN-3.3sd, CN-5sd and SNP-3.3sd (default: all);
# --calls a subset of exact, caller and nearest (default exact,caller), where "nearest" is the
# caller's profile with the missed carriers those whose log R ratio lies nearest two copies
# (quillmark-sim --missed-nearest), errors that depend on the probe's intensities.
# PLINK 2 is the Debian package plink2 (scripts/ensure-packages.sh plink2).
set -euo pipefail
probes=400
subjects=2000
jobs=2
binary=""
keep=""
variants="default calls"
cells="CN-3.3sd,CN-5sd,SNP-3.3sd"
call_modes="exact,caller"
while [ $# -gt 0 ]; do
  case "$1" in
    --probes) probes="$2"; shift ;;
    --subjects) subjects="$2"; shift ;;
    --jobs) jobs="$2"; shift ;;
    --binary) binary=$(realpath "$2"); shift ;;
    --keep) keep="$2"; shift ;;
    --no-calls-as-measurement) variants="default" ;;
    --cells) cells="$2"; shift ;;
    --calls) call_modes="$2"; shift ;;
    *) echo "Error: unknown option '$1'" >&2; exit 1 ;;
  esac
  shift
done
cd "$(dirname "$0")/.."
root=$(pwd)
sim="$root/build/tools/quillmark-sim"
[ -n "$binary" ] || binary="$root/build/quillmark"
for program in "$sim" "$binary"; do
  [ -x "$program" ] || { echo "Error: $program is not built" >&2; exit 1; }
done
command -v plink2 >/dev/null || { echo "Error: plink2 is missing: scripts/ensure-packages.sh plink2" >&2; exit 1; }
if [ -n "$keep" ]; then
  mkdir -p "$keep"
  dir=$(realpath "$keep")
else
  dir=$(mktemp -d)
  trap 'rm -rf "$dir"' EXIT
fi

# The calls of a set as a VCF (genotype 2 - call: 0/0 two copies, 0/1 one, 1/1 none; a
# call above two copies is missing) and the status as PLINK's phenotype file.
calls_to_plink() {
  local set_dir=$1
  awk 'NR > 1 { printf "s%d\ts%d\t%d\n", NR - 1, NR - 1, $1 + 1 }' "$set_dir/phenotype.dat" \
    >"$set_dir/pheno.txt"
  awk -v n="$(($(wc -l <"$set_dir/phenotype.dat") - 1))" '
    BEGIN {
      print "##fileformat=VCFv4.2"
      print "##FORMAT=<ID=GT,Number=1,Type=String,Description=\"Genotype\">"
      for (c = 1; c <= 22; ++c) printf "##contig=<ID=%d>\n", c
      printf "#CHROM\tPOS\tID\tREF\tALT\tQUAL\tFILTER\tINFO\tFORMAT"
      for (i = 1; i <= n; ++i) printf "\ts%d_s%d", i, i
      printf "\n"
      gt[0] = "1/1"; gt[1] = "0/1"; gt[2] = "0/0"
    }
    FNR == NR { chr[FNR] = $2; pos[FNR] = $3; id[FNR] = $1; next }
    {
      printf "%s\t%s\t%s\tN\t<DEL>\t.\t.\t.\tGT", chr[FNR], pos[FNR], id[FNR]
      for (i = 1; i <= NF; ++i) printf "\t%s", ($i in gt) ? gt[$i] : "./."
      printf "\n"
    }' "$set_dir/CN.info" "$set_dir/CN.dat" >"$set_dir/calls.vcf"
}

# One set: simulated, then analysed by Quillmark (both settings) and PLINK 2, each timed.
run_set() {
  local set_dir=$1 type=$2 seed=$3
  shift 3
  "$sim" --out "$set_dir" --probe-type "$type" --subjects "$subjects" --probes "$probes" \
    --null-fraction 0.5 --odds-ratio 0.637628 --freq0 0.01 --freq1 0.07 --seed "$seed" "$@" \
    >/dev/null
  for dme in 1 0; do
    for variant in $variants; do
      local name="dme$dme" option=""
      if [ "$variant" = calls ]; then
        name="calls-dme$dme"
        option="--calls-as-measurement"
      fi
      sed -e "s/^DIFFERENTIAL_MEASUREMENT_ERRORS.*/DIFFERENTIAL_MEASUREMENT_ERRORS = $dme/" \
        -e "s/^RESULT_FILE.*/RESULT_FILE = quillmark-$name.out/" \
        "$set_dir/specification.txt" >"$set_dir/settings-$name.txt"
      # shellcheck disable=SC2086
      (cd "$set_dir" && /usr/bin/time -f "%U %S" -o "time-$name.txt" \
         "$binary" --spec_file "settings-$name.txt" --threads 1 --quiet $option \
         >"stdout-$name.txt" 2>&1)
    done
  done
  calls_to_plink "$set_dir"
  (cd "$set_dir" && /usr/bin/time -f "%U %S" -o time-plink2.txt \
     plink2 --vcf calls.vcf --id-delim _ --pheno pheno.txt --glm allow-no-covars \
       --threads 1 --out plink2 >plink2.stdout 2>&1)
}

manifest="$dir/manifest.txt"
: >"$manifest"
seed=3000
running=0
start=$(date +%s)
commit=$(git -C "$root" rev-parse --short HEAD 2>/dev/null || echo '?')
program="build/quillmark"
[ "$binary" = "$root/build/quillmark" ] || program="another quillmark"
for cluster in "CN:3.3sd:-2.5,-0.5,0" "CN:5sd:-2.5,-0.75,0" "SNP:3.3sd:-2.5,-0.5,0"; do
  IFS=: read -r type separation means <<<"$cluster"
  for calls in exact caller nearest; do
    # The exact and caller sets keep their seeds whichever modes run; a nearest set takes
    # its caller set's seed plus 1000.
    [ "$calls" = nearest ] && set_seed=$((seed + 1000)) || { seed=$((seed + 1)); set_seed=$seed; }
    case ",$call_modes," in *",$calls,"*) ;; *) continue ;; esac
    case ",$cells," in *",$type-$separation,"*) ;; *) continue ;; esac
    options="--lrr-means $means"
    [ "$calls" = caller ] && options="$options --missed-carrier-rate 0.3 --false-call-rate 0.005"
    [ "$calls" = nearest ] &&
      options="$options --missed-carrier-rate 0.3 --false-call-rate 0.005 --missed-nearest"
    set_dir="$dir/$type-$separation-$calls"
    if [ "$running" -ge "$jobs" ]; then
      wait -n
      running=$((running - 1))
    fi
    # shellcheck disable=SC2086
    run_set "$set_dir" "$type" "$set_seed" $options &
    running=$((running + 1))
    echo "$set_dir $type $separation $calls" >>"$manifest"
  done
done
wait
echo "Made by scripts/measure-peers.sh --probes $probes --subjects $subjects --cells $cells --calls $call_modes on $commit ($program, $(plink2 --version | head -1)), $(( $(date +%s) - start )) s wall with --jobs $jobs; $subjects subjects, $probes probes per cell, half associated (log OR -0.45 per copy)."
echo
python3 "$root/scripts/peers_table.py" "$manifest"
