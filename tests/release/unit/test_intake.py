"""The intake: what is copied, and what is a stray, named with what it is."""

import errno
import hashlib
import os
import pathlib
import shutil
import socket
import stat
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401  (puts the package on the path)
from circle_release import intake


class Take(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        self.release = self.root / "release"
        self.release.mkdir()
        self.into = self.root / "copies"
        self.into.mkdir(mode=0o700)

    def take(self, **limits):
        return intake.take(self.release, self.into, **limits)

    def test_files_copied_and_hashed(self):
        (self.release / "circle_1.0_amd64.deb").write_bytes(b"deb")
        (self.release / "SHA256SUMS").write_bytes(b"sums")
        taken = self.take()
        self.assertEqual(sorted(taken.files), ["SHA256SUMS", "circle_1.0_amd64.deb"])
        copy = taken.files["circle_1.0_amd64.deb"]
        self.assertEqual(copy.sha256, hashlib.sha256(b"deb").hexdigest())
        self.assertEqual(copy.size, 3)
        self.assertEqual(pathlib.Path(copy.path).parent, self.into)
        self.assertEqual(taken.read("SHA256SUMS", 4), b"sums")
        self.assertEqual(os.stat(copy.path).st_mode & 0o777, 0o600)
        self.assertEqual(taken.strays, [])

    def test_a_copy_is_not_the_file(self):
        (self.release / "x.deb").write_bytes(b"first")
        taken = self.take()
        (self.release / "x.deb").write_bytes(b"swapped")
        self.assertEqual(taken.read("x.deb", 5), b"first")

    def test_entries_within_their_limit(self):
        for name in range(intake.ENTRY_LIMIT):
            (self.release / f"{name}.deb").touch()
        self.assertEqual(len(self.take().files), intake.ENTRY_LIMIT)
        os.mkfifo(self.release / "one-more")
        with self.assertRaisesRegex(intake.TooLarge, rf"^it holds more than {intake.ENTRY_LIMIT} "
                                    r"entries, more than a release's directory can$"):
            self.take()

    def test_read_within_its_limit(self):
        # A copy larger than its reader takes is refused before it is read into memory.
        (self.release / "SHA256SUMS").write_bytes(b"12345")
        taken = self.take()
        with mock.patch("builtins.open", side_effect=AssertionError("read")):
            with self.assertRaisesRegex(intake.TooLarge,
                                        r"^it is 5 bytes, more than the 4 it can be$"):
                taken.read("SHA256SUMS", 4)

    def test_strays_named_with_what_they_are(self):
        (self.release / "target.deb").write_bytes(b"x")
        os.symlink("target.deb", self.release / "link.deb")
        os.symlink("nowhere", self.release / "dangling.deb")
        os.mkdir(self.release / "directory.deb")
        os.mkfifo(self.release / "target.deb.sha256")
        (self.release / ".notes").write_bytes(b"x")
        (self.release / "..name").write_bytes(b"x")
        (self.release / "\x1b[2Kescape.deb").write_bytes(b"x")
        listener = socket.socket(socket.AF_UNIX)
        self.addCleanup(listener.close)
        listener.bind(str(self.release / "socket.deb"))
        want = {
            "link.deb": "a symbolic link, not a file",
            "dangling.deb": "a symbolic link, not a file",
            "directory.deb": "a directory, not a file",
            "target.deb.sha256": "a FIFO, not a file",
            ".notes": "no plain file name",
            "..name": "no plain file name",
            "\x1b[2Kescape.deb": "no plain file name",
            "socket.deb": "a socket, not a file",
        }
        taken = self.take()
        self.assertEqual({stray.name: stray.why for stray in taken.strays}, want)
        self.assertEqual(sorted(taken.files), ["target.deb"])
        # Nothing was copied through a link, and the FIFO was not waited on.
        self.assertEqual(sorted(os.listdir(self.into)), ["target.deb"])

    def test_no_other_kind_opened(self):
        # Opening a device runs its driver, and opening a FIFO wakes a writer waiting on it: what
        # lstat finds is no regular file is never opened.
        (self.release / "target.deb").write_bytes(b"x")
        os.mkfifo(self.release / "fifo.deb")
        os.mkdir(self.release / "directory.deb")
        if os.geteuid() == 0:
            os.mknod(self.release / "device.deb", 0o600 | stat.S_IFCHR, os.makedev(1, 3))
        with mock.patch.object(intake.os, "open", wraps=os.open) as opened:
            taken = self.take()
        named = [call.args[0] for call in opened.call_args_list if "dir_fd" in call.kwargs]
        self.assertEqual(named, ["target.deb"])
        self.assertEqual(sorted(taken.files), ["target.deb"])

    def test_limits(self):
        (self.release / "huge.deb").write_bytes(b"x" * 4096)
        (self.release / "a.deb").write_bytes(b"x" * 600)
        (self.release / "b.deb").write_bytes(b"x" * 600)
        cases = [
            (dict(file_limit=1024, total_limit=10_000), ["a.deb", "b.deb"], ["huge.deb"]),
            (dict(file_limit=10_000, total_limit=5_000), ["a.deb", "b.deb"], ["huge.deb"]),
            (dict(file_limit=10_000, total_limit=1_000), ["a.deb"], ["b.deb", "huge.deb"]),
        ]
        for limits, files, over in cases:
            with self.subTest(limits=limits):
                shutil.rmtree(self.into)
                self.into.mkdir()
                taken = self.take(**limits)
                self.assertEqual(sorted(taken.files), files)
                self.assertEqual(sorted(stray.name for stray in taken.strays), over)
                for stray in taken.strays:
                    self.assertIn("larger than", stray.why)
                self.assertEqual(sorted(os.listdir(self.into)), files)

    def test_bytes_taken(self):
        """What take would copy, by the files' sizes, within the same limits: no stray."""
        for name, size in (("a.deb", 600), ("b.deb", 600), ("huge.deb", 4096), (".x", 100)):
            (self.release / name).write_bytes(b"x" * size)
        os.symlink("huge.deb", self.release / "link.deb")
        os.mkfifo(self.release / "fifo.deb")
        with open(self.release / "sparse.deb", "wb") as sparse:
            sparse.truncate(1 << 40)
        cases = [
            (dict(file_limit=1024, total_limit=10_000), 1200),
            (dict(file_limit=10_000, total_limit=5_000), 1200),
            (dict(file_limit=10_000, total_limit=1_000), 600),
            (dict(), 600 + 600 + 4096),
        ]
        for limits, want in cases:
            with self.subTest(limits=limits):
                self.assertEqual(intake.bytes_taken(self.release, **limits), want)
                shutil.rmtree(self.into)
                self.into.mkdir()
                taken = self.take(**limits)
                self.assertEqual(sum(copy.size for copy in taken.files.values()), want)

    def test_unreadable_release(self):
        with self.assertRaises(OSError):
            intake.take(self.root / "none", self.into)

    def test_full_file_system(self):
        (self.release / "x.deb").write_bytes(b"x")
        full = OSError(errno.ENOSPC, os.strerror(errno.ENOSPC))
        with mock.patch.object(intake.os, "write", side_effect=full):
            with self.assertRaises(intake.NoRoom):
                self.take()

if __name__ == "__main__":
    unittest.main()
