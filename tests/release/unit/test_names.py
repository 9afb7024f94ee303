"""The plain-name rule, how names are shown, and how a long path is shortened in a line."""

import unittest

import support  # noqa: F401  (puts the package on the path)
from circle_release import names


class PlainNames(unittest.TestCase):
    CASES = [
        ("circle_1.0_amd64.deb", True),
        ("circle-1.0-Linux-x86_64.tar.gz", True),
        ("SHA256SUMS", True),
        ("circle-1.0.buildinfo.sha256", True),
        ("a+b~c", True),
        ("_x", True),
        (".notes", False),
        ("..name", False),
        ("..", False),
        ("-rf", False),
        ("", False),
        ("dir/file", False),
        ("with space", False),
        ("tab\there", False),
        ("line\n", False),
        ("ends-in-cr\r", False),
        ("\x1b[2Kcircle.deb", False),
        ("caf\u00e9.deb", False),
        ("x" * 255, True),
        ("x" * 256, False),
    ]

    def test_table(self):
        for name, plain in self.CASES:
            with self.subTest(name=name):
                self.assertEqual(names.is_plain(name), plain)
                self.assertEqual(names.is_plain(name.encode("utf-8")), plain)

    def test_bytes_that_are_no_utf8(self):
        self.assertFalse(names.is_plain(b"circle\xff.deb"))

    def test_first_not_plain(self):
        self.assertIsNone(names.first_not_plain(["a", "b.deb"]))
        self.assertEqual(names.first_not_plain(["a", "..b", ".c"]), "..b")


class Shown(unittest.TestCase):
    CASES = [
        ("circle_1.0_amd64.deb", "circle_1.0_amd64.deb"),
        ("with space", "with space"),
        ("\x1b[2K\rcircle.deb", "\\x1b[2K\\x0dcircle.deb"),
        ("line\nbreak", "line\\x0abreak"),
        ("tab\t", "tab\\x09"),
        ("del\x7f", "del\\x7f"),
        ("c1\x9b31m", "c1\\x9b31m"),
        ("back\\slash", "back\\\\slash"),
        ("caf\u00e9", "caf\u00e9"),
        ("bidi\u202ertl", "bidi\\u202ertl"),
        ("zero\u200bwidth", "zero\\u200bwidth"),
        (b"raw\xffbyte", "raw\\xffbyte"),
        (b"\x1b]0;title\x07", "\\x1b]0;title\\x07"),
    ]

    def test_table(self):
        for name, want in self.CASES:
            with self.subTest(name=name):
                self.assertEqual(names.shown(name), want)

    def test_no_control_character_is_left(self):
        every = "".join(chr(code) for code in range(0x2000))
        for char in names.shown(every):
            self.assertTrue(char.isprintable(), repr(char))


class Fitted(unittest.TestCase):
    # A release directory under a build tree of 200 characters with a space in it, as the signing
    # checks' read-only-release case meets it, and the line sign.sh says of it.
    LONG = ("/tmp/a checkout with a space/" + "".join(f"deeper-directory-{n:02d}/"
                                                     for n in range(1, 9))
            + "circle/build/release-checks/tests/release/work/sign/read-only-release/dist")
    REASON = "to sign copies in (is it read-only?): Read-only file system"
    PATHS = [
        ("/a/bb/cc/dd/ee/f", 16, "/a/bb/cc/dd/ee/f"),
        ("/a/bb/cc/dd/ee/f", 15, "/a/.../dd/ee/f"),
        ("/a/bb/cc/dd/ee/f", 13, "/a/.../ee/f"),
        ("/a/bb/cc/dd/ee/f", 3, "/a/.../f"),
        ("a/bb/cc/dd/e", 11, "a/.../dd/e"),
        ("/short/x", 3, "/short/x"),
        ("/" + "x" * 300, 20, "/" + "x" * 300),
    ]

    def test_paths(self):
        for path, most, want in self.PATHS:
            with self.subTest(path=path, most=most):
                self.assertEqual(names.shortened_path(path, most), want)

    def test_a_long_path_keeps_the_reason(self):
        line = f"cannot make a directory in {self.LONG}, {self.REASON}"
        got = names.fitted(line, 200, [self.LONG])
        self.assertLessEqual(len(got), 200)
        self.assertTrue(got.startswith("cannot make a directory in /tmp/.../"), got)
        self.assertTrue(got.endswith("/read-only-release/dist, " + self.REASON), got)

    def test_each_time_a_path_is_named(self):
        line = f"{self.LONG} and {self.LONG}: {self.REASON}"
        got = names.fitted(line, 200, [self.LONG])
        self.assertLessEqual(len(got), 200)
        self.assertEqual(got.count("/tmp/.../"), 2, got)
        self.assertTrue(got.endswith("/dist: " + self.REASON), got)

    def test_words_too_long_lose_their_end(self):
        self.assertEqual(names.fitted("x" * 201, 200), "x" * 200 + "...")
        stack = f"{self.LONG}: " + "error:0A000086:SSL routines " * 20
        got = names.fitted(stack, 200, [self.LONG])
        self.assertTrue(got.startswith("/tmp/.../"), got)
        self.assertTrue(got.endswith("..."), got)

    def test_a_line_that_fits_is_as_it_was(self):
        line = f"{self.LONG[:150]}: {self.REASON[:40]}"
        self.assertEqual(names.fitted(line, 200, [self.LONG[:150]]), line)


if __name__ == "__main__":
    unittest.main()
