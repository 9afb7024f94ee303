"""Putting a signed circle.exe back into its .zip: the same bytes as unzip, then zip, give."""

import io
import os
import pathlib
import shutil
import struct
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


def patched(data, name, changes):
    """DATA, a .zip, with entry NAME's fields CHANGES ({offset in the local header: (format,
    value)}) set in its local header and, 2 bytes further on, in its central one."""
    data = bytearray(data)
    with zipfile.ZipFile(io.BytesIO(bytes(data))) as opened:
        info = opened.getinfo(name)
        central = opened.start_dir
    while data[central + 46:central + 46 + len(name)] != name.encode():
        central += 46 + sum(struct.unpack_from("<HHH", data, central + 28))
    for at, (form, value) in changes.items():
        struct.pack_into(form, data, info.header_offset + at, value)
        struct.pack_into(form, data, central + at + 2, value)
    return bytes(data)


class Unreadable(unittest.TestCase):
    """Entries zipfile cannot read as they are, each an ExeZipError that names the entry and what
    is wrong, before more than the limit is read."""

    name = "circle-1.0-win32/bin/circle.exe"

    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)

    def archive(self, content=b"MZ" + bytes(range(256)) * 64, method=zipfile.ZIP_DEFLATED):
        buffer = io.BytesIO()
        with zipfile.ZipFile(buffer, "w", compression=method) as opened:
            opened.writestr("circle-1.0-win32/LICENSE", b"MIT\n")
            opened.writestr(self.name, content)
        return buffer.getvalue()

    def test_table(self):
        good = self.archive()
        with zipfile.ZipFile(io.BytesIO(good)) as opened:
            info = opened.getinfo(self.name)
        # The general flags at 6, the method at 8, the CRC-32 at 14 of a local header (APPNOTE
        # 4.3.7); bit 0 of the flags is encryption, method 9 Deflate64, 12 bzip2.
        data_at = info.header_offset + 30 + len(self.name)
        damaged = bytearray(good)
        damaged[data_at:data_at + 16] = bytes(16)
        table = [
            ("encrypted", patched(good, self.name, {6: ("<H", 1)}), rf"^{self.name} is encrypted$"),
            ("bad CRC", patched(good, self.name, {14: ("<I", info.CRC ^ 1)}),
             rf"^{self.name} is damaged: Bad CRC-32"),
            ("method 9", patched(good, self.name, {8: ("<H", 9)}),
             rf"^{self.name} is compressed by method 9, which no release's .zip holds "
             r"\(stored, deflated only\)$"),
            ("bzip2, which zipfile reads but no release holds",
             self.archive(method=zipfile.ZIP_BZIP2),
             rf"^{self.name} is compressed by method 12"),
            ("its deflated data damaged", bytes(damaged), rf"^{self.name} is damaged or cut short"),
            ("cut short", good[:data_at + 100], r"^not a .zip that can be read"),
            ("a size past the limit, as its header says",
             self.archive(bytes(exezip.EXE_LIMIT + 1)),
             rf"^{self.name} unpacks to more than the {exezip.EXE_LIMIT} bytes it can be$"),
            ("a size past the limit, its header lying",
             patched(self.archive(bytes(exezip.EXE_LIMIT + 1)), self.name, {22: ("<I", 10)}),
             rf"^{self.name} is damaged: Bad CRC-32"),
            ("a .zip past its own limit", good + bytes(exezip.ZIP_LIMIT),
             rf"^it is {len(good) + exezip.ZIP_LIMIT} bytes, more than the {exezip.ZIP_LIMIT}"),
        ]
        for case, data, words in table:
            with self.subTest(case):
                path = self.root / "case.zip"
                path.write_bytes(data)
                with self.assertRaisesRegex(exezip.ExeZipError, words):
                    exezip.read_entry(path, self.name)
                target = self.root / "circle.exe"
                target.unlink(missing_ok=True)
                with self.assertRaisesRegex(exezip.ExeZipError, words):
                    exezip.extract_entry(path, self.name, target)
                self.assertLessEqual(target.stat().st_size if target.exists() else 0,
                                     exezip.EXE_LIMIT)

    def test_within_the_limit(self):
        content = bytes(exezip.EXE_LIMIT)
        path = self.root / "case.zip"
        path.write_bytes(self.archive(content))
        self.assertEqual(exezip.read_entry(path, self.name), content)
        exezip.extract_entry(path, self.name, self.root / "circle.exe")
        self.assertEqual((self.root / "circle.exe").read_bytes(), content)

    def test_a_missing_entry(self):
        path = self.root / "case.zip"
        path.write_bytes(self.archive())
        with self.assertRaisesRegex(exezip.ExeZipError, r"^no entry circle-1.0-win32/x.exe$"):
            exezip.read_entry(path, "circle-1.0-win32/x.exe")


if __name__ == "__main__":
    unittest.main()
