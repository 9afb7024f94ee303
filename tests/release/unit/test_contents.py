"""What sign.sh refuses to sign: each way a release's directory can disagree with SHA256SUMS."""

import hashlib
import os
import pathlib
import shutil
import socket
import subprocess
import sys
import tempfile
import unittest

import support
from circle_release import contents
from circle_release import sums as sums_module

DEB = b"a package\n"
RPM = b"another\n"


def sha(data):
    return hashlib.sha256(data).hexdigest()


GOOD_SUMS = f"{sha(DEB)}  circle_1.0_amd64.deb\n{sha(RPM)}  circle-1.0-1.x86_64.rpm\n"


def write(name, data):
    return lambda release: (release / name).write_bytes(data if isinstance(data, bytes)
                                                        else data.encode())


def sums(text):
    return write("SHA256SUMS", text)


def symlink(name, target="circle_1.0_amd64.deb"):
    def make(release):
        if os.path.lexists(release / name):
            os.unlink(release / name)
        os.symlink(target, release / name)
    return make


def fifo(name):
    def make(release):
        if os.path.lexists(release / name):
            os.unlink(release / name)
        os.mkfifo(release / name)
    return make


def directory(name):
    return lambda release: (release / name).mkdir()


def remove(name):
    return lambda release: os.unlink(release / name)


def bound_socket(name):
    def make(release):
        server = socket.socket(socket.AF_UNIX)
        server.bind(os.fsencode(release / name))
        server.close()
    return make


class Check(unittest.TestCase):
    # (what is done to a good release, the words that refuse it)
    CASES = [
        ("missing", [remove("circle_1.0_amd64.deb")],
         "circle_1.0_amd64.deb is listed in SHA256SUMS and missing"),
        ("changed", [write("circle-1.0-1.x86_64.rpm", b"other\n")],
         "circle-1.0-1.x86_64.rpm is not the file SHA256SUMS lists"),
        ("stray", [write("notes.txt", "notes")], "notes.txt is not listed in SHA256SUMS"),
        ("dot-dot name", [write("..notes", "notes")], "..notes is not listed in SHA256SUMS"),
        ("dot file", [write(".notes", "notes")], ".notes is not listed in SHA256SUMS"),
        ("control characters", [write("notes\x1b[2K.txt", "notes")],
         "$'notes\\E[2K.txt' is not listed in SHA256SUMS"),
        ("bytes no UTF-8", [lambda release: (pathlib.Path(os.fsdecode(
            os.fsencode(release) + b"/n\xff"))).write_bytes(b"x")],
         "$'n\\377' is not listed in SHA256SUMS"),
        ("listed name with a suffix", [write("circle_1.0_amd64.deb.txt", "x")],
         "circle_1.0_amd64.deb.txt is not listed in SHA256SUMS"),
        ("unlisted .sha256", [write("notes.sha256", f"{sha(b'')}  notes\n")],
         "notes.sha256 is not listed in SHA256SUMS"),
        ("wrong .sha256", [write("circle_1.0_amd64.deb.sha256", f"{sha(RPM)}  "
                                 "circle_1.0_amd64.deb\n")],
         "circle_1.0_amd64.deb.sha256 does not match SHA256SUMS"),
        ("symbolic link", [symlink("notes.txt")],
         "notes.txt is a symbolic link; a release holds plain files only"),
        ("dangling link", [symlink("notes.txt", "nowhere")],
         "notes.txt is a symbolic link; a release holds plain files only"),
        ("listed file a link", [symlink("circle-1.0-1.x86_64.rpm")],
         "circle-1.0-1.x86_64.rpm is a symbolic link; a release holds plain files only"),
        ("unplain name a link", [symlink("..notes")],
         "..notes is a symbolic link; a release holds plain files only"),
        ("directory", [directory("notes")],
         "notes is a directory; a release holds plain files only"),
        ("FIFO", [fifo("notes")], "notes is a FIFO; a release holds plain files only"),
        ("FIFO as .sha256", [fifo("circle_1.0_amd64.deb.sha256")],
         "circle_1.0_amd64.deb.sha256 is a FIFO; a release holds plain files only"),
        ("signature a FIFO", [fifo("SHA256SUMS.asc")],
         "SHA256SUMS.asc is a FIFO; a release holds plain files only"),
        ("socket", [bound_socket("notes")],
         "notes is a socket; a release holds plain files only"),
        ("sums a link", [remove("SHA256SUMS"), symlink("SHA256SUMS")],
         "SHA256SUMS is a symbolic link, not a plain file"),
        ("sums a directory", [remove("SHA256SUMS"), directory("SHA256SUMS")],
         "SHA256SUMS is a directory, not a plain file"),
        ("sums missing", [remove("SHA256SUMS")], "SHA256SUMS is missing, not a plain file"),
        ("larger than a list can be", [sums(GOOD_SUMS + "x" * sums_module.LIMIT)],
         f"SHA256SUMS is larger than {sums_module.LIMIT} bytes, more than a release's list"),
        ("a .sha256 as large", [write("circle_1.0_amd64.deb.sha256", f"{sha(DEB)}  "
                                      "circle_1.0_amd64.deb\n" * (sums_module.LIMIT // 80))],
         "circle_1.0_amd64.deb.sha256 does not match SHA256SUMS"),
        ("CR LF", [sums(GOOD_SUMS.replace("\n", "\r\n"))], "SHA256SUMS has CR LF line ends"),
        ("empty", [sums("")], "SHA256SUMS lists nothing"),
        ("cut short", [sums(GOOD_SUMS[:-1])],
         "SHA256SUMS's last line has no line end, so it was cut short"),
        ("bad line", [sums(GOOD_SUMS + "notes\n")], "SHA256SUMS has a line 'notes'"),
        ("one space", [sums(f"{sha(DEB)} circle_1.0_amd64.deb\n")],
         f"SHA256SUMS has a line '{sha(DEB)} circle_1.0_amd64.deb'"),
        ("control characters in a line", [sums("x\x1b]0;t\x07\n")],
         "SHA256SUMS has a line '$'x\\E]0;t\\a''"),
        ("listed twice", [sums(GOOD_SUMS + f"{sha(RPM)}  circle-1.0-1.x86_64.rpm\n")],
         "SHA256SUMS lists circle-1.0-1.x86_64.rpm twice"),
        ("dot file listed", [write(".notes", "n"), sums(GOOD_SUMS + f"{sha(b'n')}  .notes\n")],
         "SHA256SUMS lists '.notes', which is no plain file name a release can hold"),
        ("path listed", [sums(GOOD_SUMS + f"{sha(b'n')}  dir/notes\n")],
         "SHA256SUMS lists 'dir/notes', which is no plain file name a release can hold"),
    ]

    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)

    def release(self, name):
        release = self.root / name.replace(" ", "-")
        release.mkdir()
        (release / "circle_1.0_amd64.deb").write_bytes(DEB)
        (release / "circle_1.0_amd64.deb.sha256").write_text(
            f"{sha(DEB)}  circle_1.0_amd64.deb\n")
        (release / "circle-1.0-1.x86_64.rpm").write_bytes(RPM)
        (release / "SHA256SUMS").write_text(GOOD_SUMS)
        (release / "SHA256SUMS.asc").write_text("signature\n")
        return release

    def test_a_good_release_passes(self):
        self.assertEqual(contents.check(self.release("good")), "")

    def test_a_sha256_without_its_last_line_end_passes(self):
        release = self.release("side")
        (release / "circle_1.0_amd64.deb.sha256").write_text(f"{sha(DEB)}  circle_1.0_amd64.deb")
        self.assertEqual(contents.check(release), "")

    def test_refused(self):
        for name, changes, words in self.CASES:
            with self.subTest(name):
                release = self.release(name)
                for change in changes:
                    change(release)
                self.assertEqual(contents.check(release), words)


class Shown(unittest.TestCase):
    # (name, as bash's printf %q shows it in the C locale)
    CASES = [
        ("circle_1.0_amd64.deb", "circle_1.0_amd64.deb"),
        ("a b", "a b"),
        ("a\x1bb", "$'a\\Eb'"),
        ("t\tn\nr\r", "$'t\\tn\\nr\\r'"),
        ("\x07\x08\x0b\x0c", "$'\\a\\b\\v\\f'"),
        ("q'\\\x01", "$'q\\'\\\\\\001'"),
        ("\x7f", "$'\\177'"),
        ("é", "$'\\303\\251'"),
    ]

    def test_shown(self):
        for name, want in self.CASES:
            with self.subTest(name=name):
                self.assertEqual(contents.shell_shown(name), want)


class Command(unittest.TestCase):
    """release.py check-release: its status says which, its one line why."""

    def run_command(self, *arguments):
        return subprocess.run([sys.executable, "-I", "-B",
                               str(support.PACKAGE_DIR / "release.py"), "check-release",
                               *arguments], capture_output=True, text=True, check=False)

    def test_statuses(self):
        root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, root)
        (root / "x.deb").write_bytes(DEB)
        (root / "SHA256SUMS").write_text(f"{sha(DEB)}  x.deb\n")
        done = self.run_command(str(root))
        self.assertEqual((done.returncode, done.stderr), (0, ""))
        (root / "notes").write_text("n")
        done = self.run_command(str(root))
        self.assertEqual((done.returncode, done.stderr),
                         (1, "notes is not listed in SHA256SUMS\n"))
        self.assertEqual(self.run_command().returncode, 2)
        self.assertEqual(self.run_command(str(root / "nowhere")).returncode, 3)


if __name__ == "__main__":
    unittest.main()
