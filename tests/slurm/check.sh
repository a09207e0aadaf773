#!/usr/bin/env bash
# The cluster workflow under a real SLURM: starts a single-node cluster on this machine
# (munged, slurmctld and slurmd, with a slurm.conf generated in a temporary directory),
# runs the Snakemake workflow through workflow/profiles/slurm on 3 chunks of a small
# simulated set, checks that the merged results file and table are those of one whole
# run, and stops the daemons.
#   tests/slurm/check.sh QUILLMARK QUILLMARK_SIM
# Needs root (the daemons run as root) and Debian's slurm-wlm and munge, which it installs
# through scripts/ensure-packages.sh when it can; without them it says why and exits 77,
# which CTest reports as skipped. Every wait is bounded: the whole test stops in minutes.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
source_dir=$(cd "$here/../.." && pwd)
quillmark=$(realpath "$1")
sim=$(realpath "$2")

skip() { echo "SKIPPED: $*"; exit 77; }
[ "$(id -u)" -eq 0 ] || skip "not root: a SLURM cluster cannot be started"
command -v snakemake >/dev/null || skip "snakemake is not installed"
if ! "$source_dir/scripts/ensure-packages.sh" slurm-wlm munge; then
  skip "the packages slurm-wlm and munge are missing and cannot be installed"
fi
for program in munged slurmctld slurmd sbatch scontrol sinfo; do
  command -v "$program" >/dev/null || skip "$program is missing after installing slurm-wlm and munge"
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop_daemons() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do
    for _ in $(seq 50); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
    kill -9 "$pid" 2>/dev/null || true
  done
}
fail() {
  echo "FAILED: $*"
  for log in "$work"/state/*.log; do [ -f "$log" ] && { echo "== $log"; tail -n 30 "$log"; }; done
  exit 1
}
# A machine where the daemons cannot run (no network namespace, a locked-down container)
# skips the test with their logs; only a failure of the workflow itself fails it.
cannot_start() {
  for log in "$work"/state/*.log; do [ -f "$log" ] && { echo "== $log"; tail -n 30 "$log"; }; done
  skip "$*"
}
trap 'stop_daemons; rm -rf "$work"' EXIT

# Ports of our own, away from the defaults, so that a cluster already on this machine (or
# another run of this test) is left alone.
port=$((20000 + RANDOM % 20000))
state="$work/state"
mkdir -p "$state/spool" "$state/ctld"

# munge: its own key and socket.
dd if=/dev/urandom of="$state/munge.key" bs=1 count=1024 status=none
chmod 400 "$state/munge.key"
munged --force --key-file="$state/munge.key" --socket="$state/munge.socket" \
  --pid-file="$state/munged.pid" --log-file="$state/munged.log" --seed-file="$state/munge.seed" ||
  cannot_start "munged did not start"
for _ in $(seq 50); do [ -s "$state/munged.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$state/munged.pid")")

cpus=$(nproc)
export SLURM_CONF="$state/slurm.conf"
cat >"$SLURM_CONF" <<CONF
ClusterName=quillmarktest
SlurmctldHost=localhost
SlurmctldPort=$port
SlurmdPort=$((port + 1))
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket=$state/munge.socket
StateSaveLocation=$state/ctld
SlurmdSpoolDir=$state/spool
SlurmctldPidFile=$state/slurmctld.pid
SlurmdPidFile=$state/slurmd.pid
SlurmctldLogFile=$state/slurmctld.log
SlurmdLogFile=$state/slurmd.log
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
SelectType=select/cons_tres
SelectTypeParameters=CR_CPU
ReturnToService=2
MpiDefault=none
SchedulerType=sched/builtin
NodeName=localhost CPUs=$cpus RealMemory=1000 State=UNKNOWN
PartitionName=quillmark Nodes=localhost Default=YES MaxTime=INFINITE State=UP
CONF

slurmctld -i -f "$SLURM_CONF" || cannot_start "slurmctld did not start"
for _ in $(seq 100); do [ -s "$state/slurmctld.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$state/slurmctld.pid")")
# -N: the node's name in slurm.conf, whatever this machine's host name is.
slurmd -N localhost -f "$SLURM_CONF" || cannot_start "slurmd did not start"
for _ in $(seq 100); do [ -s "$state/slurmd.pid" ] && break; sleep 0.1; done
pids+=("$(cat "$state/slurmd.pid")")
ready=0
for _ in $(seq 60); do
  if [ "$(timeout 5 sinfo -h -o %t 2>/dev/null)" = "idle" ]; then ready=1; break; fi
  sleep 1
done
[ "$ready" -eq 1 ] || cannot_start "the node did not become idle: $(timeout 5 sinfo 2>&1 || true)"

# A small simulated set, analysed whole, then through the workflow under SLURM.
"$sim" --out "$work/set" --subjects 300 --probes 30 --seed 11 >/dev/null
(cd "$work/set" && timeout 300 "$quillmark" --spec_file specification.txt --quiet >whole.stdout 2>&1) ||
  fail "the whole run failed: $(cat "$work/set/whole.stdout")"
mv "$work/set/results.out" "$work/whole.out"
mv "$work/set/results.out.tsv" "$work/whole.out.tsv"

# The profile as a user copies it: the partition set, the account line left out (this
# cluster keeps no accounts).
cp -r "$source_dir/workflow/profiles/slurm" "$work/profile"
sed -i -e 's/slurm_partition=CHANGE_ME/slurm_partition=quillmark/' -e '/slurm_account=/d' \
  -e 's/latency-wait: 60/latency-wait: 5/' "$work/profile/config.yaml"
export USER=${USER:-root}
(cd "$work/set" && timeout 600 snakemake -s "$source_dir/workflow/Snakefile" --profile "$work/profile" \
   --config spec=specification.txt chunks=3 quillmark="$quillmark" >"$work/snakemake.log" 2>&1) || {
  tail -n 60 "$work/snakemake.log"
  fail "the workflow under SLURM failed"
}
grep -q "submitted with SLURM jobid" "$work/snakemake.log" ||
  { tail -n 40 "$work/snakemake.log"; fail "no chunk was submitted to SLURM"; }
cmp "$work/whole.out" "$work/set/results.out" || fail "the merged results differ from the whole run's"
cmp "$work/whole.out.tsv" "$work/set/results.out.tsv" || fail "the merged table differs from the whole run's"
for i in 1 2 3; do
  grep -q "^Quillmark complete" "$work/set/results.out.chunks/chunk_${i}_of_3.stdout" ||
    fail "chunk $i did not complete"
done
# Every chunk ran as a SLURM job.
jobs=$(ls "$work/set/.snakemake/slurm_logs/rule_chunk" 2>/dev/null | wc -l)
[ "$jobs" -ge 3 ] || fail "$jobs SLURM job logs of chunks, not 3"
echo "The workflow ran 3 chunks as SLURM jobs; the merged results equal the whole run's."
