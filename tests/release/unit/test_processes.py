"""verify's processes end with it, within a second, and its directories go."""

import os
import signal
import subprocess
import time
import unittest

import support  # noqa: F401  (puts the package on the path)
from circle_release import processes


def running_in_group(group):
    """The processes of process group GROUP that still run: not the zombies, which have ended
    and wait for a parent (init, for orphans) to reap them."""
    running = []
    for pid in filter(str.isdigit, os.listdir("/proc")):
        try:
            with open(f"/proc/{pid}/stat") as opened:
                fields = opened.read().rsplit(")", 1)[1].split()
        except OSError:
            continue
        if int(fields[2]) == group and fields[0] != "Z":
            running.append(int(pid))
    return running


class EndGroups(unittest.TestCase):
    # (what the process group's leader runs, in words)
    CASES = [
        (["sleep", "30"], "a process that ends on TERM"),
        (["sh", "-c", "trap '' TERM INT HUP; sleep 30"], "a process that ignores TERM"),
        (["sh", "-c", "sleep 30 & sleep 30 & wait"], "a process with children"),
        (["sh", "-c", "sh -c \"trap '' TERM; sleep 30\" & wait"],
         "a process whose child ignores TERM, and outlives it"),
    ]

    def test_table(self):
        for command, words in self.CASES:
            with self.subTest(words=words):
                with processes.Work() as work:
                    started = subprocess.Popen(command, start_new_session=True)
                    work.groups.add(started.pid)
                    time.sleep(0.2)
                    before = time.monotonic()
                    work.end_groups()
                    self.assertLess(time.monotonic() - before, 1.0)
                self.assertEqual(running_in_group(started.pid), [])

    def test_a_signal_is_raised_and_everything_goes(self):
        with self.assertRaises(processes.Interrupted):
            with processes.Work() as work:
                path, builds = work.path, work.builds
                os.kill(os.getpid(), signal.SIGTERM)
                time.sleep(5)
        self.assertFalse(path.exists())
        self.assertFalse(builds.exists())

    def test_private_and_passable(self):
        with processes.Work() as work:
            self.assertEqual(work.path.stat().st_mode & 0o777, 0o700)
            self.assertEqual(work.builds.stat().st_mode & 0o777, 0o711)
            self.assertEqual(work.env["TMPDIR"], str(work.path / "tmp"))
            self.assertEqual(work.build_env["TMPDIR"], str(work.builds))


if __name__ == "__main__":
    unittest.main()
