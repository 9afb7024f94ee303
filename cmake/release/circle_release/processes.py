"""The processes verify starts, each in a process group of its own, and its private directory:
INT, TERM and HUP end them all, and everything goes when verify does."""

import os
import pathlib
import shutil
import signal
import subprocess
import tempfile
import time

from . import intake


class Interrupted(Exception):
    """INT, TERM or HUP."""


class Work:
    """verify's private directory and the processes it starts, each in a process group of its
    own, which INT, TERM and HUP end with it; everything goes when it is left."""

    def __init__(self):
        self.path = None
        self.builds = None
        self.groups = set()
        self.env = None
        self.build_env = None

    def __enter__(self):
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, self._interrupted)
        try:
            self.path = pathlib.Path(tempfile.mkdtemp(prefix="circle-verify."))
        except OSError as error:
            raise intake.NoRoom(error.errno, error.strerror) from error
        (self.path / "tmp").mkdir()
        self.env = clean_env(self.path / "tmp")
        # root.sh's own scratch, which its sandbox's unprivileged user must be able to reach, so
        # not inside the private directory: others may pass through it, not list it.
        try:
            self.builds = pathlib.Path(tempfile.mkdtemp(prefix="circle-verify-builds."))
        except OSError as error:
            raise intake.NoRoom(error.errno, error.strerror) from error
        os.chmod(self.builds, 0o711)
        self.build_env = clean_env(self.builds)
        # What the modules' own temporary files are made in goes with the rest.
        tempfile.tempdir = str(self.path / "tmp")
        return self

    def __exit__(self, *_):
        # No second signal may stop the tidying up halfway.
        for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
            signal.signal(number, signal.SIG_IGN)
        self.end_groups()
        tempfile.tempdir = None
        for path in (self.path, self.builds):
            if path is not None:
                shutil.rmtree(path, ignore_errors=True)
        return False

    @staticmethod
    def _interrupted(number, _frame):
        raise Interrupted(signal.Signals(number).name)

    def end_groups(self):
        """TERM to every process group still running, then KILL to what is left of them. A group
        is over once none of its processes runs: a child that ignores TERM outlives its leader."""
        for group in list(self.groups):
            _signal_group(group, signal.SIGTERM)
        # Long enough for root.sh to end its sandbox and remove its files, short enough for all
        # of it to be over within a second.
        left = self._running(0.7)
        for group in left:
            _signal_group(group, signal.SIGKILL)
        # Killed, they end as soon as they run, which a busy machine delays.
        self._running(0.1)
        # Reaped last: till then no other group can take a leader's number.
        for group in self.groups:
            _reaped(group, block=True)
        self.groups.clear()

    def _running(self, seconds):
        """The groups of which a process still runs, once none does or SECONDS have passed."""
        deadline = time.monotonic() + seconds
        left = set(self.groups)
        while left:
            others = _others_running()
            left = {group for group in left if _leader_runs(group) or group in others}
            if not left or time.monotonic() >= deadline:
                break
            time.sleep(0.02)
        return left

    def run(self, command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=None, cwd=None):
        """COMMAND in a process group of its own; its exit status and its output."""
        process = subprocess.Popen(command, stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=stderr, env=env or self.env, cwd=cwd,
                                   start_new_session=True)
        # A signal meanwhile leaves it in the set, for __exit__ to end.
        self.groups.add(process.pid)
        out, err = process.communicate()
        self.groups.discard(process.pid)
        return process.returncode, out or b"", err or b""


def _signal_group(group, number):
    try:
        os.killpg(group, number)
    except (ProcessLookupError, PermissionError):
        # None left, or only what this user cannot end.
        pass


def _leader_runs(group):
    """Whether the leader of GROUP, a child of this process, still runs, seen without reaping it."""
    try:
        return os.waitid(os.P_PID, group, os.WEXITED | os.WNOHANG | os.WNOWAIT) is None
    except ChildProcessError:
        return False


def _others_running():
    """The process groups of every process that runs and leads no group: a zombie has ended."""
    groups = set()
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat", encoding="ascii", errors="replace") as opened:
                fields = opened.read().rsplit(")", 1)[1].split()
        except (OSError, IndexError):
            continue
        if fields[0] != "Z" and int(fields[2]) != int(pid):
            groups.add(int(fields[2]))
    return groups


def _reaped(pid, block=False):
    try:
        done, _ = os.waitpid(pid, 0 if block else os.WNOHANG)
    except ChildProcessError:
        return True
    return done == pid


def clean_env(tmp):
    """What the tools verify starts get of the user's environment: a path, a locale, UTC, a
    TMPDIR inside verify's own directory, the user's home (gpg's keys, git's settings), and the
    parallelism asked for."""
    env = {"PATH": "/usr/sbin:/usr/bin:/sbin:/bin", "LC_ALL": "C", "TZ": "UTC0",
           "TMPDIR": str(tmp)}
    for name in ("HOME", "USER", "LOGNAME", "GNUPGHOME", "CIRCLE_ROOT_CACHE", "XDG_CACHE_HOME",
                 "CIRCLE_APT_SOURCES", "CIRCLE_SNAPSHOT", "CIRCLE_BUILD_TIMEOUT",
                 "CMAKE_BUILD_PARALLEL_LEVEL",
                 "GIT_CONFIG_GLOBAL", "GIT_CONFIG_NOSYSTEM"):
        if name in os.environ:
            env[name] = os.environ[name]
    return env
