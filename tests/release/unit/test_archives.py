"""What differs between two .zip or two tar archives, entry by entry."""

import io
import stat
import tarfile
import tempfile
import unittest
import zipfile

import support
import test_exezip
from circle_release import archives

WHEN = (2024, 1, 2, 3, 4, 6)


def zip_of(entries, comment=b""):
    """A .zip of ENTRIES, (name, data, mode, time[, kind]) each, as bytes."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as opened:
        for name, data, mode, when, *kind in entries:
            info = zipfile.ZipInfo(name, when)
            info.external_attr = ((kind[0] if kind else stat.S_IFREG) | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            opened.writestr(info, data)
        opened.comment = comment
    return out.getvalue()


BASE = [("c/LICENSE", b"MIT\n", 0o644, WHEN), ("c/bin/circle.exe", b"MZ", 0o755, WHEN)]


class ZipDifferences(unittest.TestCase):
    def differences(self, published, rebuilt):
        with tempfile.TemporaryDirectory() as scratch:
            a, b = f"{scratch}/a.zip", f"{scratch}/b.zip"
            with open(a, "wb") as out:
                out.write(published)
            with open(b, "wb") as out:
                out.write(rebuilt)
            return archives.zip_differences(a, b)

    # (published entries, archive comment, the words that must be among the differences)
    CASES = [
        (BASE, b"", []),
        (BASE + [("c/NOTES", b"x", 0o644, WHEN)], b"", ["added: c/NOTES"]),
        (BASE[:1], b"", ["missing: c/bin/circle.exe"]),
        (BASE[::-1], b"", ["its entries are in another order"]),
        ([BASE[0], ("c/bin/circle.exe", b"MZ", 0o4777, WHEN)], b"",
         ["c/bin/circle.exe: its mode is 4777, rebuilt 755"]),
        ([BASE[0], ("c/bin/circle.exe", b"MZ", 0o755, (1999, 1, 1, 0, 0, 0))], b"",
         ["c/bin/circle.exe: its time is 1999-01-01 00:00:00, rebuilt 2024-01-02 03:04:06"]),
        ([BASE[0], ("c/bin/circle.exe", b"MZ!", 0o755, WHEN)], b"",
         ["c/bin/circle.exe: its size is 3, rebuilt 2", "c/bin/circle.exe: changed"]),
        ([("c/LICENSE", b"/etc/passwd", 0o777, WHEN, stat.S_IFLNK), BASE[1]], b"",
         ["c/LICENSE: its type is a symbolic link, rebuilt a file"]),
        (BASE, b"a comment", ["its archive comment 'a comment' is not the rebuilt one's"]),
        ([("c/\x1b[2Kx", b"x", 0o644, WHEN)] + BASE, b"", ["added: c/\\x1b[2Kx"]),
    ]

    def test_table(self):
        rebuilt = zip_of(BASE)
        for entries, comment, words in self.CASES:
            with self.subTest(entries=entries, comment=comment):
                got = self.differences(zip_of(entries, comment), rebuilt)
                if not words:
                    self.assertEqual(got, [])
                for word in words:
                    self.assertIn(word, got)

    def test_unpacked_within_a_limit_in_all(self):
        # Each entry within its own limit, but the two .zip files more in all than the
        # comparison unpacks (deflate packs zeros a thousand to one): no content is unpacked.
        count = archives.UNPACK_LIMIT // archives.ENTRY_LIMIT // 2 + 1
        large = BASE + [(f"c/{n}", bytes(archives.ENTRY_LIMIT), 0o644, WHEN)
                        for n in range(count)]
        got = self.differences(zip_of(large), zip_of(large))
        self.assertEqual(got, [f"its entries and the rebuilt ones unpack to more than "
                               f"{archives.UNPACK_LIMIT // 1048576} MiB in all, more than a "
                               f"release's .zip: their contents were not compared"])

    def test_not_a_zip(self):
        got = self.differences(b"junk", zip_of(BASE))
        self.assertEqual(len(got), 1)
        self.assertIn("not a .zip that can be read", got[0])

    def test_unreadable_entries(self):
        # An entry zipfile cannot read as it is: its name and what is wrong, no exception.
        published = zip_of(BASE)
        exe = "c/bin/circle.exe"
        with zipfile.ZipFile(io.BytesIO(published)) as opened:
            crc = opened.getinfo(exe).CRC
        table = [
            ("encrypted", {6: ("<H", 1)}, rf"^{exe} is encrypted$"),
            ("bad CRC", {14: ("<I", crc ^ 1)}, rf"^{exe} is damaged: Bad CRC-32"),
            ("method 9", {8: ("<H", 9)}, rf"^{exe} is compressed by method 9"),
        ]
        for case, changes, words in table:
            with self.subTest(case):
                (got,) = self.differences(test_exezip.patched(published, exe, changes),
                                          zip_of(BASE))
                self.assertRegex(got, words)

    def test_many_entries_added_are_cut(self):
        many = BASE + [(f"c/{n}", b"x", 0o644, WHEN) for n in range(20)]
        (got,) = self.differences(zip_of(many), zip_of(BASE))
        self.assertEqual(got, "added: " + ", ".join(f"c/{n}" for n in range(archives.SHOWN))
                         + f" and {20 - archives.SHOWN} more")

    def test_many_differences_are_cut(self):
        many = BASE + [(f"c/{n}", b"x", 0o644, WHEN) for n in range(20)]
        got = self.differences(zip_of([(n, d + b"!", m, w) for n, d, m, w in many]),
                               zip_of(many))
        self.assertEqual(len(got), archives.SHOWN + 1)
        self.assertTrue(got[-1].endswith("more"))


def tar_of(entries, gzip=False):
    """A tar of ENTRIES, (name, data or None for a directory, mode[, link]) each."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz" if gzip else "w",
                      format=tarfile.PAX_FORMAT) as opened:
        for name, data, mode, *link in entries:
            info = tarfile.TarInfo(name)
            info.mode, info.mtime = mode, 1_700_000_000
            if link:
                info.type, info.linkname = tarfile.SYMTYPE, link[0]
                opened.addfile(info)
            elif data is None:
                info.type = tarfile.DIRTYPE
                opened.addfile(info)
            else:
                info.size = len(data)
                opened.addfile(info, io.BytesIO(data))
    return out.getvalue()


def extended(kind, body):
    """A tar header of KIND (a pax header, a GNU long name) that holds BODY, padded."""
    info = tarfile.TarInfo("././@PaxHeader")
    info.type, info.size = kind, len(body)
    return info.tobuf(format=tarfile.USTAR_FORMAT) + body + b"\0" * (-len(body) % 512)


TREE = [("circle-1.0/", None, 0o775), ("circle-1.0/CMakeLists.txt", b"project(circle)\n", 0o664),
        ("circle-1.0/src/main.cpp", b"int main() {}\n", 0o664)]


# A source release compared, by a child whose memory is measured, with an empty tar: its words.
TAR_SETUP = "import io\nfrom circle_release import archives"
TAR_READ = """with open(sys.argv[1], "rb") as published:
    said = archives.tar_differences(published, io.BytesIO(b"\\0" * 1024))
"""


class TarDifferences(unittest.TestCase):
    # (published entries, the words that must be among the differences)
    CASES = [
        (TREE, []),
        (TREE + [("circle-1.0/NOTES", b"notes\n", 0o664)], ["circle-1.0/NOTES added"]),
        (TREE[:2], ["circle-1.0/src/main.cpp missing"]),
        ([TREE[0], TREE[1], ("circle-1.0/src/main.cpp", b"#error\n", 0o664)],
         ["circle-1.0/src/main.cpp: changed"]),
        ([TREE[0], ("circle-1.0/CMakeLists.txt", b"project(circle)\n", 0o775), TREE[2]],
         ["circle-1.0/CMakeLists.txt: its mode is 775, in the tag 664"]),
        ([TREE[0], ("circle-1.0/CMakeLists.txt", None, 0o664, "/etc/passwd"), TREE[2]],
         ["circle-1.0/CMakeLists.txt: its type is a symbolic link, in the tag a file"]),
        ([TREE[0], TREE[2], TREE[1]], ["its entries are in another order"]),
    ]

    def test_table(self):
        reference = tar_of(TREE)
        for entries, words in self.CASES:
            with self.subTest(entries=entries):
                got = archives.tar_differences(io.BytesIO(tar_of(entries)), io.BytesIO(reference))
                if not words:
                    self.assertEqual(got, [])
                for word in words:
                    self.assertIn(word, got)

    def test_compressed_within(self):
        # A source release is decompressed once, within its limit: a tar compressed inside it
        # again, which would unpack without one, is no tar.
        (got,) = archives.tar_differences(io.BytesIO(tar_of(TREE, gzip=True)),
                                          io.BytesIO(tar_of(TREE)))
        self.assertIn("not a tar archive that can be read", got)

    def test_members_counted_as_read(self):
        many = [("circle-1.0/", None, 0o775)] + [
            (f"circle-1.0/{n}", b"", 0o664) for n in range(archives.MAX_MEMBERS)]
        got = archives.tar_differences(io.BytesIO(tar_of(many)), io.BytesIO(tar_of(TREE)))
        self.assertEqual(got, [f"it holds more than {archives.MAX_MEMBERS} entries, more than "
                               f"a source release can"])

    def test_extended_headers_within(self):
        # tarfile reads a pax header or a GNU long name whole, and a pax header's records into a
        # dict of many times its size: one larger than a source release holds is read no further.
        for kind in (tarfile.XHDTYPE, tarfile.XGLTYPE, tarfile.GNUTYPE_LONGNAME):
            with self.subTest(kind=kind):
                body = b"".join(b"13 k%07d=\n" % n for n in range(archives.HEADER_LIMIT // 13 + 1))
                got = archives.tar_differences(io.BytesIO(extended(kind, body) + tar_of(TREE)),
                                               io.BytesIO(tar_of(TREE)))
                self.assertEqual(got, [f"it holds an extended header of more than "
                                       f"{archives.HEADER_LIMIT} bytes, more than a source "
                                       f"release's"])

    def test_pax_flood_held(self):
        # A pax header of a source release's whole limit, of records each a few bytes, read by a
        # child whose peak stays far below what tarfile would make of them.
        from circle_release import source  # pylint: disable=import-outside-toplevel
        body = b"".join(b"13 k%07d=\n" % n for n in range(source.SOURCE_LIMIT // 2 // 13))
        with tempfile.TemporaryDirectory() as work:
            path = f"{work}/flood.tar"
            with open(path, "wb") as out:
                out.write(extended(tarfile.XHDTYPE, body) + tar_of(TREE))
            said, peak = support.peak_of(TAR_SETUP, TAR_READ + "said = len(said)", path)
        self.assertEqual((said, peak < 64 * 1024), ("1", True), f"{peak} KiB")

    def test_long_names_held(self):
        # Members of names as long as a pax header may give, each added: their words, read by a
        # child, keep a short part of each name, not the whole shown with its escapes.
        with tempfile.TemporaryDirectory() as work:
            path = f"{work}/long-names.tar"
            with open(path, "wb") as out, tarfile.open(fileobj=out, mode="w",
                                                       format=tarfile.PAX_FORMAT) as opened:
                for n in range(480):
                    info = tarfile.TarInfo(f"{n:05d}" + "\x01" * (archives.HEADER_LIMIT - 200))
                    opened.addfile(info)
            said, peak = support.peak_of(TAR_SETUP, TAR_READ + "said = said[0][:9]", path)
        self.assertEqual((said, peak < 80 * 1024), ("00000\\x01", True), f"{peak} KiB")

    def test_a_time_past_datetime(self):
        huge = io.BytesIO()
        with tarfile.open(fileobj=huge, mode="w", format=tarfile.PAX_FORMAT) as opened:
            info = tarfile.TarInfo("circle-1.0/CMakeLists.txt")
            info.pax_headers = {"mtime": "1e300"}
            opened.addfile(info, io.BytesIO(b""))
        (got,) = archives.tar_differences(io.BytesIO(huge.getvalue()), io.BytesIO(tar_of(TREE)))
        self.assertIn("not a tar archive that can be read", got)

    def test_not_a_tar(self):
        got = archives.tar_differences(io.BytesIO(b"junk" * 200), io.BytesIO(tar_of(TREE)))
        self.assertEqual(len(got), 1)
        self.assertIn("not a tar archive that can be read", got[0])


if __name__ == "__main__":
    unittest.main()
