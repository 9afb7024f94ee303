"""verify's options, how it finds the source release, and its words of a failed build."""

import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest

import support  # noqa: F401  (puts the package on the path)
from circle_release import rebuild, report, source, verify


class Options(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        self.key = self.root / "keys.asc"
        self.key.write_text("keys")
        self.release = self.root / "release"
        self.release.mkdir()

    def test_good(self):
        key, release = str(self.key), str(self.release)
        cases = [
            ([release], dict(keys=[], signatures=1, here=False, attest=None)),
            (["--key", key, "--key", key, release], dict(keys=[self.key, self.key])),
            (["--rebuilder-key", key, release], dict(keys=[], rebuilder_keys=[self.key])),
            (["--signatures", "2", "--here", release], dict(signatures=2, here=True)),
            (["--attest", "ABCD", "--", release], dict(attest="ABCD")),
        ]
        for arguments, want in cases:
            with self.subTest(arguments=arguments):
                got = verify.parse_options(arguments)
                self.assertEqual(got.release, self.release)
                for field, value in want.items():
                    self.assertEqual(getattr(got, field), value)

    def test_usage(self):
        key, release = str(self.key), str(self.release)
        cases = [
            ([], "usage:"),
            ([release, release], "usage:"),
            ([str(self.root / "none")], "usage:"),
            (["--key"], "usage:"),
            (["--key", str(self.root / "none"), release], "no key file"),
            (["--signatures", "0", release], "a number of signers"),
            (["--signatures", "two", release], "a number of signers"),
            (["--verbose", release], "usage:"),
            (["--key", key], "usage:"),
            (["--key", "\x1b[2Knone", release], "no key file \\x1b[2Knone"),
        ]
        for arguments, words in cases:
            with self.subTest(arguments=arguments):
                with self.assertRaises(report.Usage) as caught:
                    verify.parse_options(arguments)
                self.assertIn(words, str(caught.exception))


class Checkout(unittest.TestCase):
    def test_unpacked_without_git(self):
        with tempfile.TemporaryDirectory() as top:
            self.assertEqual(source.find_checkout(pathlib.Path(top)).kind, "unpacked")

    @unittest.skipUnless(shutil.which("git"), "git is not installed")
    def test_a_checkout_git_refuses_is_an_error(self):
        with tempfile.TemporaryDirectory() as top:
            subprocess.run(["git", "init", "-q", top], check=True)
            self.assertEqual(source.find_checkout(pathlib.Path(top)).kind, "git")
            # A .git that git cannot read, as another user's would be.
            shutil.rmtree(os.path.join(top, ".git"))
            pathlib.Path(top, ".git").write_text("gitdir: /nonexistent\n")
            with self.assertRaises(report.Usage) as caught:
                source.find_checkout(pathlib.Path(top))
            self.assertIn("git refuses to read the checkout", str(caught.exception))


class FindSource(unittest.TestCase):
    CASES = [
        (["circle-1.0.0.tar.gz", "circle-1.0.0.buildinfo", "circle-1.0.0-Linux-x86_64.tar.gz"],
         ("circle-1.0.0.tar.gz", "circle-1.0.0.buildinfo", "1.0.0")),
        (["circle-1.0.0-Linux-x86_64.tar.gz", "circle_1.0.0_amd64.deb"], (None, None, None)),
        (["circle-2.10.3.tar.gz"], ("circle-2.10.3.tar.gz", None, "2.10.3")),
        (["circle-x.tar.gz", "other-1.0.tar.gz"], (None, None, None)),
    ]

    def test_table(self):
        for listed, want in self.CASES:
            with self.subTest(listed=listed):
                verdicts = report.Verdicts([(name, "0" * 64) for name in listed])
                self.assertEqual(source.find_source(verdicts), want)


class LogWords(unittest.TestCase):
    CASES = [
        (b"", "its log is empty"),
        (b"a\nb\nlast\n", "last"),
        (b"[ 33%] Building\nmain.cpp:2:2: error: #error planted\n  2 | #error planted\n"
         b"gmake[2]: *** [x] Error 1\ngmake: *** [all] Error 2\n",
         "main.cpp:2:2: error: #error planted / gmake: *** [all] Error 2"),
        (b"CMake Error at CMakeLists.txt:3 (message):\n  no\n-- Configuring incomplete\n",
         "CMake Error at CMakeLists.txt:3 (message): / -- Configuring incomplete"),
        (b"error: \x1b[2Kescaped\n", "error: \\x1b[2Kescaped"),
    ]

    def test_table(self):
        for log, want in self.CASES:
            with self.subTest(log=log):
                self.assertEqual(rebuild._log_words(log), want)


class Verdict(unittest.TestCase):
    def test_a_failed_build_is_no_difference(self):
        verdicts = report.Verdicts([("a.deb", "0" * 64), ("b.zip", "0" * 64)])
        release = source.Source("circle-1.0.tar.gz", "circle-1.0.buildinfo", "1.0", "", "")
        failed = {"windows-x86": "could not rebuild windows-x86: x (log kept at l)"}
        rebuilt = rebuild.Rebuilt(["release", "windows-x86"], None, None, failed,
                                  {"a.deb": "release"}, {"b.zip": "windows-x86"}, "")
        self.assertEqual(report.verdict(verdicts, "a.deb", release, rebuilt),
                         ("signed and reproduced", True))
        self.assertEqual(report.verdict(verdicts, "b.zip", release, rebuilt),
                         ("NOT VERIFIED: could not rebuild windows-x86: x (log kept at l)", False))


class PackageFiles(unittest.TestCase):
    """What a build's package-files.txt lists: plain names of regular files, or nothing at all."""

    CASES = [
        ("plain names, the .sha256 files left out",
         "circle_1.0_amd64.deb\ncircle_1.0_amd64.deb.sha256\n\ncircle-1.0.tar.gz\n",
         ["circle_1.0_amd64.deb", "circle-1.0.tar.gz"]),
        ("a path out of the build directory", "circle_1.0_amd64.deb\n../../etc/passwd\n", None),
        ("a name with a leading dot", ".hidden.deb\n", None),
        ("a name with a control character", "circle\x1b[2K.deb\n", None),
    ]

    def test_table(self):
        for case, listed, want in self.CASES:
            with self.subTest(case), tempfile.TemporaryDirectory() as top:
                pathlib.Path(top, "package-files.txt").write_text(listed)
                self.assertEqual(rebuild._package_files(pathlib.Path(top)), want)

    def test_a_link_lists_nothing(self):
        with tempfile.TemporaryDirectory() as top:
            pathlib.Path(top, "elsewhere.txt").write_text("circle_1.0_amd64.deb\n")
            pathlib.Path(top, "package-files.txt").symlink_to("elsewhere.txt")
            self.assertIsNone(rebuild._package_files(pathlib.Path(top)))


if __name__ == "__main__":
    unittest.main()
