"""verify's options, how it finds the source release and splits its tag's signature off, and its
words of a failed build."""

import datetime
import gzip
import io
import os
import pathlib
import shutil
import subprocess
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401  (puts the package on the path)
import keys
from circle_release import intake, processes, rebuild, report, source, verify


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


class KeysFiles(unittest.TestCase):
    def test_a_file_with_no_key(self):
        # The keys file's own text alone, as it is before a key is added; each file is named.
        with tempfile.TemporaryDirectory() as top:
            text = pathlib.Path(top, "keys.asc")
            text.write_text("The keys that sign releases; none yet.\n")
            for given, rebuilders, words in (
                    ([text], [], f"verify: {text} holds no release key; name a keys file with "
                                 "--key"),
                    ([], [text], f"verify: {text} holds no rebuilder's key; name a keys file "
                                 "with --rebuilder-key")):
                with self.subTest(words), self.assertRaises(report.Usage) as caught:
                    verify.check_keys(given, rebuilders)
                self.assertEqual(str(caught.exception), words)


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


class TagSignature(unittest.TestCase):
    """git's own split of a signed tag: its signature starts at the last line that starts one
    (OpenPGP's, X.509's or SSH's), whatever the message before it quotes."""
    HEAD = (b"object 0123456789012345678901234567890123456789\ntype commit\ntag v1.0\n"
            b"tagger circle <circle@circle.invalid> 1700000000 +0000\n\n")
    PGP = b"-----BEGIN PGP SIGNATURE-----\n\niQ\n=abcd\n-----END PGP SIGNATURE-----\n"
    OTHER = b"-----BEGIN PGP SIGNATURE-----\n\nOTHER\n=efgh\n-----END PGP SIGNATURE-----\n"
    SSH = b"-----BEGIN SSH SIGNATURE-----\nU1NI\n-----END SSH SIGNATURE-----\n"
    MESSAGE = b"-----BEGIN PGP MESSAGE-----\n\nbWVz\n-----END PGP MESSAGE-----\n"
    X509 = b"-----BEGIN SIGNED MESSAGE-----\nMIIB\n-----END SIGNED MESSAGE-----\n"
    # (message, signature): the tag is HEAD, then both; None for a signature where none is.
    CASES = [
        (b"circle 1.0\n", PGP),
        (b"circle 1.0, quoting another:\n\n" + OTHER + b"\n", PGP),
        (b"circle 1.0\n" + OTHER + OTHER, PGP),
        (b"inline -----BEGIN PGP SIGNATURE----- is no line of its own\n", PGP),
        (b"circle 1.0\n" + PGP, SSH),
        (b"circle 1.0\n", MESSAGE),
        (b"circle 1.0\n", X509),
        (b"circle 1.0\n", b"-----BEGIN PGP SIGNATURE-----"),
        (b"circle 1.0\n", None),
        (b"quoted: > -----BEGIN PGP SIGNATURE-----\n", None),
        (b"  -----BEGIN PGP SIGNATURE-----\n", None),
    ]

    def test_table(self):
        for message, signature in self.CASES:
            with self.subTest(message=message, signature=signature):
                raw = self.HEAD + message + (signature or b"")
                want = None if signature is None else (self.HEAD + message, signature)
                self.assertEqual(source.split_signed(raw), want)

    @unittest.skipUnless(keys.have("git", "gpg", "sqv"), "git, gpg or sqv is not installed")
    def test_a_tag_quoting_a_signature_is_its_signers(self):
        k = keys.Keys()
        self.addCleanup(k.close)
        signer = k.make("circle tag signer")
        top = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, top)
        (top / "README").write_text("circle\n")
        quoted = k.work / "quoted"
        quoted.write_text("what the last release said\n")
        block = k.sign([signer], quoted, k.work / "quoted.asc").read_text()
        env = dict(k.env(), GIT_CONFIG_NOSYSTEM="1", GIT_CONFIG_GLOBAL="/dev/null")
        git = ["git", "-C", str(top), "-c", "user.name=circle", "-c",
               "user.email=circle@circle.invalid", "-c", "gpg.program=gpg"]
        for command in (["init", "-q"], ["add", "README"], ["commit", "-q", "-m", "circle"],
                        ["tag", "-s", "-u", signer, "-m",
                         f"circle 1.0, whose last release was signed so:\n\n{block}", "v1.0"]):
            subprocess.run(git + command, env=env, check=True, capture_output=True)
        # git's own verdict, which verify must share.
        subprocess.run(git + ["verify-tag", "v1.0"], env=env, check=True, capture_output=True)
        raw = subprocess.run(git + ["cat-file", "tag", "v1.0"], env=env, check=True,
                             capture_output=True).stdout
        self.assertEqual(raw.count(b"-----BEGIN PGP SIGNATURE-----"), 2)
        archive = subprocess.run(git + ["archive", "--format=tar", "--prefix=circle-1.0/",
                                        "v1.0"], env=env, check=True, capture_output=True).stdout
        released = top.parent / f"{top.name}.tar.gz"
        released.write_bytes(gzip.compress(archive))
        self.addCleanup(released.unlink)
        with processes.Work() as work:
            problem, compared = source.compare_with_tag(
                released, "1.0", top, [k.public(signer)], work,
                datetime.datetime.now(datetime.timezone.utc))
        self.assertEqual(problem, "")
        self.assertTrue(compared.startswith("the same as commit "), compared)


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



class Unexpected(unittest.TestCase):
    def test_an_error_no_stage_worded(self):
        # Whatever a stage lets through ends verify with status 1 and one line, never a pass.
        release = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, release)
        for error in (KeyError("x"), RuntimeError("File x is encrypted\nand more"),
                      RecursionError()):
            with self.subTest(error=repr(error)), \
                    mock.patch.object(verify, "verify", side_effect=error), \
                    mock.patch("sys.stdout", new_callable=io.StringIO) as out, \
                    mock.patch("sys.stderr", new_callable=io.StringIO) as err:
                self.assertEqual(verify.main([str(release)]), 1)
                self.assertEqual(out.getvalue(), "")
                self.assertRegex(err.getvalue(), rf"^verify: stopped by an error of its own "
                                 rf"\({type(error).__name__}: .*\), so nothing is verified\n\Z")


class Room(unittest.TestCase):
    """TMPDIR's room, against what the intake copies: no stray, however large it says it is."""

    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        self.release = self.root / "release"
        self.release.mkdir()
        (self.release / "a.deb").write_bytes(b"x" * 1000)
        (self.release / "SHA256SUMS").write_bytes(b"x" * 24)
        # Sparse, so that they take no disk.
        for name in ("huge.deb", ".huge"):
            with open(self.release / name, "wb") as huge:
                huge.truncate(1 << 40)
        os.symlink(self.release / "huge.deb", self.release / "link.deb")
        os.mkfifo(self.release / "fifo.deb")
        (self.release / "directory.deb").mkdir()

    def free(self, available):
        """os.statvfs as of a file system with AVAILABLE bytes free."""
        status = os.statvfs(self.root)
        fields = list(status)
        fields[4] = available // status.f_frsize  # f_bavail
        return mock.patch.object(verify.os, "statvfs", return_value=os.statvfs_result(fields))

    def test_strays_count_for_no_room(self):
        need = verify.ROOM + 2 * 1024
        with self.free(need + 4096 * 2):
            verify.check_room(self.release, self.root)
        with self.free(need - 4096 * 2), self.assertRaises(intake.NoRoom):
            verify.check_room(self.release, self.root)

    def test_a_large_stray_is_named_a_stray(self):
        copies = self.root / "copies"
        copies.mkdir()
        taken = intake.take(self.release, copies)
        self.assertEqual(sorted(taken.files), ["SHA256SUMS", "a.deb"])
        found = dict(verify.strays(taken, report.Verdicts([("SHA256SUMS", "0" * 64)])))
        self.assertEqual(found["huge.deb"], "a stray: larger than 512 MiB, more than a release's "
                                            "file can be")
        self.assertEqual(found["link.deb"], "a stray: a symbolic link, not a file")
        self.assertEqual(sorted(os.listdir(copies)), ["SHA256SUMS", "a.deb"])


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
