"""rpmsig.py against .rpm files that rpmbuild made and rpmsign signed with throwaway keys, and
against every way such a file can be cut or damaged."""

import random
import shutil
import tempfile
import unittest

import keys
import support
from keys import NOW

from circle_release import intake, openpgp, rpmsig



def be32(value):
    return value.to_bytes(4, "big")


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv", "rpmbuild", "rpmsign"),
                     "needs gpg, sqv, rpmbuild and rpmsign")
class Rpm(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        work = k.work
        built = k.rpm()
        cls.fp = {name: k.make(f"circle rpm {name}", algorithm=algorithm)
                  for name, algorithm in (("rsa", "rsa2048"), ("ed25519", "ed25519"),
                                          ("stranger", "ed25519"), ("revoked", "ed25519"))}
        cls.rpm = {"unsigned": built.read_bytes()}
        for name in cls.fp:
            signed = work / f"{name}.rpm"
            shutil.copyfile(built, signed)
            k.sign_rpm(signed, cls.fp[name])
            cls.rpm[name] = signed.read_bytes()
        k.revoke(cls.fp["revoked"], 2, NOW)
        cls.keyring = k.public(cls.fp["rsa"], cls.fp["ed25519"], cls.fp["revoked"])

    def write(self, name, data):
        path = self.k.work / f"case-{name}.rpm"
        path.write_bytes(data)
        return path

    def test_parsed(self):
        table = [
            ("RSA", "rsa", rpmsig.TAG_RSA),
            ("EdDSA, in the DSA tag", "ed25519", rpmsig.TAG_DSA),
            ("unsigned", "unsigned", None),
        ]
        for case, name, tag in table:
            with self.subTest(case):
                got = rpmsig.parse(self.rpm[name])
                self.assertEqual(got.tag, tag)
                self.assertEqual(got.payload_ok, True)
                self.assertTrue(got.header.startswith(rpmsig.HEADER_MAGIC))
                # The main header is the same bytes whoever signed it, signing adds no tag to it.
                self.assertEqual(got.header, rpmsig.parse(self.rpm["unsigned"]).header)
                if tag is None:
                    self.assertIsNone(got.signature)
                else:
                    (packet,) = openpgp.packets(got.signature)
                    info = openpgp.parse_signature(packet.body)
                    self.assertEqual(info.issuer_fingerprint, self.fp[name])

    def damaged(self, name, where):
        data = bytearray(self.rpm[name])
        if where == "payload":
            data[-20] ^= 0xFF
        else:
            parsed = rpmsig.parse(bytes(data))
            start = bytes(data).index(parsed.header)
            at = bytes(data).index(b"a package to sign", start)
            data[at] ^= 0x20  # the summary's first letter, inside the signed header
        return bytes(data)

    def test_judged(self):
        table = [
            ("RSA, good", self.rpm["rsa"], True, self.fp["rsa"], r"^good$"),
            ("EdDSA, good", self.rpm["ed25519"], True, self.fp["ed25519"], r"^good$"),
            ("by a key not given", self.rpm["stranger"], False, self.fp["stranger"],
             r"^not counted: by a key not in the given keyrings"),
            ("by a revoked key", self.rpm["revoked"], False, self.fp["revoked"],
             r"^refused: its key was revoked as compromised on "),
            ("unsigned", self.rpm["unsigned"], False, None,
             r"^refused: it has no OpenPGP header signature$"),
            ("payload damaged", self.damaged("rsa", "payload"), False, self.fp["rsa"],
             r"^refused: its header's signature holds, but its payload is not the one"),
            ("header changed", self.damaged("rsa", "header"), False, self.fp["rsa"],
             r"^refused: it does not verify: "),
            ("truncated", self.rpm["rsa"][:200], False, None,
             r"^refused: not a readable \.rpm: it ends inside its "),
        ]
        for case, data, good, signer, words in table:
            with self.subTest(case):
                got = rpmsig.judge(self.write(case.replace(" ", "-"), data), [self.keyring], NOW)
                self.assertEqual((got.good, got.fingerprint), (good, signer), got)
                self.assertRegex(got.words, words)

    @staticmethod
    def main_changed(data, tag, new_tag=None, offset=None, store_at=0, store_byte=None):
        """DATA with the main header's entry of TAG given NEW_TAG or OFFSET, or the byte
        STORE_AT past that entry's data made STORE_BYTE (or what it returns of the old one)."""
        main = rpmsig.signature_end(data)
        count = int.from_bytes(data[main + 8:main + 12], "big")
        store = main + 16 + 16 * count
        out = bytearray(data)
        for i in range(count):
            at = main + 16 + 16 * i
            if int.from_bytes(data[at:at + 4], "big") != tag:
                continue
            if new_tag is not None:
                out[at:at + 4] = be32(new_tag)
            if offset is not None:
                out[at + 8:at + 12] = be32(offset(int.from_bytes(data[main + 12:main + 16],
                                                                   "big")))
            if store_byte is not None:
                where = store + int.from_bytes(data[at + 8:at + 12], "big") + store_at
                out[where] = store_byte(data[where]) if callable(store_byte) else store_byte
            return bytes(out)
        raise AssertionError(f"no tag {tag} in the main header")

    def test_payload_digest(self):
        rsa = self.rpm["rsa"]
        digest, algo = rpmsig.TAG_PAYLOAD_DIGEST, rpmsig.TAG_PAYLOAD_DIGEST_ALGO
        listed = rpmsig.parse(rsa)
        self.assertEqual(listed.payload_ok, True)
        # case, data, payload_ok, or the error as a pattern
        table = [
            ("its digest's ninth hex digit changed",
             self.main_changed(rsa, digest, store_at=8,
                               store_byte=lambda old: ord("1") if old == ord("0") else ord("0")),
             False),
            ("no algorithm, which is SHA256", self.main_changed(rsa, algo, new_tag=1), True),
            ("SHA-1, which is too weak", self.main_changed(rsa, algo, store_at=3, store_byte=2),
             "its payload digest is of hash algorithm 2, which nothing here reads"),
            ("MD5", self.main_changed(rsa, algo, store_at=3, store_byte=1),
             "hash algorithm 1, which"),
            ("its algorithm at the store's end", self.main_changed(
                rsa, algo, offset=lambda size: size - 2),
             "its payload digest's algorithm is not one number"),
        ]
        for case, data, want in table:
            with self.subTest(case):
                if isinstance(want, str):
                    with self.assertRaisesRegex(rpmsig.RpmError, want):
                        rpmsig.parse(data)
                else:
                    self.assertEqual(rpmsig.parse(data).payload_ok, want)

    def test_good_signature_of_no_payload(self):
        # rpmsign signs no header without its payload's digest, so the signature's verdict is
        # taken as good here: the payload is still the package's to vouch for.
        data = self.main_changed(self.rpm["rsa"], rpmsig.TAG_PAYLOAD_DIGEST,
                                 new_tag=rpmsig.TAG_PAYLOAD_DIGEST - 2)
        saved = rpmsig.openpgp.judge_packet
        rpmsig.openpgp.judge_packet = lambda *_: openpgp.Signature(
            self.fp["rsa"], "circle rpm rsa", NOW, True, "good")
        try:
            got = rpmsig.judge(self.write("no-payload-digest", data), [self.keyring], NOW)
        finally:
            rpmsig.openpgp.judge_packet = saved
        self.assertEqual((got.good, got.fingerprint), (False, self.fp["rsa"]), got)
        self.assertEqual(got.words, "refused: its header lists no digest of its payload, so its "
                         "signature does not cover it")

    def test_malformed(self):
        rsa = self.rpm["rsa"]
        signature = rpmsig.parse(rsa)
        main = rsa.index(signature.header)
        count = int.from_bytes(rsa[104:108], "big")
        store = 112 + 16 * count
        entries = [rsa[112 + 16 * i:128 + 16 * i] for i in range(count)]
        rsa_entry = next(i for i, e in enumerate(entries)
                         if int.from_bytes(e[:4], "big") == rpmsig.TAG_RSA)

        def entry(i, tag=None, kind=None, offset=None, items=None):
            old = [int.from_bytes(entries[i][j:j + 4], "big") for j in range(0, 16, 4)]
            new = [v if n is None else n for v, n in zip(old, (tag, kind, offset, items))]
            at = 112 + 16 * i
            return rsa[:at] + b"".join(map(be32, new)) + rsa[at + 16:]

        sig_end = store + int.from_bytes(rsa[108:112], "big")
        table = [
            ("empty", b"", "shorter than an .rpm's lead"),
            ("lead only, cut", rsa[:95], "shorter than an .rpm's lead"),
            ("lead only", rsa[:96], "ends before its signature header"),
            ("bad lead magic", b"\0" + rsa[1:], "its lead does not start with an .rpm's magic"),
            ("bad signature header magic", rsa[:96] + b"\0" + rsa[97:],
             "signature header at byte 96 does not start with a header's magic"),
            ("no entries", rsa[:104] + be32(0) + rsa[108:], "claims 0 index entries"),
            ("too many entries", rsa[:104] + be32(0x10000) + rsa[108:],
             "claims 65536 index entries"),
            ("more entries than the file", rsa[:104] + be32(0xFFFF) + rsa[108:],
             "ends inside its signature header"),
            ("huge store", rsa[:108] + be32(0xFFFFFFFF) + rsa[112:], "claims a store of"),
            ("cut inside the signature header", rsa[:store + 3], "ends inside its signature"),
            ("cut before the main header", rsa[:main], "ends before its main header"),
            ("cut inside the main header", rsa[:main + 40], "ends inside its main header"),
            ("bad main header magic", rsa[:main] + b"\1" + rsa[main + 1:],
             "main header at byte .* does not start with a header's magic"),
            ("main header count wrong", rsa[:main + 8] + be32(0x8000) + rsa[main + 12:],
             "ends inside its main header"),
            ("signature outside the store", entry(rsa_entry, offset=0x7FFFFFF0),
             "entry of its signature header \\(tag 268\\) points outside its store"),
            ("signature longer than the store", entry(rsa_entry, items=0x7FFFFFF0),
             "points outside its store"),
            ("signature not binary", entry(rsa_entry, kind=rpmsig.TYPE_INT32),
             "its signature of tag 268 is of type 4, not binary"),
            ("signature twice", entry(0 if rsa_entry else 1, tag=rpmsig.TAG_RSA,
                                      kind=rpmsig.TYPE_BIN),
             "holds tag 268 2 times"),
        ]
        if sig_end % 8:
            table.append(("padding not zeros", rsa[:sig_end] + b"\1" + rsa[sig_end + 1:],
                          "padding after its signature header is not zeros"))
        for case, data, words in table:
            with self.subTest(case), self.assertRaisesRegex(rpmsig.RpmError, words):
                rpmsig.parse(data)

    def test_never_crashes(self):
        # Cut at every length and damaged at random in its headers, it is refused or read, with
        # words: nothing else escapes.
        rsa = self.rpm["rsa"]
        end = rsa.index(rpmsig.parse(rsa).header) + len(rpmsig.parse(rsa).header)
        variants = [rsa[:n] for n in range(0, end + 1)]
        chance = random.Random(28)
        for _ in range(2000):
            data = bytearray(rsa)
            for _ in range(chance.randint(1, 4)):
                data[chance.randrange(end)] = chance.randrange(256)
            variants.append(bytes(data))
        for data in variants:
            try:
                rpmsig.parse(data)
            except rpmsig.RpmError as error:
                self.assertTrue(str(error))

    def test_header_and_signature(self):
        table = [
            ("signed", self.rpm["rsa"], True, None),
            ("unsigned", self.rpm["unsigned"], False, None),
            ("payload damaged", self.damaged("rsa", "payload"), None,
             "^its payload is not the one its header lists$"),
            ("bad magic", b"x" * 200, None, "lead does not start"),
        ]
        for case, data, signed, error in table:
            with self.subTest(case):
                if error:
                    with self.assertRaisesRegex(rpmsig.RpmError, error):
                        rpmsig.header_and_signature(data)
                    continue
                header, packet = rpmsig.header_and_signature(data)
                self.assertEqual(header, rpmsig.parse(self.rpm["unsigned"]).header)
                self.assertEqual(packet is not None, signed)

    def test_signature_end(self):
        # Signing changes only what comes before the main header; the rest is the same bytes.
        ends = {name: rpmsig.signature_end(data) for name, data in self.rpm.items()}
        for name, data in self.rpm.items():
            with self.subTest(name):
                self.assertEqual(data[ends[name]:],
                                 self.rpm["unsigned"][ends["unsigned"]:])
                self.assertTrue(data[ends[name]:].startswith(rpmsig.HEADER_MAGIC))
        self.assertNotEqual(self.rpm["rsa"][:ends["rsa"]],
                            self.rpm["unsigned"][:ends["unsigned"]])
        with self.assertRaisesRegex(rpmsig.RpmError, "ends inside its signature header"):
            rpmsig.signature_end(self.rpm["rsa"][:150])

    def test_payload_never_held(self):
        # A payload as large as the intake takes a file (a sparse file) is hashed a piece at a
        # time by a child whose peak stays far below it; the header's digest is then not its.
        path = self.write("large-payload", self.rpm["rsa"])
        with open(path, "r+b") as file:
            file.truncate(intake.FILE_LIMIT)
        said, peak = support.peak_of(*READ, path)
        self.assertEqual((said, peak < 64 * 1024), ("False", True), f"{peak} KiB")

    def test_unreadable(self):
        path = self.k.work / "missing.rpm"
        got = rpmsig.judge(path, [self.keyring], NOW)
        self.assertFalse(got.good)
        self.assertRegex(got.words, r"^refused: not a readable \.rpm: .*No such file")


# An .rpm read by a child whose memory is measured: whether its payload holds.
READ = ("from circle_release import rpmsig", "said = rpmsig.read(sys.argv[1]).payload_ok")


class Headers(unittest.TestCase):
    def test_each_header_held_once(self):
        # Both headers' stores as large as rpm lets them be (sparse zeros), read by a child whose
        # peak stays within the larger store once: neither is copied, nor both held at once.
        def header(entries, store_size, store_start=b""):
            return (rpmsig.HEADER_MAGIC + be32(len(entries)) + be32(store_size) +
                    b"".join(b"".join(map(be32, entry)) for entry in entries) + store_start)
        with tempfile.TemporaryDirectory() as work:
            path = f"{work}/large-headers.rpm"
            with open(path, "wb") as out:
                out.write(rpmsig.LEAD_MAGIC + bytes(rpmsig.LEAD_SIZE - 4))
                out.write(header([(999, rpmsig.TYPE_BIN, 0, 1)], rpmsig.MAX_SIGNATURE_STORE))
                # The signature header's end, padded to 8 bytes, then the main header.
                out.seek(rpmsig.LEAD_SIZE + 32 + rpmsig.MAX_SIGNATURE_STORE)
                out.write(header([(rpmsig.TAG_PAYLOAD_DIGEST, rpmsig.TYPE_STRING_ARRAY, 0, 1)],
                                 rpmsig.MAX_STORE, b"ab\0"))
                out.truncate(out.tell() - 3 + rpmsig.MAX_STORE)
            said, peak = support.peak_of(*READ, path)
        most = (rpmsig.MAX_SIGNATURE_STORE + 8 * 1024 * 1024) // 1024
        self.assertEqual((said, peak < most), ("False", True), f"{peak} KiB")


if __name__ == "__main__":
    unittest.main()
