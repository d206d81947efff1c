#!/usr/bin/env bash
# Usage: slurmcluster.sh VARNEL_CLI
# Starts a private one-node Slurm cluster (munged, slurmctld and slurmd as root, their state,
# spool, logs and sockets in a temporary folder), runs varnel-cli in it as job arrays the way a
# site would, checks what they made against single runs, and ends the daemons by their ids.
set -u
cli=$(readlink -f "$1")
python=/usr/bin/python3
skip() { echo "slurm_cluster skipped: $1"; exit 77; }
[ "$(id -u)" = 0 ] || skip "the Slurm daemons run as root here, and this is not root"
for program in munged mungekey slurmctld slurmd sbatch sinfo ffmpeg; do
  command -v "$program" >/dev/null || skip "$program is not installed"
done

work=$(mktemp -d)
chmod 755 "$work"
pids=()
stop() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null; done
  rm -rf "$work"
}
trap stop EXIT
fail() {
  echo "FAILED: $*"
  for log in "$work"/*.log "$work"/slurm-*.out; do [ -f "$log" ] && { echo "== $log"; tail -n 20 "$log"; }; done
  exit 1
}

# munge: its own key and socket.
mungekey -c -k "$work/munge.key" || fail "mungekey"
chmod 400 "$work/munge.key"
munged -F -f --key-file="$work/munge.key" --socket="$work/munge.socket" --pid-file="$work/munged.pid" \
       --log-file="$work/munged.log" --seed-file="$work/munged.seed" >"$work/munged-out.log" 2>&1 &
pids+=($!)

# The node is this machine, reached at 127.0.0.1 whatever its name resolves to.
host=$(hostname -s)
# Two free ports next to each other: nothing answers on them.
listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }
for _ in $(seq 50); do
  port=$((20000 + RANDOM % 20000))
  listening "$port" || listening $((port + 1)) || break
done
mkdir -p "$work/state" "$work/spool"
export SLURM_CONF="$work/slurm.conf"
cat > "$SLURM_CONF" <<CONF
ClusterName=varneltest
SlurmctldHost=$host(127.0.0.1)
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
AuthInfo=socket=$work/munge.socket
CredType=cred/munge
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
MpiDefault=none
SchedulerType=sched/builtin
SelectType=select/cons_tres
SelectTypeParameters=CR_Core
StateSaveLocation=$work/state
SlurmdSpoolDir=$work/spool
SlurmctldPidFile=$work/slurmctld.pid
SlurmdPidFile=$work/slurmd.pid
SlurmctldLogFile=$work/slurmctld.log
SlurmdLogFile=$work/slurmd.log
SlurmctldPort=$port
SlurmdPort=$((port + 1))
JobCompType=jobcomp/none
AccountingStorageType=accounting_storage/none
ReturnToService=2
SlurmdParameters=config_overrides
NodeName=$host NodeAddr=127.0.0.1 CPUs=16 RealMemory=16384 State=UNKNOWN
PartitionName=test Nodes=ALL Default=YES MaxTime=INFINITE State=UP
CONF
for _ in $(seq 100); do [ -S "$work/munge.socket" ] && break; sleep 0.1; done
slurmctld -D -f "$SLURM_CONF" >"$work/slurmctld-out.log" 2>&1 &
pids+=($!)
slurmd -D -N "$host" -f "$SLURM_CONF" >"$work/slurmd-out.log" 2>&1 &
pids+=($!)
idle=
for _ in $(seq 300); do
  [ "$(sinfo -h -o %t 2>/dev/null)" = idle ] && { idle=1; break; }
  sleep 0.2
done
[ -n "$idle" ] || fail "the node did not come up"

cd "$work" || exit 1
# Submits an array (or a job) in this folder and waits for it; prints its id.
submit() { sbatch --parsable --wait -D "$work" -o "$work/slurm-%A_%a.out" "$@"; }

# A batch of a dozen short clips, each task of a 4-task array taking its share.
mkdir -p clips ref out
for k in $(seq -w 1 12); do
  ffmpeg -v error -f lavfi -i "testsrc2=size=$((64 + 8 * 10#$k))x48:rate=25" -t "0.$k" -c:v ffv1 "clips/clip$k.mkv" || fail "ffmpeg"
done
"$cli" -q -o 'ref/{name}.png' --times 'ref/{name}.csv' clips/*.mkv || fail "the single run"
# Each task lists the clips in an order of its own: the shares must not depend on it.
shard="$cli --shard auto -q -o 'out/{name}.png' --times 'out/{name}.csv' --manifest 'out/manifest-{shard}.jsonl'"
submit --array=0-3 --wrap "$shard \$(ls clips/*.mkv | shuf)" >/dev/null || fail "the batch array"
same_outputs() {
  for k in $(seq -w 1 12); do
    cmp -s "ref/clip$k.png" "out/clip$k.png" || fail "out/clip$k.png is not the single run's"
    cmp -s "ref/clip$k.csv" "out/clip$k.csv" || fail "out/clip$k.csv is not the single run's"
  done
}
same_outputs
# Every input in exactly one manifest, with the status expected.
statuses() {
  cat out/manifest-*.jsonl | "$python" -c '
import json, sys, collections
lines = [json.loads(line) for line in sys.stdin]
inputs = collections.Counter(line["input"] for line in lines)
assert len(inputs) == 12 and set(inputs.values()) == {1}, inputs
statuses = collections.Counter(line["status"] for line in lines)
print(" ".join(f"{k}={statuses[k]}" for k in sorted(statuses)))'
}
[ "$(statuses)" = "written=12" ] || fail "manifests after the batch: $(statuses)"

# Submitted again after two outputs went: only those two are made.
rm out/clip03.png out/clip07.png
submit --array=0-3 --wrap "$shard --skip-existing \$(ls clips/*.mkv | shuf)" >/dev/null || fail "the array again"
same_outputs
[ "$(statuses)" = "skipped=10 written=2" ] || fail "manifests after the second batch: $(statuses)"

# One long video in 4 parts, then a join that waits for them, in rows and in inverted columns.
ffmpeg -v error -f lavfi -i testsrc2=size=160x120:rate=30 -t 40 -c:v ffv1 long.mkv || fail "ffmpeg"
columns="--direction columns --side invert --position 50 --width 2"
"$cli" -q -o whole-rows.png --times whole-rows.csv long.mkv || fail "the whole run in rows"
"$cli" -q $columns -o whole-columns.png --times whole-columns.csv long.mkv || fail "the whole run in columns"
parts=$(submit --array=0-3 --wrap "$cli -q --part auto -o 'rows-{part}.tif' long.mkv && \
                                   $cli -q $columns --part auto -o 'columns-{part}.png' long.mkv") || fail "the parts"
submit --dependency="afterok:$parts" --wrap "$cli -q join rows-*.tif -o joined-rows.png --times joined-rows.csv && \
                                            $cli -q join columns-*.png -o joined-columns.png --times joined-columns.csv" \
  >/dev/null || fail "the join"
for kind in rows columns; do
  cmp -s "whole-$kind.csv" "joined-$kind.csv" || fail "the joined $kind times differ from the whole run's"
  "$python" -c '
import sys
from PIL import Image
a, b = (Image.open(path).convert("RGB") for path in sys.argv[1:])
sys.exit(a.size != b.size or a.tobytes() != b.tobytes())' "whole-$kind.png" "joined-$kind.png" ||
    fail "the joined $kind strip differs from the whole run's"
done

# The recipes of the README and the man page, run as written (their paths moved into this folder),
# on storage where their output folders do not exist yet.
docs=$(dirname "$(readlink -f "$0")")/..
mkdir -p bin recipes/shared/videos manpage/videos
ln -s "$cli" bin/varnel-cli
export PATH="$work/bin:$PATH"
for k in 1 2 3; do
  ffmpeg -v error -f lavfi -i "testsrc2=size=96x64:rate=25" -t "0.$((k + 2))" -c:v libx264 -pix_fmt yuv420p \
    "recipes/shared/videos/v$k.mp4" || fail "ffmpeg"
  cp "recipes/shared/videos/v$k.mp4" manpage/videos/
done
ffmpeg -v error -f lavfi -i testsrc2=size=96x64:rate=25 -t 6 -c:v ffv1 recipes/shared/day.mkv || fail "ffmpeg"
cp recipes/shared/day.mkv manpage/
"$python" - "$docs/README.md" "$docs/dist/linux/varnel-cli.1.in" "$work" <<'PY' || fail "the recipes could not be taken from the docs"
import pathlib, re, sys
readme, manpage, work = pathlib.Path(sys.argv[1]).read_text(), pathlib.Path(sys.argv[2]).read_text(), pathlib.Path(sys.argv[3])
shared = str(work / "recipes" / "shared")
blocks = [b for b in re.findall(r"```sh\n(.*?)```", readme, re.S) if "sbatch" in b or "#SBATCH" in b]
named = dict(re.findall(r"Save this as `([\w.]+)`[^\n]*\n\n```sh\n(.*?)```", readme, re.S))
assert set(named) == {"strips.sh", "parts.sh"}, named.keys()
for name, text in named.items():
    assert text.startswith("#!"), name + " does not start with #!"
    (work / "recipes" / name).write_text(text.replace("/shared", shared))
submissions = [b for b in blocks if not b.startswith("#!")]
(work / "recipes" / "submit.sh").write_text("sbatch strips.sh\n" + "".join(submissions).replace("/shared", shared))
lines = re.search(r"Slurm array of 16 tasks.*?\.RS\n(.*?)\.RE", manpage, re.S).group(1)
(work / "manpage" / "submit.sh").write_text(lines.replace(".br\n", ""))
PY
waitForJobs() {
  for _ in $(seq 1500); do [ -z "$(squeue -h 2>/dev/null)" ] && return 0; sleep 0.2; done
  fail "the recipes' jobs did not end"
}
(cd recipes && bash submit.sh) >/dev/null || fail "submitting the README's recipes"
(cd manpage && bash submit.sh) >/dev/null || fail "submitting the man page's recipes"
waitForJobs
for k in 1 2 3; do
  [ -s "recipes/shared/strips/v$k.png" ] && [ -s "recipes/shared/strips/v$k.csv" ] || fail "the README's batch did not write v$k"
  [ -s "manpage/strips/v$k.png" ] || fail "the man page's batch did not write v$k"
done
[ "$(cat recipes/shared/strips/manifest-*.jsonl | grep -c '"written"')" = 3 ] || fail "the README's manifests"
"$cli" -q --position center -o recipes/whole.png --times recipes/whole.csv recipes/shared/day.mkv || fail "the whole day"
cmp -s recipes/whole.csv recipes/shared/day.csv || fail "the README's joined day differs from a single run"
"$cli" -q -o manpage/whole.csv.png --times manpage/whole.csv manpage/day.mkv || fail "the whole day"
cmp -s manpage/whole.csv manpage/day.csv || fail "the man page's joined day differs from a single run"
echo "slurm_cluster: shares, a second submission and parts with their join all match single runs, as do the docs' recipes"
