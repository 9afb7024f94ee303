"""The buildinfo's grammar, and the list of a clean root's packages made from it."""

import contextlib
import io
import pathlib
import tempfile
import unittest

import support  # noqa: F401  (puts the package on the path)
from circle_release import buildinfo, rebuild

SHA = "a" * 64
# A release as dist.cmake writes one: its paragraph, then each build's, deb-buildinfo(5)'s way.
GOOD = f"""Format: 1.0
Source: circle
Version: 1.0.0
Maintainer: circle release checks <release-checks@circle.invalid>
Installed-Build-Depends:
 bash (= 5.2.15-2+b7),
 musl-dev:amd64 (= 1.2.3-1)
Root-Architectures: amd64 armhf
Root-Variant: apt
Root-Sources:
 deb http://deb.invalid/debian bookworm main

Build: release
Architecture: amd64
Build-Architecture: amd64
Suite: bookworm
Source-Path: /src/circle-1.0.0
Build-Path: /build/release
Environment:
 LC_ALL="C"
Tools:
 cmake (= 3.25.1-1),
 libc6-dev:amd64 (= 2.36-9+deb12u15),
 debugedit (= 1:5.0-5)
Unpackaged-Tools:
 /usr/local/bin/cmake
Build-Commands:
 cmake -S /src/circle-1.0.0 -B /build/release -DBUILD_TESTING=OFF -DCIRCLE_MAINTAINER=a\\ b
 cpack -D CPACK_CMAKE_GENERATOR=Ninja -G DEB
Checksums-Sha256:
 {SHA} 1234 circle_1.0.0_amd64.deb
 {"b" * 64} 99 circle-1.0.0-Linux-x86_64.tar.gz

Build: windows-x86
Build-Architecture: amd64
Suite: bookworm
Tools: cmake (= 3.25.1-1), g++-mingw-w64-i686-win32 (= 12.2.0-14+deb12u1+25.2+b1)
Installed-Build-Depends: bash (= 5.2.15-2+b7)
Checksums-Sha256:
 {SHA} 5 circle-1.0.0-win32.zip
"""

RELEASE = "Format: 1.0\nMaintainer: m\n\n"


class Parse(unittest.TestCase):
    def test_good(self):
        info = buildinfo.parse(GOOD)
        self.assertEqual(info.source, "circle-1.0.0.tar.gz")
        self.assertEqual(info.maintainer, "circle release checks <release-checks@circle.invalid>")
        self.assertEqual([build.preset for build in info.builds], ["release", "windows-x86"])
        release, windows = info.builds
        self.assertEqual((release.suite, release.architecture), ("bookworm", "amd64"))
        self.assertEqual(release.tools, [("cmake", "3.25.1-1"),
                                         ("libc6-dev:amd64", "2.36-9+deb12u15"),
                                         ("debugedit", "1:5.0-5")])
        # The release's root is each build's that records none of its own.
        self.assertEqual(release.root, [("bash", "5.2.15-2+b7"), ("musl-dev:amd64", "1.2.3-1")])
        self.assertEqual(windows.root, [("bash", "5.2.15-2+b7")])
        self.assertEqual(release.commands[1], "cpack -D CPACK_CMAKE_GENERATOR=Ninja -G DEB")
        self.assertTrue(release.commands[0].endswith("-DCIRCLE_MAINTAINER=a\\ b"))
        self.assertEqual(release.checksums, {"circle_1.0.0_amd64.deb": (SHA, 1234),
                                             "circle-1.0.0-Linux-x86_64.tar.gz": ("b" * 64, 99)})
        self.assertEqual(windows.tools[1],
                         ("g++-mingw-w64-i686-win32", "12.2.0-14+deb12u1+25.2+b1"))

    def test_deb822_reads_names_in_any_case_and_values_trimmed(self):
        info = buildinfo.parse("format:   1.0  \nMAINTAINER: m \n\nBuild: a\nsuite:\tbookworm\n")
        self.assertEqual((info.maintainer, info.builds[0].suite), ("m", "bookworm"))

    # (contents, words of the refusal)
    BAD = [
        ("Format: 1.0\n\nBuild: release\n", "names no maintainer"),
        ("", "names no maintainer"),
        (RELEASE, "records no build"),
        ("Maintainer: m\n\nBuild: release\n", "of no format this verify reads"),
        ("Format: 2.0\nMaintainer: m\n\nBuild: release\n", "of no format this verify reads"),
        # The former form, a build's fields and each tool on lines of their own.
        ("Source: circle-1.0.0.tar.gz\nMaintainer: m\nBuild: release\nTool: cmake 1\n",
         "it records a build in the release's paragraph"),
        (RELEASE + "Build: release -DCMAKE_CXX_FLAGS=-O0\n", "names a build"),
        (RELEASE + "Build: ../up\n", "names a build"),
        (RELEASE + "Build: release\n\nBuild: release\n", "the build release twice"),
        (RELEASE + "Suite: bookworm\nBuild: release\n", "begins with Suite, not Build"),
        (RELEASE + "Build: release\nTools: cmake\n", "no package and version: cmake"),
        (RELEASE + "Build: release\nTools: cmake 1\n", "no package and version: cmake 1"),
        (RELEASE + "Build: release\nTools: cmake (= 1),\n", "no package and version: "),
        (RELEASE + "Build: a\nInstalled-Build-Depends: Bad_Name (= 1)\n", "no package and version"),
        (RELEASE + "Build: release\nSuite: book worm\n", "Suite"),
        (RELEASE + "Build: release\nTools cmake (= 1)\n", "line 5 is no 'Field: value' line"),
        (RELEASE + "Build: release\n-Tools: cmake (= 1)\n", "line 5 is no 'Field: value' line"),
        (RELEASE + " Build: release\n", "line 4 continues no field"),
        (RELEASE + "Build: release\n \t\nSuite: bookworm\n", "line 5 holds only white space"),
        (RELEASE + "Build: release\nCompiler: g++\n", "Compiler is no field of the build release"),
        ("Format: 1.0\nMaintainer: m\nTools: cmake (= 1)\n\nBuild: a\n",
         "Tools is no field of the release's paragraph"),
        ("Format: 1.0\nMaintainer: m\x1b[2K\n\nBuild: release\n", "control character"),
        # A field named twice, in any case, is refused, as debrebuild refuses it.
        (RELEASE + "Build: a\nTools: cmake (= 1)\nTools: zip (= 3)\n",
         "line 6 names the field Tools again"),
        (RELEASE + "Build: a\nSuite: bookworm\nsuite: trixie\n", "names the field suite again"),
        ("Format: 1.0\nMaintainer: m\nMaintainer: n\n\nBuild: a\n", "field Maintainer again"),
        (RELEASE + "Build: a\nChecksums-Sha256:\n " + SHA + " 1 ../up\n",
         "line 6 is no 'SHA256 SIZE NAME' line"),
        (RELEASE + "Build: a\nChecksums-Sha256:\n " + SHA[1:] + " 1 a.deb\n",
         "no 'SHA256 SIZE NAME' line"),
        (RELEASE + "Build: a\nChecksums-Sha256: " + SHA + " 1 a.deb\n", "begin on the next line"),
        (RELEASE + "Build: a\nChecksums-Sha256:\n " + SHA + " 1 a.deb\n " + SHA + " 2 a.deb\n",
         "line 7 gives a.deb again"),
        (RELEASE + "Build: a\nBuild-Commands:\n cmake\x07\n", "line 6 holds a control character"),
        (RELEASE + "Build: a\nRoot-Architectures: amd64,armhf\n", "Root-Architectures"),
        (RELEASE + "Build: a\nRoot-Variant: apt minbase\n", "Root-Variant 'apt minbase'"),
        (RELEASE + "Build: a\nInstalled-Build-Depends: bash (= 5)\n"
         "Root-Snapshot: 2027-01-05T01:02:03Z\n", "Root-Snapshot '2027-"),
        # A build's own root record, of no root of its own, which the release's would stand for.
        (RELEASE + "Build: a\nRoot-Snapshot: 20270105T010203Z\n",
         "the build a records its root's .debs or time, but not its packages"),
        # A root's .deb is named as apt names one: no path, and the epoch's colon as %3a.
        ("Format: 1.0\nMaintainer: m\nRoot-Checksums-Sha256:\n " + SHA + " 1 ../bash_5_amd64.deb"
         "\n\nBuild: a\n", "line 4 is no 'SHA256 SIZE NAME' line"),
        ("Format: 1.0\nMaintainer: m\nRoot-Checksums-Sha256:\n " + SHA + " 1 dpkg_1:1.21_amd64.deb"
         "\n\nBuild: a\n", "line 4 is no 'SHA256 SIZE NAME' line"),
        ("Format: 1.0\nMaintainer: m\nRoot-Checksums-Sha256:\n " + SHA + " 1 circle-1.0.0.tar.gz"
         "\n\nBuild: a\n", "line 4 is no 'SHA256 SIZE NAME' line"),
        # A character python3-debian ends a line at (a text file's CR, or what str.splitlines
        # splits at) within a field this verify keeps whole: a field hidden from it.
        (RELEASE + "Build: a\nEnvironment: x\rChecksums-Sha256:\r " + SHA + " 1 a.deb\n",
         "line 5 holds a control character or a line separator"),
        (RELEASE + "Build: a\nEnvironment: x\x85Suite: trixie\n", "line 5 holds a control"),
        (RELEASE + "Build: a\nEnvironment: x\u2028Suite: trixie\n", "line 5 holds a control"),
        (RELEASE + "Build: a\nEnvironment:\n x\x0cSuite: trixie\n", "line 6 holds a control"),
        ("Format: 1.0\r\nMaintainer: m\n\nBuild: a\n", "line 1 holds a control character"),
        (RELEASE + "Build: a\nUnpackaged-Tools: /x\x00\n", "line 5 holds a control character"),
        # White space but space and tab, which python3-debian drops around a value and
        # Dpkg::Control keeps: a value read as this verify's own.
        ("Format: 1.0\nMaintainer: m\u00a0\n\nBuild: a\n", "line 2 begins or ends with white"),
        (RELEASE + "Build: a\nBuild-Commands:\n \u2003cmake\n", "line 6 begins or ends with"),
        (RELEASE + "Build: a\nTools: cmake\u3000(= 1)\n", "no package and version: cmake"),
        (RELEASE + "Build: a\nChecksums-Sha256:\n " + SHA + " 1 a.deb\u00a0\n",
         "line 6 begins or ends with white space"),
        # Each build is a sandbox root.sh starts at once, and windows-* is any name.
        (RELEASE + "".join(f"Build: windows-{n}\n\n" for n in range(buildinfo.MAX_BUILDS + 1)),
         f"it records more than {buildinfo.MAX_BUILDS} builds, more than a release has"),
    ]

    def test_refused(self):
        for text, words in self.BAD:
            with self.subTest(text=text):
                with self.assertRaises(buildinfo.BuildinfoError) as caught:
                    buildinfo.parse(text)
                self.assertIn(words, str(caught.exception))


class RootList(unittest.TestCase):
    def listing(self, text, needed=()):
        return buildinfo.root_list(buildinfo.parse(RELEASE + text), list(needed))

    def test_tools_are_soft_and_needs_unversioned(self):
        got = self.listing("Build: release\nTools: cmake (= 3), zip (= 3.0)\n", ["cmake", "make"])
        self.assertEqual(got.lines, ["cmake 3 soft", "make", "zip 3.0 soft"])
        self.assertEqual(got.conflicts, [])

    def test_a_whole_root_is_hard_and_its_tools_left_out(self):
        got = self.listing("Build: release\nTools: cmake (= 3)\n"
                           "Installed-Build-Depends: cmake (= 3), bash (= 5)\n")
        self.assertEqual(got.lines, ["bash 5", "cmake 3"])

    def test_the_release_root_is_every_builds(self):
        got = buildinfo.root_list(buildinfo.parse(
            "Format: 1.0\nMaintainer: m\nInstalled-Build-Depends: bash (= 5)\n\n"
            "Build: a\nTools: cmake (= 3)\n\nBuild: b\nTools: zip (= 3.0)\n"), [])
        self.assertEqual(got.lines, ["bash 5"])

    def test_a_qualified_package_is_the_one_needed_unqualified(self):
        got = self.listing("Build: release\nBuild-Architecture: amd64\n"
                           "Installed-Build-Depends:\n musl-dev:amd64 (= 1.2.3-1),\n bash (= 5)\n",
                           ["musl-dev", "musl-dev:armhf", "bash"])
        self.assertEqual(got.lines, ["bash 5", "musl-dev:amd64 1.2.3-1", "musl-dev:armhf"])

    # Two builds that record one package at other versions are named, whatever their kinds.
    CONFLICTS = [
        ("Build: a\nTools: dpkg (= 1.21.22)\n\nBuild: b\nTools: dpkg (= 1.21.23)\n",
         "dpkg 1.21.22 soft",
         "dpkg at other versions: 1.21.22 (a), 1.21.23 (b); the root has 1.21.22"),
        ("Build: a\nTools: dpkg (= 1.21.22)\n\n"
         "Build: b\nInstalled-Build-Depends: dpkg (= 1.21.23)\n",
         "dpkg 1.21.23", "1.21.22 (a), 1.21.23 (b); the root has 1.21.23"),
        ("Build: a\nInstalled-Build-Depends: dpkg (= 1)\n\n"
         "Build: b\nInstalled-Build-Depends: dpkg (= 2)\n\n"
         "Build: c\nInstalled-Build-Depends: dpkg (= 2)\n",
         "dpkg 1", "1 (a), 2 (b c); the root has 1"),
    ]

    def test_conflicts_named(self):
        for text, line, words in self.CONFLICTS:
            with self.subTest(text=text):
                got = self.listing(text)
                self.assertIn(line, got.lines)
                self.assertEqual(len(got.conflicts), 1)
                self.assertIn(words, got.conflicts[0])

    def test_the_roots_debs_and_time(self):
        root = ("Installed-Build-Depends: bash (= 5), debugedit (= 1:5.0-5)\n"
                "Root-Checksums-Sha256:\n " + SHA + " 7 bash_5_amd64.deb\n "
                + "b" * 64 + " 8 debugedit_1%3a5.0-5_amd64.deb\n")
        got = self.listing(f"Build: a\n{root}Root-Snapshot: 20270105T010203Z\n\n"
                           f"Build: b\n{root}Root-Snapshot: 20270104T000000Z\n")
        self.assertEqual(got.debs, [f"{SHA} 7 bash_5_amd64.deb",
                                    "b" * 64 + " 8 debugedit_1%3a5.0-5_amd64.deb"])
        # The root a release's builds ran in is the latest one.
        self.assertEqual(got.snapshot, "20270105T010203Z")
        # A build whose root's .debs are not recorded: none can be checked, none are given, and
        # that is said.
        got = self.listing(f"Build: a\n{root}\nBuild: b\nInstalled-Build-Depends: bash (= 5)\n")
        self.assertEqual((got.debs, got.snapshot), ([], None))
        self.assertIn("the builds b record no .debs of their root: none of the root's .debs is "
                      "checked", got.conflicts)
        # Two builds that record one .deb with other checksums are named.
        other = root.replace(" 7 bash", " 9 bash")
        got = self.listing(f"Build: a\n{root}\nBuild: b\n{other}")
        self.assertIn("the builds record bash_5_amd64.deb with other checksums; the root has "
                      "the first", got.conflicts)

    def test_suites(self):
        self.assertEqual(self.listing("Build: a\nSuite: bookworm\n").suite, "bookworm")
        self.assertIsNone(self.listing("Build: a\n").suite)
        got = self.listing("Build: a\nSuite: bookworm\n\nBuild: b\nSuite: trixie\n")
        self.assertIsNone(got.suite)
        self.assertEqual(got.suites, ["bookworm", "trixie"])


class CleanRootCount(unittest.TestCase):
    """The count verify prints is of the root's distinct packages."""

    class Work:
        def __init__(self, path):
            self.path, self.build_env, self.listed = path, {}, None

        def run(self, command, env=None):  # pylint: disable=unused-argument
            if command[1] == "needs":
                return 0, b"bash\nmusl-dev\nmusl-dev:armhf\n", b""
            self.listed = pathlib.Path(command[2]).read_text()
            self.made = command[3:]
            return 0, b"/cache/root\n", b""

    def test_count_is_of_distinct_packages(self):
        info = buildinfo.parse(RELEASE + "Build: release\nBuild-Architecture: amd64\n"
                               "Installed-Build-Depends: bash (= 5), musl-dev:amd64 (= 1.2.3-1)\n")
        with tempfile.TemporaryDirectory() as scratch:
            work = self.Work(pathlib.Path(scratch))
            said = io.StringIO()
            with contextlib.redirect_stderr(said):
                got = rebuild.clean_root(info, ["release"], work)
        # bash, musl-dev:amd64 (the musl-dev root.sh needs) and musl-dev:armhf.
        self.assertEqual(got, ("/cache/root", ""))
        self.assertIn("rebuilding in a clean root of 3 packages", said.getvalue())
        self.assertEqual(len(work.listed.splitlines()), 3)
        # No .debs recorded: root.sh is given none to check.
        self.assertEqual(work.made, [""])

    def test_the_recorded_debs_are_given_to_check(self):
        info = buildinfo.parse(RELEASE + "Build: release\nSuite: bookworm\n"
                               "Installed-Build-Depends: bash (= 5)\n"
                               "Root-Snapshot: 20270105T010203Z\n"
                               "Root-Checksums-Sha256:\n " + SHA + " 7 bash_5_amd64.deb\n")
        with tempfile.TemporaryDirectory() as scratch:
            work = self.Work(pathlib.Path(scratch))
            with contextlib.redirect_stderr(io.StringIO()):
                rebuild.clean_root(info, ["release"], work)
            suite, debs, snapshot = work.made
            self.assertEqual((suite, snapshot), ("bookworm", "20270105T010203Z"))
            self.assertEqual(pathlib.Path(debs).read_text(), f"{SHA} 7 bash_5_amd64.deb\n")


if __name__ == "__main__":
    unittest.main()
