"""Putting a signed circle.exe back into its .zip: the same bytes as unzip, then zip, give."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest
import zipfile

import support  # noqa: F401  (puts the package on the path)
from circle_release import exezip

ZIP_TOOLS = shutil.which("zip") and shutil.which("unzip")
UTC = dict(os.environ, TZ="UTC0", LC_ALL="C")


def make_zip(root, archive, mode=0o755, when=1_700_000_000):
    """A .zip as the release's are made: zip -X -D -9 of a tree with one circle.exe."""
    tree = root / "tree"
    (tree / "circle-1.0-win32" / "bin").mkdir(parents=True)
    exe = tree / "circle-1.0-win32" / "bin" / "circle.exe"
    exe.write_bytes(b"MZ unsigned")
    (tree / "circle-1.0-win32" / "LICENSE").write_text("MIT\n")
    os.chmod(exe, mode)
    for path in tree.rglob("*"):
        os.utime(path, (when, when))
    subprocess.run(["zip", "-q", "-X", "-D", "-9", "-r", str(archive), "circle-1.0-win32"],
                   cwd=tree, env=UTC, check=True)


def by_hand(archive, signed, scratch):
    """What sign.sh did: unzip, the signed file in place with the old one's mode and time, zip."""
    unpacked = scratch / "unpacked"
    unpacked.mkdir()
    subprocess.run(["unzip", "-q", str(archive), "-d", str(unpacked)], env=UTC, check=True)
    exe = unpacked / "circle-1.0-win32" / "bin" / "circle.exe"
    stat = exe.stat()
    shutil.copyfile(signed, exe)
    os.chmod(exe, stat.st_mode & 0o7777)
    os.utime(exe, (stat.st_mtime, stat.st_mtime))
    subprocess.run(["zip", "-q", "-X", "-D", "-9", str(archive), "circle-1.0-win32/bin/circle.exe"],
                   cwd=unpacked, env=UTC, check=True)


@unittest.skipUnless(ZIP_TOOLS, "zip and unzip are not installed")
class PutExe(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        self.signed = self.root / "signed.exe"
        self.signed.write_bytes(b"MZ signed, and longer than before")

    def test_same_bytes_as_unzip_then_zip(self):
        # unzip gives no file a setuid bit, so a signed circle.exe has none either.
        for mode, when in [(0o755, 1_700_000_000), (0o644, 946_684_800), (0o700, 1_234_567_890),
                           (0o4755, 1_700_000_000)]:
            with self.subTest(mode=oct(mode), when=when):
                case = self.root / f"{mode:o}-{when}"
                case.mkdir()
                ours, theirs = case / "ours.zip", case / "theirs.zip"
                make_zip(case, ours, mode, when)
                shutil.copyfile(ours, theirs)
                exezip.put_exe(ours, self.signed)
                by_hand(theirs, self.signed, case)
                self.assertEqual(ours.read_bytes(), theirs.read_bytes())
                self.assertEqual(exezip.read_entry(ours, "circle-1.0-win32/bin/circle.exe"),
                                 self.signed.read_bytes())

    def test_leaves_nothing_beside_the_archive(self):
        archive = self.root / "a.zip"
        make_zip(self.root, archive)
        exezip.put_exe(archive, self.signed)
        self.assertEqual(sorted(p.name for p in self.root.iterdir()),
                         ["a.zip", "signed.exe", "tree"])

    def test_signed_exe_a_link(self):
        # Followed, the link's target would take the entry's mode and time, outside the archive.
        archive = self.root / "a.zip"
        make_zip(self.root, archive, mode=0o700)
        before = archive.read_bytes()
        os.chmod(self.signed, 0o600)
        link = self.root / "link.exe"
        link.symlink_to(self.signed)
        with self.assertRaisesRegex(exezip.ExeZipError, r"^link.exe is a symbolic link, not the "
                                    r"signed file$"):
            exezip.put_exe(archive, link)
        self.assertEqual(self.signed.stat().st_mode & 0o7777, 0o600)
        self.assertEqual(archive.read_bytes(), before)

    def test_signed_exe_a_fifo(self):
        archive = self.root / "a.zip"
        make_zip(self.root, archive)
        fifo = self.root / "fifo.exe"
        os.mkfifo(fifo)
        with self.assertRaisesRegex(exezip.ExeZipError, r"^fifo.exe is not a regular file$"):
            exezip.put_exe(archive, fifo)

    def test_nothing_in_tmpdir(self):
        # The scratch directory is beside the archive: TMPDIR may be small or another file system.
        archive = self.root / "a.zip"
        make_zip(self.root, archive)
        saved = exezip.tempfile.tempdir
        exezip.tempfile.tempdir = str(self.root / "no-such-tmpdir")
        try:
            exezip.put_exe(archive, self.signed)
        finally:
            exezip.tempfile.tempdir = saved

    def test_regular_entries(self):
        archive = self.root / "kinds.zip"
        with zipfile.ZipFile(archive, "w") as opened:
            for name, mode in (("file", 0o100644), ("dos", 0), ("dir/", 0o040755),
                               ("link", 0o120777), ("fifo", 0o010644)):
                info = zipfile.ZipInfo(name)
                info.external_attr = mode << 16
                opened.writestr(info, b"")
        with zipfile.ZipFile(archive) as opened:
            got = {i.filename: exezip.is_regular_entry(i) for i in opened.infolist()}
        self.assertEqual(got, {"file": True, "dos": True, "dir/": False, "link": False,
                               "fifo": False})

    def test_refusals(self):
        archive = self.root / "a.zip"
        make_zip(self.root, archive)
        with zipfile.ZipFile(archive, "a") as opened:
            opened.writestr("circle-1.0-win32/bin/other.exe", b"MZ")
        cases = [
            (archive, None, "2 .exe entries, not one"),
            (archive, "-evil.exe", "no path inside the archive"),
            (archive, "../up.exe", "no path inside the archive"),
        ]
        junk = self.root / "junk.zip"
        junk.write_bytes(b"not a zip")
        cases.append((junk, None, "not a .zip that can be read"))
        for path, entry, words in cases:
            with self.subTest(entry=entry, words=words):
                with self.assertRaises(exezip.ExeZipError) as caught:
                    exezip.put_exe(path, self.signed, entry=entry)
                self.assertIn(words, str(caught.exception))


if __name__ == "__main__":
    unittest.main()
