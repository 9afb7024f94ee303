"""A build's outputs as root.sh takes them: through the descriptor of its build directory, never
through a link, regular files of the listed plain names within their limits, each refusal said."""

import errno
import os
import pathlib
import shutil
import tempfile
import unittest
from unittest import mock

import support  # noqa: F401  (puts the package on the path)
from circle_release import outputs

LIMITS = outputs.Limits(log=4096, package=1000, listed=4)


class Take(unittest.TestCase):
    def setUp(self):
        self.root = pathlib.Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.root)
        self.build = self.root / "build"
        self.made = self.build / "release"
        self.made.mkdir(parents=True)
        # What a host directory holds that a build must not pass off as its own.
        self.host = self.root / "Downloads"
        self.host.mkdir()
        for name, data in (("buildinfo.txt", b"host\n"), ("package-files.txt", b"a.deb\n"),
                           ("a.deb", b"host's deb")):
            (self.host / name).write_bytes(data)
        self.out = self.root / "out" / "release"
        self.log = self.root / "release.log"
        self.log.write_bytes(b"the build's own words\n")

    def made_good(self, listed=b"a.deb\na.deb.sha256\n"):
        (self.made / "buildinfo.txt").write_bytes(b"built\n")
        (self.made / "package-files.txt").write_bytes(listed)
        (self.made / "a.deb").write_bytes(b"deb")
        (self.made / "a.deb.sha256").write_bytes(b"sum")

    def take(self, status=0, limits=LIMITS, build=None):
        descriptor = os.open(build or self.build, os.O_RDONLY | os.O_DIRECTORY)
        try:
            return self.take_from(descriptor, status, limits)
        finally:
            os.close(descriptor)

    def take_from(self, descriptor, status=0, limits=LIMITS):
        ok = outputs.take(descriptor, "release", str(self.out), str(self.log), status, limits)
        said = [line for line in (self.out / "build.log").read_text().splitlines()
                if line.startswith("root: ")]
        copied = {path.name: path.read_bytes() for path in self.out.iterdir()
                  if path.name != "build.log"}
        return ok, copied, said

    def test_good_outputs_copied(self):
        self.made_good()
        ok, copied, said = self.take()
        self.assertTrue(ok)
        self.assertEqual(copied, {"buildinfo.txt": b"built\n",
                                  "package-files.txt": b"a.deb\na.deb.sha256\n",
                                  "a.deb": b"deb", "a.deb.sha256": b"sum"})
        self.assertEqual(said, [])
        self.assertEqual((self.out / "build.log").read_bytes(), b"the build's own words\n")

    def test_refused(self):
        """Each way a build's outputs may be no regular file of a listed plain name within its
        limit: (what the build leaves, its status, the words said, what is copied)."""
        not_regular = "is not a regular file (a link, a FIFO or other): not copied"

        def directory_linked():
            shutil.rmtree(self.made)
            os.symlink(self.host, self.made)

        def directory_relative_link():
            shutil.rmtree(self.made)
            os.symlink("../Downloads", self.made)

        def directory_a_file():
            shutil.rmtree(self.made)
            self.made.write_bytes(b"x")

        def file_linked(name, target):
            def make():
                self.made_good()
                (self.made / name).unlink()
                os.symlink(target, self.made / name)
            return make

        def fifo():
            self.made_good()
            (self.made / "a.deb").unlink()
            os.mkfifo(self.made / "a.deb")

        def sparse(name, size):
            def make():
                self.made_good()
                os.truncate(self.made / name, size)
            return make

        def listing(data):
            return lambda: self.made_good(data)

        def missing():
            self.made_good()
            (self.made / "a.deb").unlink()

        good = {"buildinfo.txt", "package-files.txt", "a.deb", "a.deb.sha256"}
        cases = [
            ("build directory a link to the host's", directory_linked, 0,
             ["root: the build's release is a symbolic link, not a directory: nothing copied"],
             set()),
            ("build directory a relative link", directory_relative_link, 0,
             ["root: the build's release is a symbolic link, not a directory: nothing copied"],
             set()),
            ("build directory a file", directory_a_file, 0,
             ["root: the build's release is not a directory: nothing copied"],
             set()),
            ("no build directory", lambda: shutil.rmtree(self.made), 0,
             ["root: the build made no buildinfo.txt", "root: the build made no package-files.txt"],
             set()),
            ("no build directory, the build failed", lambda: shutil.rmtree(self.made), 2, [],
             set()),
            ("package a link to the host's", file_linked("a.deb", self.host / "a.deb"), 0,
             [f"root: the build's a.deb {not_regular}"], good - {"a.deb"}),
            ("buildinfo a link", file_linked("buildinfo.txt", "/dev/zero"), 0,
             [f"root: the build's buildinfo.txt {not_regular}"], good - {"buildinfo.txt"}),
            ("list a link", file_linked("package-files.txt", self.host / "package-files.txt"), 0,
             [f"root: the build's package-files.txt {not_regular}"], {"buildinfo.txt"}),
            ("package a FIFO", fifo, 0, [f"root: the build's a.deb {not_regular}"],
             good - {"a.deb"}),
            ("package over its limit", sparse("a.deb", 1001), 0,
             ["root: the build's a.deb is larger than 1000 bytes: not copied"], good - {"a.deb"}),
            ("package of 1 TB, sparse", sparse("a.deb", 1 << 40), 0,
             ["root: the build's a.deb is larger than 1000 bytes: not copied"], good - {"a.deb"}),
            ("buildinfo over the log's limit", sparse("buildinfo.txt", 4097), 0,
             ["root: the build's buildinfo.txt is larger than 4096 bytes: not copied"],
             good - {"buildinfo.txt"}),
            ("list over its limit", sparse("package-files.txt", outputs.LIST_SIZE + 1), 0,
             [f"root: the build's package-files.txt is larger than {outputs.LIST_SIZE} bytes: "
              f"not copied"], {"buildinfo.txt"}),
            ("a name that leads out", listing(b"../Downloads/a.deb\na.deb\n"), 0,
             ["root: package-files.txt lists ../Downloads/a.deb, which is no plain file name"],
             good - {"a.deb.sha256"}),
            ("a name with a control character", listing(b"a\x1b[2K.deb\n"), 0,
             ["root: package-files.txt lists a\\x1b[2K.deb, which is no plain file name"],
             {"buildinfo.txt", "package-files.txt"}),
            ("an empty line", listing(b"\na.deb\n"), 0,
             ["root: package-files.txt lists '', which is no plain file name"],
             good - {"a.deb.sha256"}),
            ("more names than the limit", listing(b"a.deb\nb\nc\nd\ne\nf\n"), 0,
             ["root: the build made no b", "root: the build made no c", "root: the build made no d",
              "root: package-files.txt lists more than 4 files"], good - {"a.deb.sha256"}),
            ("a listed file not made", missing, 0, ["root: the build made no a.deb"],
             good - {"a.deb"}),
            ("a listed file not made, the build failed", missing, 1, [], good - {"a.deb"}),
        ]
        for what, make, status, words, copied in cases:
            with self.subTest(what):
                shutil.rmtree(self.build)
                self.made.mkdir(parents=True)
                self.log.write_bytes(b"the build's own words\n")
                make()
                ok, got, said = self.take(status)
                self.assertFalse(ok)
                self.assertEqual(said, words)
                self.assertEqual(set(got), copied)
                self.assertNotIn(b"host's deb", got.values())

    def test_build_directory_unreadable(self):
        """As a plain user's build may leave it (mode 0), which root would read all the same."""
        self.made_good()
        opened = os.open

        def refused(path, flags, *rest, **named):
            if path == "release":
                raise PermissionError(errno.EACCES, os.strerror(errno.EACCES), path)
            return opened(path, flags, *rest, **named)
        with mock.patch.object(outputs.os, "open", side_effect=refused):
            ok, copied, said = self.take()
        self.assertFalse(ok)
        self.assertEqual(copied, {})
        self.assertEqual(said, ["root: the build's release is a directory that cannot be read "
                                "(Permission denied): nothing copied"])

    def test_through_the_descriptor_alone(self):
        """The build directory, once its descriptor is open, swapped for a link to the host's:
        what is taken is what the build made."""
        self.made_good()
        descriptor = os.open(self.build, os.O_RDONLY | os.O_DIRECTORY)
        self.addCleanup(os.close, descriptor)
        self.build.rename(self.root / "moved")
        os.symlink(self.host.parent, self.build)
        ok, copied, said = self.take_from(descriptor)
        self.assertTrue(ok)
        self.assertEqual(copied["a.deb"], b"deb")
        self.assertEqual(said, [])

    def test_out_emptied_and_no_link_followed(self):
        self.made_good(b"a.deb\n")
        elsewhere = self.root / "elsewhere"
        elsewhere.mkdir()
        (elsewhere / "kept").write_bytes(b"x")
        self.out.parent.mkdir()
        os.symlink(elsewhere, self.out)
        ok, _, _ = self.take()
        self.assertTrue(ok)
        self.assertFalse(self.out.is_symlink())
        self.assertEqual(sorted(os.listdir(elsewhere)), ["kept"])
        (self.out / "old.deb").write_bytes(b"an earlier build's")
        _, copied, _ = self.take()
        self.assertEqual(set(copied), {"buildinfo.txt", "package-files.txt", "a.deb"})

    def test_failed_said_of_each_build(self):
        """A build that failed keeps its status in OUT/PRESET/failed; one whose outputs were
        not all copied, 1; one that made them all, no such file."""
        builds = []
        for preset, status, made in (("good", 0, True), ("broken", 2, True),
                                     ("linked", 0, False)):
            directory = self.root / preset
            (directory / preset).mkdir(parents=True)
            if made:
                for name, data in (("buildinfo.txt", b"x"), ("package-files.txt", b"")):
                    (directory / preset / name).write_bytes(data)
            else:
                (directory / preset).rmdir()
                os.symlink(self.host, directory / preset)
            descriptor = os.open(directory, os.O_RDONLY | os.O_DIRECTORY)
            self.addCleanup(os.close, descriptor)
            log = self.root / f"{preset}.log"
            log.write_bytes(b"")
            builds.append((descriptor, preset, str(log), status))
        out = self.root / "outs"
        self.assertFalse(outputs.take_all(str(out), LIMITS, builds))
        self.assertFalse((out / "good" / "failed").exists())
        self.assertEqual((out / "broken" / "failed").read_text(), "2\n")
        self.assertEqual((out / "linked" / "failed").read_text(), "1\n")
        self.assertTrue(outputs.take_all(str(out), LIMITS, builds[:1]))

    def test_log_kept_to_its_limit(self):
        self.log.write_bytes(b"x" * 10_000 + b"\n")
        self.made_good()
        os.truncate(self.made / "a.deb", 2000)
        self.take()
        kept = (self.out / "build.log").read_bytes()
        self.assertEqual(len(kept), LIMITS.log)
        self.assertTrue(kept.endswith(b"root: the build's a.deb is larger than 1000 bytes: not "
                                      b"copied\n"))
        self.assertTrue(self.log.read_bytes().startswith(b"x" * 10_000))


if __name__ == "__main__":
    unittest.main()
