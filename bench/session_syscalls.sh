#!/bin/bash
# System calls of the session's side per 48 MiB of shell output: runs
# `ssh_bench count` under `perf record` (every raw_syscalls:sys_enter event,
# with CLOCK_MONOTONIC time stamps) and counts, for each cat, the events of
# the bench's threads other than its main one (the runtime's threads) that
# fall inside the cat's window, by system call; and the same for a quiet
# spell of 5 s before the first cat. Counts do not depend on the
# machine's load the way times do, but they depend much on how the
# reads and the server's writes interleave: give the spread of several
# cats, interleaved with the build compared against.
#   bench/session_syscalls.sh BUILD_DIR [cats] [jump|tunnel]   (needs perf, root or
#   perf_event_paranoid <= -1 for tracepoints)
set -euo pipefail
build=${1:?build folder, e.g. build/release}
cats=${2:-3}
via=${3:-}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
perf record -q -k CLOCK_MONOTONIC -e raw_syscalls:sys_enter -c 1 -o "$work/perf.data" -- \
  "$build/bench/ssh_bench" count "$cats" $via | tee "$work/out.txt"
perf script -i "$work/perf.data" -F comm,pid,tid,time,trace 2>/dev/null > "$work/events.txt"
python3 - "$work/out.txt" "$work/events.txt" <<'PY'
import re, sys, collections
names = {}
for line in open('/usr/include/x86_64-linux-gnu/asm/unistd_64.h'):
    m = re.match(r'#define __NR_(\w+) (\d+)', line)
    if m: names[int(m.group(2))] = m.group(1)
cats = []
for line in open(sys.argv[1]):
    m = re.search(r'cat (\d+): (\d+) bytes.*window ([\d.]+) ([\d.]+)', line)
    if m: cats.append((int(m.group(1)), int(m.group(2)), float(m.group(3)), float(m.group(4))))
    m = re.search(r'idle: .*window ([\d.]+) ([\d.]+)', line)
    if m: cats.append((0, 0, float(m.group(1)), float(m.group(2))))
counts = [collections.Counter() for _ in cats]
for line in open(sys.argv[2]):
    m = re.match(r'\s*ssh_bench\s+(\d+)/(\d+)\s+([\d.]+):\s+NR (\d+)', line)
    if not m: continue
    pid, tid, t, nr = int(m.group(1)), int(m.group(2)), float(m.group(3)), int(m.group(4))
    if pid == tid: continue  # the driving thread stands in for the GUI
    for i, (_, _, t0, t1) in enumerate(cats):
        if t0 <= t <= t1: counts[i][names.get(nr, str(nr))] += 1
for (n, size, t0, t1), c in zip(cats, counts):
    total = sum(c.values())
    top = ', '.join(f'{k} {v}' for k, v in c.most_common(8))
    if size == 0:
        print(f'idle: {total} system calls in {t1 - t0:.1f} s: {top}')
        continue
    per = total * 48 * 1024 * 1024 / size
    print(f'cat {n}: {total} system calls ({per:.0f} per 48 MiB): {top}')
PY
