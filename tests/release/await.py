"""Waits of the release checks, each on the event it needs, up to a deadline that is the case's own
assertion: processes' ends (a pidfd each), a process's start among another's descendants, and the
clock's passing an instant.

usage: await.py gone SECONDS PID...         every PID has ended; else the ones left, status 1
       await.py started SECONDS PID REGEX   a descendant of PID whose command line matches
                                            REGEX runs: its PID; status 1 if PID ends first or
                                            none does in time
       await.py clock EPOCH                 the clock is past EPOCH (seconds)
"""

import os
import re
import select
import sys
import time


def gone(seconds, pids):
    """Whether every process of PIDS ends within SECONDS; a zombie has ended."""
    deadline = time.monotonic() + seconds
    waiting = {}
    for pid in pids:
        try:
            waiting[os.pidfd_open(pid)] = pid
        except ProcessLookupError:
            pass
    while waiting:
        left = deadline - time.monotonic()
        if left <= 0:
            break
        ended, _, _ = select.select(list(waiting), [], [], left)
        for fd in ended:
            os.close(fd)
            del waiting[fd]
    for pid in sorted(waiting.values()):
        print(pid)
    return not waiting


def children():
    """Every process's parent, by PID, as /proc has them now."""
    parents = {}
    for name in os.listdir("/proc"):
        if name.isdigit():
            try:
                with open(f"/proc/{name}/stat", "rb") as stat:
                    fields = stat.read().rsplit(b")", 1)[1].split()
            except OSError:
                continue
            parents[int(name)] = int(fields[1])
    return parents


def command_line(pid):
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as line:
            return line.read().rstrip(b"\0").replace(b"\0", b" ").decode(errors="replace")
    except OSError:
        return ""


def started(seconds, ancestor, pattern):
    """A descendant of ANCESTOR whose command line matches PATTERN, within SECONDS, or None. No
    event tells a process's start to a watcher that is not its parent: /proc is read again each
    time ANCESTOR has not ended within 50 ms."""
    deadline = time.monotonic() + seconds
    ended = os.pidfd_open(ancestor)
    wanted = re.compile(pattern)
    while time.monotonic() < deadline:
        parents = children()
        tree, grown = {ancestor}, True
        while grown:
            more = {pid for pid, parent in parents.items() if parent in tree} - tree
            tree |= more
            grown = bool(more)
        for pid in sorted(tree - {ancestor, os.getpid()}):
            if wanted.search(command_line(pid)):
                return pid
        done, _, _ = select.select([ended], [], [], 0.05)
        if done:
            return None
    return None


def clock(epoch):
    """Once the clock is past EPOCH, which the select's time-out alone waits for."""
    while time.time() <= epoch:
        select.select([], [], [], epoch - time.time() + 0.01)


def main(argv):
    if len(argv) >= 3 and argv[0] == "gone":
        return 0 if gone(float(argv[1]), [int(pid) for pid in argv[2:]]) else 1
    if len(argv) == 4 and argv[0] == "started":
        pid = started(float(argv[1]), int(argv[2]), argv[3])
        if pid is None:
            return 1
        print(pid)
        return 0
    if len(argv) == 2 and argv[0] == "clock":
        clock(float(argv[1]))
        return 0
    print(__doc__, file=sys.stderr)
    return 2


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
