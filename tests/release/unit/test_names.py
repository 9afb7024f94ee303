"""The plain-name rule and how names are shown."""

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


if __name__ == "__main__":
    unittest.main()
