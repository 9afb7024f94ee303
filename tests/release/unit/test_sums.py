"""The grammar of SHA256SUMS and of the .sha256 files."""

import unittest

import support  # noqa: F401  (puts the package on the path)
from circle_release import sums

A = "a" * 64
B = "b" * 64


class Parse(unittest.TestCase):
    GOOD = [
        (f"{A}  circle_1.0_amd64.deb\n", [("circle_1.0_amd64.deb", A)]),
        (f"{A}  x.rpm\n{B}  y.zip\n", [("x.rpm", A), ("y.zip", B)]),
    ]
    # (contents, words of the refusal)
    BAD = [
        (f"{A}  x.rpm\n" * (sums.LIMIT // 72 + 1), f"it is more than {sums.LIMIT} bytes"),
        (f"{A}  x.rpm\r\n", "CR LF"),
        ("", "lists nothing"),
        (f"{A}  x.rpm", "no line end"),
        (f"{A} x.rpm\n", "line 1 is not a checksum"),
        (f"{A}  *x.rpm\n", "line 1 is not a checksum"),
        (f"{A.upper()}  x.rpm\n", "line 1 is not a checksum"),
        (f"{A[:63]}  x.rpm\n", "line 1 is not a checksum"),
        (f"{A}  x.rpm\n\n", "line 2 is not a checksum"),
        (f"{A}  .notes\n", "line 1 is not a checksum"),
        (f"{A}  ..name\n", "line 1 is not a checksum"),
        (f"{A}  dir/x.rpm\n", "line 1 is not a checksum"),
        (f"{A}  x.rpm \n", "line 1 is not a checksum"),
        (f"{A}  \x1b[2Kx.rpm\n", "line 1 is not a checksum"),
        # The same name twice, the wrong sum first or last, or the same sum: refused all the same.
        (f"{B}  x.rpm\n{A}  x.rpm\n", "it lists x.rpm twice"),
        (f"{A}  x.rpm\n{B}  x.rpm\n", "it lists x.rpm twice"),
        (f"{A}  x.rpm\n{A}  x.rpm\n", "it lists x.rpm twice"),
    ]

    def test_good(self):
        for data, want in self.GOOD:
            with self.subTest(data=data):
                self.assertEqual(sums.parse(data.encode()), want)

    def test_refused(self):
        for data, words in self.BAD:
            with self.subTest(data=data):
                with self.assertRaises(sums.SumsError) as caught:
                    sums.parse(data.encode())
                self.assertIn(words, str(caught.exception))

    def test_words_show_no_control_character(self):
        with self.assertRaises(sums.SumsError) as caught:
            sums.parse(f"{A}  \x1b]0;x\x07\n".encode())
        self.assertNotIn("\x1b", str(caught.exception))
        self.assertIn("\\x1b", str(caught.exception))


class Side(unittest.TestCase):
    CASES = [
        (f"{A}  x.rpm\n", True),
        (f"{A}  x.rpm", True),
        (f"{A}  y.rpm\n", False),
        (f"{B}  x.rpm\n", False),
        (f"{A}  x.rpm\n\n", False),
        (f"{A} *x.rpm\n", False),
        ("", False),
    ]

    def test_table(self):
        for data, want in self.CASES:
            with self.subTest(data=data):
                self.assertEqual(sums.side_matches(data.encode(), "x.rpm", A), want)


if __name__ == "__main__":
    unittest.main()
