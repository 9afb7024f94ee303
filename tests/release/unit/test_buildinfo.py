"""The buildinfo's grammar, and the list of a clean root's packages made from it."""

import unittest

import support  # noqa: F401  (puts the package on the path)
from circle_release import buildinfo

GOOD = """Source: circle-1.0.0.tar.gz
Maintainer: circle release checks <release-checks@circle.invalid>
Build: release
Suite: bookworm
Architecture: amd64
Tool: cmake 3.25.1-1
Tool: libc6-dev:amd64 2.36-9+deb12u15
Tool: debugedit 1:5.0-5
Tool: (no package) /usr/local/bin/cmake
Build: windows-x86
Suite: bookworm
Architecture: amd64
Tool: cmake 3.25.1-1
Tool: g++-mingw-w64-i686-win32 12.2.0-14+deb12u1+25.2+b1
"""


class Parse(unittest.TestCase):
    def test_good(self):
        info = buildinfo.parse(GOOD)
        self.assertEqual(info.source, "circle-1.0.0.tar.gz")
        self.assertEqual(info.maintainer, "circle release checks <release-checks@circle.invalid>")
        self.assertEqual([build.preset for build in info.builds], ["release", "windows-x86"])
        release = info.builds[0]
        self.assertEqual((release.suite, release.architecture), ("bookworm", "amd64"))
        self.assertEqual(release.tools, [("cmake", "3.25.1-1"),
                                         ("libc6-dev:amd64", "2.36-9+deb12u15"),
                                         ("debugedit", "1:5.0-5")])
        self.assertEqual(release.root, [])

    def test_without_suite_as_older_releases(self):
        info = buildinfo.parse("Maintainer: m\nBuild: release\nTool: cmake 3.25.1-1\n")
        self.assertIsNone(info.builds[0].suite)

    # (contents, words of the refusal)
    BAD = [
        ("Build: release\n", "names no maintainer"),
        ("Maintainer: m\n", "records no build"),
        ("Maintainer: m\nBuild: release -DCMAKE_CXX_FLAGS=-O0\n", "names a build"),
        ("Maintainer: m\nBuild: ../up\n", "names a build"),
        ("Maintainer: m\nBuild: release\nBuild: release\n", "the build release twice"),
        ("Maintainer: m\nTool: cmake 1\nBuild: release\n", "before any Build: line"),
        ("Maintainer: m\nBuild: release\nTool: cmake\n", "no package and version"),
        ("Maintainer: m\nBuild: release\nTool: cmake 1 2\n", "no package and version"),
        ("Maintainer: m\nBuild: release\nRoot: Bad_Name 1\n", "no package and version"),
        ("Maintainer: m\nBuild: release\nSuite: book worm\n", "Suite"),
        ("Maintainer: m\nBuild: release\nTool cmake 1\n", "no 'Key: value' line"),
        ("Maintainer: m\nBuild: release\nEnvironment: CXXFLAGS=-O0\n", "no line a buildinfo"),
        ("Maintainer: m\x1b[2K\nBuild: release\n", "control character"),
    ]

    def test_refused(self):
        for text, words in self.BAD:
            with self.subTest(text=text):
                with self.assertRaises(buildinfo.BuildinfoError) as caught:
                    buildinfo.parse(text)
                self.assertIn(words, str(caught.exception))


class RootList(unittest.TestCase):
    def listing(self, text, needed=()):
        return buildinfo.root_list(buildinfo.parse("Maintainer: m\n" + text), list(needed))

    def test_tools_are_soft_and_needs_unversioned(self):
        got = self.listing("Build: release\nTool: cmake 3\nTool: zip 3.0\n", ["cmake", "make"])
        self.assertEqual(got.lines, ["cmake 3 soft", "make", "zip 3.0 soft"])
        self.assertEqual(got.conflicts, [])

    def test_a_whole_root_is_hard_and_its_tools_left_out(self):
        got = self.listing("Build: release\nTool: cmake 3\nRoot: cmake 3\nRoot: bash 5\n")
        self.assertEqual(got.lines, ["bash 5", "cmake 3"])

    def test_a_qualified_package_is_the_one_needed_unqualified(self):
        got = self.listing("Build: release\nArchitecture: amd64\nRoot: musl-dev:amd64 1.2.3-1\n"
                           "Root: bash 5\n", ["musl-dev", "musl-dev:armhf", "bash"])
        self.assertEqual(got.lines, ["bash 5", "musl-dev:amd64 1.2.3-1", "musl-dev:armhf"])

    # Two builds that record one package at other versions are named, whatever their kinds.
    CONFLICTS = [
        ("Build: a\nTool: dpkg 1.21.22\nBuild: b\nTool: dpkg 1.21.23\n",
         "dpkg 1.21.22 soft",
         "dpkg at other versions: 1.21.22 (a), 1.21.23 (b); the root has 1.21.22"),
        ("Build: a\nTool: dpkg 1.21.22\nBuild: b\nRoot: dpkg 1.21.23\n",
         "dpkg 1.21.23", "1.21.22 (a), 1.21.23 (b); the root has 1.21.23"),
        ("Build: a\nRoot: dpkg 1\nBuild: b\nRoot: dpkg 2\nBuild: c\nRoot: dpkg 2\n",
         "dpkg 1", "1 (a), 2 (b c); the root has 1"),
    ]

    def test_conflicts_named(self):
        for text, line, words in self.CONFLICTS:
            with self.subTest(text=text):
                got = self.listing(text)
                self.assertIn(line, got.lines)
                self.assertEqual(len(got.conflicts), 1)
                self.assertIn(words, got.conflicts[0])

    def test_suites(self):
        self.assertEqual(self.listing("Build: a\nSuite: bookworm\n").suite, "bookworm")
        self.assertIsNone(self.listing("Build: a\n").suite)
        got = self.listing("Build: a\nSuite: bookworm\nBuild: b\nSuite: trixie\n")
        self.assertIsNone(got.suite)
        self.assertEqual(got.suites, ["bookworm", "trixie"])


if __name__ == "__main__":
    unittest.main()
