"""openpgp.py against signatures that gpg made with throwaway keys, before and after their keys
expired or were revoked."""

import datetime
import random
import shutil
import unittest
import zlib

import keys
import sqvrun
import support
from keys import DAY, NOW

from circle_release import openpgp


def when(moment):
    return openpgp.shown_date(moment)


def agree(test, verdicts, keyrings, signature, data, further=False):
    """verify's good signers are sqv's own with the same keyrings, signature and time; with
    FURTHER, where a rule of verify's own refuses more, they are among sqv's."""
    good = {v.fingerprint for v in verdicts if v.good}
    by_sqv = sqvrun.signers(keyrings, signature, data, NOW)
    if further:
        test.assertLessEqual(good, by_sqv, "verify's signers, among sqv's")
    else:
        test.assertEqual(good, by_sqv, "verify's signers, sqv's")


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv"), "needs gpg and sqv")
class JudgeDetached(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        work = k.work
        data = cls.data = work / "SHA256SUMS"
        data.write_bytes(b"0" * 64 + b"  circle.deb\n")
        other_data = cls.other_data = work / "other"
        other_data.write_bytes(b"0" * 64 + b"  circle.rpm\n")
        sig = {}
        fp = cls.fp = {}

        def sign(name, signers, moment, **options):
            sig[name] = k.sign(signers, data, work / f"{name}.asc", when=moment, **options)

        fp["good"] = k.make("circle test good")
        fp["second"] = k.make("circle test second")
        fp["stranger"] = k.make("circle test stranger")
        sign("good", [fp["good"]], NOW - DAY)
        sign("binary", [fp["good"]], NOW - DAY, armor=False)
        sign("future", [fp["good"]], NOW + datetime.timedelta(hours=1))
        sign("within-skew", [fp["good"]], NOW + openpgp.SKEW / 2)
        sign("two-signers", [fp["good"], fp["second"]], NOW - DAY)
        sign("stranger-too", [fp["good"], fp["stranger"]], NOW - DAY)
        sign("stranger", [fp["stranger"]], NOW - DAY)

        fp["rsa"] = k.make("circle test rsa", algorithm="rsa2048")
        sign("sha1", [fp["rsa"]], NOW - DAY, digest="SHA1")
        sign("ripemd160", [fp["rsa"]], NOW - DAY, digest="RIPEMD160")
        sign("rsa-sha512", [fp["rsa"]], NOW - DAY, digest="SHA512")

        # Expiring at T-8d, set when the key was made: a signature of T-9d was made before.
        fp["expiring"] = k.make("circle test expiring", expire="2d")
        sign("expired-after", [fp["expiring"]], NOW - 9 * DAY)
        # Expiry set at T-9d, to T-8d: a signature of T-5d came after.
        fp["expired"] = k.make("circle test expired")
        sign("expired-before", [fp["expired"]], NOW - 5 * DAY)
        k.expire(fp["expired"], "1d", NOW - 9 * DAY)
        # An expiry extended after it signed: gpg drops the old self-signature.
        fp["extended"] = k.make("circle test extended", expire="3d")
        sign("extended", [fp["extended"]], NOW - 9 * DAY)
        cls.extended_old = k.public(fp["extended"], name="extended-old.asc")
        k.expire(fp["extended"], "30d", NOW - 8 * DAY)
        cls.extended_new = k.public(fp["extended"], name="extended-new.asc")
        cls.extended_both = work / "extended-both.asc"
        cls.extended_both.write_bytes(cls.extended_old.read_bytes()
                                      + cls.extended_new.read_bytes())

        # Signed with the key, then its expiry set, a second after the key was made, to the
        # second it signed.
        fp["expired-same-second"] = k.make("circle test expired same second")
        sign("expired-same-second", [fp["expired-same-second"]], NOW - 9 * DAY)
        k.expire(fp["expired-same-second"], "seconds=86399",
                 NOW - 10 * DAY + datetime.timedelta(seconds=1))
        # Another signature of the extended key, of other data, from between its two expiries.
        sig["extended-other"] = k.sign([fp["extended"]], other_data, work / "ext-other.asc",
                                       when=NOW - 9 * DAY + datetime.timedelta(hours=1))

        for reason, name in ((0, "no-reason"), (1, "superseded"), (2, "compromised"),
                             (3, "retired")):
            fp[name] = k.make(f"circle test {name}")
            sign(f"{name}-after", [fp[name]], NOW - 9 * DAY)
            sign(f"{name}-before", [fp[name]], NOW - 5 * DAY)
            if name == "compromised":
                # The key as exported before its revocation, as an older keys file holds it.
                cls.compromised_unrevoked = k.public(fp[name], name="compromised-old.asc")
            revocation = k.revoke(fp[name], reason, NOW - 8 * DAY)
            if name == "compromised":
                # Its revocation in a keys file behind a key of version 3, which is not read.
                v3_key = keys.new_packet(6, b"\x03" + (1 << 30).to_bytes(4, "big") + b"\0\0\x01"
                                         + keys._mpi((1 << 1023) | 1) + keys._mpi(65537))
                cls.behind_v3 = work / "behind-v3.pgp"
                cls.behind_v3.write_bytes(openpgp.dearmor(k.public(fp["good"]).read_bytes())
                                          + v3_key
                                          + openpgp.dearmor(revocation.read_bytes()))
        # A key that names another its designated revoker, who revoked it: a revocation by the
        # revoker, and of another key, which leaves the revoker's own signatures unrevoked.
        fp["revoker"] = k.make("circle test revoker")
        fp["designating"] = k.make("circle test designating")
        k.add_revoker(fp["designating"], fp["revoker"])
        sign("by-revoker", [fp["revoker"]], NOW - DAY)
        cls.designated = k.revoke(fp["designating"], 1, NOW - 8 * DAY, revoker=fp["revoker"])
        # Right after the key it revokes, where gpg exports a key's revocations.
        primary, *rest = openpgp.packets(openpgp.dearmor(k.public(fp["designating"]).read_bytes()))
        cls.designating_revoked = work / "designating-revoked.pgp"
        cls.designating_revoked.write_bytes(b"".join(
            [primary.raw]
            + [found.raw for found in openpgp.packets(openpgp.dearmor(cls.designated.read_bytes()))
               if found.tag == openpgp.TAG_SIGNATURE]
            + [found.raw for found in rest]))
        # Binary too, as the two go to sqv in one keyring.
        cls.revoker_binary = work / "revoker.pgp"
        cls.revoker_binary.write_bytes(openpgp.dearmor(k.public(fp["revoker"]).read_bytes()))
        fp["superseded-same-second"] = k.make("circle test superseded same second")
        sign("superseded-same-second", [fp["superseded-same-second"]], NOW - 9 * DAY)
        k.revoke(fp["superseded-same-second"], 1, NOW - 9 * DAY)

        # A key that signs with a subkey, as many do: the signer is its primary key.
        fp["signing-subkey"] = k.make("circle test signing subkey")
        k.add_subkey(fp["signing-subkey"], "sign", NOW - 10 * DAY)
        sign("by-subkey", [k.subkeys(fp["signing-subkey"])[0]], NOW - DAY)
        sig["text-mode"] = work / "text-mode.asc"
        k.gpg("--yes", "--textmode", "--armor", "--local-user", fp["good"] + "!", "--output",
              str(sig["text-mode"]), "--detach-sign", str(data), when=NOW - DAY)
        sig["crlf"] = work / "crlf.asc"
        sig["crlf"].write_bytes(sig["good"].read_bytes().replace(b"\n", b"\r\n"))

        # A key whose signing and encryption subkeys were revoked; the primary key signs on.
        fp["subkeys"] = k.make("circle test subkeys")
        k.add_subkey(fp["subkeys"], "sign", NOW - 10 * DAY)
        k.add_subkey(fp["subkeys"], "encr", NOW - 10 * DAY, algorithm="cv25519")
        cls.subkey = k.subkeys(fp["subkeys"])[0]
        sign("revoked-subkey-primary", [fp["subkeys"]], NOW - 5 * DAY)
        sign("revoked-subkey-sub", [cls.subkey], NOW - 5 * DAY)
        cls.subkeys_unrevoked = k.public(fp["subkeys"], name="subkeys-old.asc")
        k.revoke_subkey(fp["subkeys"], 1, 1, NOW - 8 * DAY)
        k.revoke_subkey(fp["subkeys"], 2, 2, NOW - 8 * DAY)

        binary = bytearray(k.sign([fp["good"]], data, work / "corrupt.sig", when=NOW - DAY,
                                  armor=False).read_bytes())
        binary[-5] ^= 0x55  # inside the signature's last number, past every header
        sig["corrupted"] = work / "corrupted.sig"
        sig["corrupted"].write_bytes(bytes(binary))
        md5 = bytearray(sig["binary"].read_bytes())
        (packet,) = openpgp.packets(bytes(md5))
        md5[len(packet.raw) - len(packet.body) + 3] = 1  # the hash algorithm's octet
        sig["md5"] = work / "md5.sig"
        sig["md5"].write_bytes(bytes(md5))
        sig["too-many"] = work / "too-many.sig"
        sig["too-many"].write_bytes(sig["binary"].read_bytes() * (openpgp.MAX_SIGNATURES + 1))
        sig["as-many-as-allowed"] = work / "as-many.sig"
        sig["as-many-as-allowed"].write_bytes(sig["binary"].read_bytes() * openpgp.MAX_SIGNATURES)
        # A signature packet compressed inside a compressed-data packet, as a bomb would come:
        # nothing here expands it.
        deflate = zlib.compressobj(9, zlib.DEFLATED, -15)
        inner = b"\x01" + deflate.compress(sig["binary"].read_bytes()) + deflate.flush()
        sig["compressed"] = work / "compressed.sig"
        sig["compressed"].write_bytes(bytes([0xC8, 255]) + len(inner).to_bytes(4, "big") + inner)
        sig["junk"] = work / "junk.asc"
        sig["junk"].write_bytes(b"not a signature\n")
        sig["empty-armour"] = work / "empty.asc"
        sig["empty-armour"].write_bytes(b"-----BEGIN PGP SIGNATURE-----\n\n=twTO\n"
                                        b"-----END PGP SIGNATURE-----\n")
        cls.sig = sig
        cls.public = {name: k.public(f, name=f"{name}.pub.asc") for name, f in fp.items()}
        # The keys file's form: text at its top, then one armoured block per key.
        cls.keys_file = work / "release-keys.asc"
        cls.keys_file.write_bytes(b"The keys that sign releases: a line of text first.\n\n"
                                  + cls.public["good"].read_bytes()
                                  + cls.public["second"].read_bytes())

    def judge(self, signature, keyrings, data=None):
        rings = [self.public[r] if isinstance(r, str) else r for r in keyrings]
        return openpgp.judge_detached(data or self.data, self.sig[signature], rings, NOW)

    def test_table(self):
        f = self.fp
        exp = NOW - 8 * DAY
        rev = NOW - 8 * DAY
        # case, signature, keyrings, [(signer, good, words as a pattern)] per signature packet
        table = [
            ("good", "good", ["good"], [(f["good"], True, r"^good$")]),
            ("binary", "binary", ["good"], [(f["good"], True, r"^good$")]),
            ("by a signing subkey", "by-subkey", ["signing-subkey"],
             [(f["signing-subkey"], True, r"^good$")]),
            ("text mode", "text-mode", ["good"], [(f["good"], True, r"^good$")]),
            ("armour with CR LF line ends", "crlf", ["good"], [(f["good"], True, r"^good$")]),
            ("keys file", "two-signers", [self.keys_file],
             [(f["good"], True, "^good$"), (f["second"], True, "^good$")]),
            ("expired after signing", "expired-after", ["expiring"],
             [(f["expiring"], True, rf"^good; its key expired on {when(exp)[:10]} .*, after it "
               "signed$")]),
            ("expired before signing", "expired-before", ["expired"],
             [(f["expired"], False, rf"^refused: its key expired on {when(exp)[:10]} .*, before "
               rf"it signed on {when(NOW - 5 * DAY)}$")]),
            ("expiry extended, old self-signature lost", "extended", [self.extended_new],
             [(f["extended"], False, r"^refused: .*no self-signature of its key from before "
               "then.*give its earlier export too$")]),
            ("expiry extended, both exports in one file", "extended", [self.extended_both],
             [(f["extended"], True, r"^good$")]),
            ("expiry extended, both exports apart", "extended",
             [self.extended_new, self.extended_old], [(f["extended"], True, r"^good$")]),
            ("superseded after", "superseded-after", ["superseded"],
             [(f["superseded"], True, rf"^good; its key was revoked as superseded on "
               rf"{when(rev)}, after it signed$")]),
            ("superseded before", "superseded-before", ["superseded"],
             [(f["superseded"], False, rf"^refused: its key was revoked as superseded on "
               rf"{when(rev)}, before it signed on {when(NOW - 5 * DAY)}$")]),
            ("retired after", "retired-after", ["retired"],
             [(f["retired"], True, rf"^good; its key was revoked as retired on {when(rev)}, "
               "after it signed$")]),
            ("retired before", "retired-before", ["retired"],
             [(f["retired"], False, "^refused: its key was revoked as retired on .*before it "
               "signed")]),
            ("compromised, signed before", "compromised-after", ["compromised"],
             [(f["compromised"], False, rf"^refused: its key was revoked as compromised on "
               rf"{when(rev)}, which refuses every signature by it$")]),
            ("compromised, signed after", "compromised-before", ["compromised"],
             [(f["compromised"], False, r"^refused: its key was revoked as compromised on ")]),
            ("no reason", "no-reason-after", ["no-reason"],
             [(f["no-reason"], False, rf"^refused: its key was revoked with no reason given on "
               rf"{when(rev)}, which refuses every signature by it$")]),
            ("future", "future", ["good"],
             [(f["good"], False, r"^refused: from the future: made on .*, later than now")]),
            ("within the skew", "within-skew", ["good"], [(f["good"], True, r"^good$")]),
            ("SHA-1", "sha1", ["rsa"],
             [(f["rsa"], False, r"^refused: made with SHA-1, a hash too weak to trust$")]),
            ("RIPEMD160", "ripemd160", ["rsa"],
             [(f["rsa"], False, r"^refused: made with RIPEMD160, a hash too weak")]),
            ("MD5", "md5", ["good"], [(f["good"], False, r"^refused: made with MD5, ")]),
            ("SHA512", "rsa-sha512", ["rsa"], [(f["rsa"], True, r"^good$")]),
            ("two signers", "two-signers", ["good", "second"],
             [(f["good"], True, r"^good$"), (f["second"], True, r"^good$")]),
            ("a further signature by a key not given", "stranger-too", ["good"],
             [(f["good"], True, r"^good$"),
              (f["stranger"], False, rf"^not counted: by a key not in the given keyrings "
               rf"\(fingerprint {f['stranger']}\)$")]),
            ("only a key not given", "stranger", ["good", "second"],
             [(f["stranger"], False, r"^not counted: by a key not in the given keyrings")]),
            ("a key with revoked subkeys", "revoked-subkey-primary", ["subkeys"],
             [(f["subkeys"], True, r"^good$")]),
            ("by a revoked subkey", "revoked-subkey-sub", ["subkeys"],
             [(f["subkeys"], False, rf"^refused: made by its key's subkey {self.subkey}, which "
               rf"was revoked as superseded on {when(rev)}")]),
            ("corrupted", "corrupted", ["good"],
             [(f["good"], False, r"^refused: it does not verify: ")]),
            ("the same signature as often as a release may have", "as-many-as-allowed",
             ["good"], [(f["good"], True, r"^good$")] * openpgp.MAX_SIGNATURES),
            ("expired in the second it signed", "expired-same-second", ["expired-same-second"],
             [(f["expired-same-second"], False, r"^refused: its key expired on "
               rf"{when(NOW - 9 * DAY)}, before it signed on {when(NOW - 9 * DAY)}$")]),
            ("superseded in the second it signed", "superseded-same-second",
             ["superseded-same-second"],
             [(f["superseded-same-second"], False, r"^refused: its key was revoked as superseded "
               rf"on {when(NOW - 9 * DAY)}, in the same second as it signed on ")]),
            ("other data, from after the oldest self-signature given", "extended-other",
             [self.extended_both], [(f["extended"], False, r"^refused: it does not verify: ")]),
            ("compromised, the revocation in a second copy of the key", "compromised-after",
             [self.compromised_unrevoked, "compromised"],
             [(f["compromised"], False, r"^refused: its key was revoked as compromised on ")]),
            ("by a revoked subkey, the revocation in a second copy of the key",
             "revoked-subkey-sub", [self.subkeys_unrevoked, "subkeys"],
             [(f["subkeys"], False, rf"^refused: made by its key's subkey {self.subkey}, which "
               "was revoked as superseded on ")]),
            ("by the designated revoker of a key it revoked", "by-revoker",
             [self.designating_revoked, self.revoker_binary], [(f["revoker"], True, r"^good$")]),
            ("compromised, the revocation behind a key of version 3", "compromised-after",
             [self.compromised_unrevoked, self.behind_v3],
             [(f["compromised"], False, r"^refused: its key was revoked as compromised on ")]),
            ("more signatures than a release may have", "too-many", ["good"],
             [(None, False, rf"^refused: it holds more than the {openpgp.MAX_SIGNATURES} "
               rf"signatures a release may have$")]),
            ("a signature compressed", "compressed", ["good"],
             [(None, False, r"^refused: not an OpenPGP signature: it holds no signature")]),
            ("not a signature", "junk", ["good"],
             [(None, False, r"^refused: not an OpenPGP signature: neither armoured nor binary")]),
            ("armour with nothing in it", "empty-armour", ["good"],
             [(None, False, r"^refused: not an OpenPGP signature: it holds no signature")]),
        ]
        # Refused by a rule of verify's own that sqv has not: sqv drops a revocation that stands
        # among the packets of a key it does not read.
        further = {"more signatures than a release may have",
                   "compromised, the revocation behind a key of version 3"}
        for case, signature, keyrings, expected in table:
            with self.subTest(case):
                got = self.judge(signature, keyrings)
                self.assertEqual(len(got), len(expected), got)
                for verdict, (signer, good, words) in zip(got, expected):
                    self.assertEqual(verdict.fingerprint, signer, verdict)
                    self.assertEqual(verdict.good, good, verdict)
                    self.assertRegex(verdict.words, words)
                agree(self, got, [self.public[r] if isinstance(r, str) else r for r in keyrings],
                      self.sig[signature], self.data, further=case in further)

    def test_revocation_made_over_its_key(self):
        """A revocation is of the key whose packet its hash covers, whoever issued it."""
        own = self.k.work / f"{self.fp['compromised']}.rev"
        table = [
            ("a key's own, of it", own, "compromised", True),
            ("a key's own, of another key", own, "good", False),
            ("a designated revoker's, of the key it revokes", self.designated, "designating", True),
            ("a designated revoker's, of the revoker", self.designated, "revoker", False),
        ]
        for case, revocation, key, expected in table:
            with self.subTest(case):
                # gpg's designated revocation comes after the key it revokes.
                signature = next(found for found in openpgp.packets(openpgp.dearmor(
                    revocation.read_bytes())) if found.tag == openpgp.TAG_SIGNATURE)
                primary = openpgp.packets(openpgp.dearmor(self.public[key].read_bytes()))[0]
                self.assertIs(openpgp.made_over(signature.body, primary.body), expected)

    def test_text_mode_is_what_it_says(self):
        (packet,) = openpgp.signature_packets(self.sig["text-mode"].read_bytes())
        self.assertEqual(openpgp.parse_signature(packet.body).sig_type, openpgp.SIG_TEXT)

    def test_wrong_data(self):
        got = self.judge("good", ["good"], data=self.other_data)
        self.assertEqual([s.good for s in got], [False])
        self.assertRegex(got[0].words, r"^refused: it does not verify: not a signature of this "
                         r"data by this key, or damaged \(sqv: ")

    def test_signer_named_with_user_id_and_time(self):
        table = [
            ("good", "good", ["good", "second"], "circle test good", NOW - DAY),
            ("refused for its hash", "sha1", ["rsa"], "circle test rsa", NOW - DAY),
            ("refused for its time", "future", ["good"], "circle test good",
             NOW + datetime.timedelta(hours=1)),
            ("refused for its key's revocation", "compromised-after", ["compromised"],
             "circle test compromised", NOW - 9 * DAY),
        ]
        for case, signature, keyrings, user_id, created in table:
            with self.subTest(case):
                (got,) = self.judge(signature, keyrings)
                self.assertEqual((got.user_id, got.created), (user_id, created))

    def test_count_signers(self):
        table = [
            ("two", self.judge("two-signers", ["good", "second"]),
             [self.fp["good"], self.fp["second"]]),
            ("one good, one stranger", self.judge("stranger-too", ["good"]), [self.fp["good"]]),
            ("the same twice", self.judge("good", ["good"]) * 2, [self.fp["good"]]),
            ("none", self.judge("compromised-after", ["compromised"]), []),
        ]
        for case, signatures, signers in table:
            with self.subTest(case):
                self.assertEqual(sorted(openpgp.count_signers(signatures)), sorted(signers))

    def test_judge_packet(self):
        packet = openpgp.packets(self.sig["binary"].read_bytes())[0].raw
        data = self.data.read_bytes()
        table = [
            ("good", data, packet, True, r"^good$"),
            ("other data", data + b"x", packet, False, r"^refused: it does not verify"),
            ("two packets", data, packet * 2, False, r"^refused: not one OpenPGP signature"),
            ("cut short", data, packet[:-3], False, r"^refused: not an OpenPGP signature: .*cut"),
        ]
        for case, signed, signature, good, words in table:
            with self.subTest(case):
                got = openpgp.judge_packet(signed, signature, [self.public["good"]], NOW)
                self.assertEqual(got.good, good, got)
                self.assertRegex(got.words, words)
                (self.k.work / "packet-data").write_bytes(signed)
                (self.k.work / "packet.sig").write_bytes(signature)
                # An .rpm header holds one signature packet: verify's own rule, not sqv's.
                agree(self, [got], [self.public["good"]], self.k.work / "packet.sig",
                      self.k.work / "packet-data", further=case == "two packets")

    def test_keys_learnt_without_importing(self):
        found = {k.fingerprint: k for k in openpgp.load_keyrings(
            [self.keys_file, self.public["compromised"], self.public["subkeys"]])}
        self.assertEqual(set(found), {self.fp["good"], self.fp["second"], self.fp["compromised"],
                                      self.fp["subkeys"]})
        self.assertEqual(found[self.fp["good"]].primary_user_id, "circle test good")
        compromised = found[self.fp["compromised"]].hard_revocation()
        self.assertEqual((compromised.reason, compromised.created), (2, NOW - 8 * DAY))
        self.assertIn(self.subkey, found[self.fp["subkeys"]].subkey_revocations)
        self.assertIsNone(found[self.fp["subkeys"]].hard_revocation())

    def test_expiry_of_the_newest_self_signature(self):
        # Made to expire in 3 days, then, two days later, in 30 days from then.
        table = [
            ("new export alone", [self.extended_new]),
            ("new, then old", [self.extended_new, self.extended_old]),
            ("old, then new", [self.extended_old, self.extended_new]),
            ("both in one file", [self.extended_both]),
        ]
        for case, keyrings in table:
            with self.subTest(case):
                (key,) = openpgp.load_keyrings(keyrings)
                self.assertEqual(key.expires, NOW - 8 * DAY + 30 * DAY)
        (old,) = openpgp.load_keyrings([self.extended_old])
        self.assertEqual(old.expires, NOW - 7 * DAY)

    def test_one_block_two_self_signatures(self):
        # The new self-signature first and the old after it, in one key's block.
        new = openpgp.packets(openpgp.dearmor(self.extended_new.read_bytes()))
        old = openpgp.packets(openpgp.dearmor(self.extended_old.read_bytes()))
        old_sigs = [p.raw for p in old if p.tag == openpgp.TAG_SIGNATURE]
        (key,) = openpgp.read_keys(b"".join([p.raw for p in new] + old_sigs))
        self.assertEqual(key.expires, NOW - 8 * DAY + 30 * DAY)
        # sqv takes the key as bound since its oldest self-signature, made with the key.
        self.assertEqual(key.bound, NOW - 10 * DAY)

    def test_too_large(self):
        big = self.k.work / "big.asc"
        with open(big, "wb") as file:
            file.truncate(openpgp.MAX_SIZE + 1)
        with self.assertRaisesRegex(openpgp.PacketError, rf"big.asc is larger than "
                                    rf"{openpgp.MAX_SIZE} bytes"):
            self.judge("good", [big])
        (got,) = openpgp.judge_detached(self.data, big, [self.public["good"]], NOW)
        self.assertRegex(got.words, rf"^refused: not an OpenPGP signature: the signature "
                         rf".*big.asc is larger than {openpgp.MAX_SIZE} bytes$")

    def test_keys_file_of_text_alone(self):
        text = self.k.work / "no-keys.asc"
        text.write_bytes(b"The keys that sign releases; none yet.\n")
        self.assertEqual(openpgp.load_keyrings([text]), [])
        text.write_bytes(b"\xef\xbb\xbfThe keys that sign releases, after a byte order mark.\n")
        self.assertEqual(openpgp.load_keyrings([text]), [])
        (got,) = self.judge("good", [text])
        self.assertFalse(got.good)
        self.assertRegex(got.words, r"^not counted: by a key not in the given keyrings")

    def test_damaged_keyring(self):
        damaged = self.k.work / "damaged.asc"
        damaged.write_bytes(self.public["good"].read_bytes().replace(b"=", b"=A", 1))
        with self.assertRaisesRegex(openpgp.PacketError, "damaged.asc: an armoured block"):
            self.judge("good", [damaged])

    def test_never_crashes(self):
        # Damaged at random, a key or a signature is read or refused with words, nothing else.
        chance = random.Random(28)
        readers = [(self.k.public(self.fp["subkeys"], armor=False).read_bytes(),
                    openpgp.read_keys),
                   (self.sig["binary"].read_bytes(),
                    lambda d: [openpgp.parse_signature(p.body)
                               for p in openpgp.signature_packets(d)])]
        for base, read in readers:
            for _ in range(3000):
                data = bytearray(base)
                for _ in range(chance.randint(1, 4)):
                    data[chance.randrange(len(data))] = chance.randrange(256)
                if chance.random() < 0.3:
                    data = data[:chance.randrange(len(data))]
                try:
                    read(bytes(data))
                except openpgp.PacketError as error:
                    self.assertTrue(str(error))

    def test_missing_sqv(self):
        saved = shutil.which
        openpgp.shutil.which = lambda name: None
        try:
            with self.assertRaises(openpgp.ToolMissing):
                self.judge("good", ["good"])
        finally:
            openpgp.shutil.which = saved


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv"), "needs gpg and sqv")
class ForgedByOthers(unittest.TestCase):
    """Keyrings with packets that someone other than the key's owner added, as a key server or
    a man in the middle can: none may change who signed or whether a signature counts."""

    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        cls.good = k.make("circle forged good")
        cls.stranger = k.make("circle forged stranger")
        cls.data = k.work / "SHA256SUMS"
        cls.data.write_bytes(b"0" * 64 + b"  circle.deb\n")
        cls.sig = k.sign([cls.good], cls.data, k.work / "good.sig", when=NOW - DAY, armor=False)
        revocation = k.revoke(cls.stranger, 2, NOW - 2 * DAY)
        (cls.stranger_revocation,) = [p.raw for p in openpgp.packets(
            openpgp.dearmor(revocation.read_bytes())) if p.tag == openpgp.TAG_SIGNATURE]
        cls.good_packets = [p.raw for p in openpgp.packets(
            openpgp.dearmor(k.public(cls.good).read_bytes()))]

    def ring(self, name, *packets):
        path = self.k.work / name
        path.write_bytes(b"".join(packets))
        return path

    def test_table(self):
        key, rest = self.good_packets[0], self.good_packets[1:]
        forged_id = b"Trusted Maintainer <boss@example.org>"
        unsigned_uid = bytes([0xCD, len(forged_id)]) + forged_id
        secret = self.k.gpg("--armor", "--export-secret-keys", self.good)
        # case, keyring's packets, good, user ID named, words as a pattern
        table = [
            ("as given", [key, *rest], True, "circle forged good", r"^good$"),
            ("another key's revocation relabelled as its own",
             [key, keys.relabelled(self.stranger_revocation, self.good[-16:]), *rest], True,
             "circle forged good", r"^good$"),
            ("a user ID that no self-signature binds, first",
             [key, unsigned_uid, *rest], True, "circle forged good", r"^good$"),
            ("a user ID that no self-signature binds, last",
             [key, *rest, unsigned_uid], True, "circle forged good", r"^good$"),
        ]
        for case, ring, good, user_id, words in table:
            with self.subTest(case):
                (got,) = openpgp.judge_detached(self.data, self.sig,
                                                [self.ring("ring.pgp", *ring)], NOW)
                self.assertEqual((got.fingerprint, got.good, got.user_id),
                                 (self.good, good, user_id), got)
                self.assertRegex(got.words, words)
                agree(self, [got], [self.k.work / "ring.pgp"], self.sig, self.data)
        self.ring("secret.asc", secret)
        with self.assertRaisesRegex(openpgp.PacketError, r"secret.asc: it holds a secret key "
                                    r"\(export the public key alone"):
            openpgp.judge_detached(self.data, self.sig, [self.k.work / "secret.asc"], NOW)

    def test_a_key_claimed_by_another(self):
        # The stranger's key, given with the good key's primary key as a subkey of its own: the
        # good key's signature cannot be told to be the one key's or the other's.
        (body,) = [p.body for p in openpgp.packets(self.good_packets[0])]
        stranger = [p.raw for p in openpgp.packets(
            openpgp.dearmor(self.k.public(self.stranger).read_bytes()))]
        claim = keys.new_packet(openpgp.TAG_PUBLIC_SUBKEY, body)
        for case, ring in (("the claim first", [*stranger, claim, *self.good_packets]),
                           ("the claim last", [*self.good_packets, *stranger, claim])):
            with self.subTest(case):
                (got,) = openpgp.judge_detached(self.data, self.sig,
                                                [self.ring("claimed.pgp", *ring)], NOW)
                self.assertEqual((got.fingerprint, got.good), (None, False), got)
                self.assertEqual(got.words,
                                 "refused: made by a key that more than one given key claims")
                agree(self, [got], [self.k.work / "claimed.pgp"], self.sig, self.data,
                      further=True)

    def test_issuer_of_the_hashed_area(self):
        # A signature's unhashed issuer says another key; the hashed fingerprint is believed.
        forged = keys.relabelled(openpgp.packets(self.sig.read_bytes())[0].raw, self.stranger[-16:])
        info = openpgp.parse_signature(openpgp.packets(forged)[0].body)
        self.assertEqual((info.issuer_fingerprint, info.issuer_key_id),
                         (self.good, self.good[-16:]))


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv"), "needs gpg and sqv")
class Placed(unittest.TestCase):
    """Revocations given as gpg --gen-revoke writes them, alone in a file of their own, appended
    after their key or after another: each counts for the key it names, as sqv sees it once it
    is with its key; a keys file with nothing that a given key can take is an error."""

    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        work = k.work
        cls.data = work / "SHA256SUMS"
        cls.data.write_bytes(b"0" * 64 + b"  circle.deb\n")
        cls.bad, cls.old, cls.other, cls.stranger = (
            k.make(f"circle placed {name}") for name in ("bad", "old", "other", "stranger"))
        cls.sig = {f: k.sign([f], cls.data, work / f"{f}.sig", when=NOW - 9 * DAY, armor=False)
                   for f in (cls.bad, cls.old)}
        cls.key = {f: k.public(f, name=f"{f}.asc") for f in (cls.bad, cls.old, cls.other)}
        cls.rev = {cls.bad: k.revoke(cls.bad, 2, NOW - 8 * DAY),
                   cls.old: k.revoke(cls.old, 3, NOW - 8 * DAY),
                   cls.stranger: k.revoke(cls.stranger, 2, NOW - 8 * DAY)}

    def file(self, name, *parts):
        path = self.k.work / name
        path.write_bytes(b"".join(p.read_bytes() for p in parts))
        return path

    def test_table(self):
        bad, old, other = self.bad, self.old, self.other
        key, rev, file = self.key, self.rev, self.file
        compromised = (rf"^refused: its key was revoked as compromised on {when(NOW - 8 * DAY)}, "
                       r"which refuses every signature by it$")
        # case, signer, keys files, sqv's keyring (each revocation with its key), good, words
        table = [
            ("the revocation in a file of its own", bad, [key[bad], rev[bad]],
             [key[bad], rev[bad]], False, compromised),
            ("the revocation in a file of its own, given first", bad, [rev[bad], key[bad]],
             [key[bad], rev[bad]], False, compromised),
            ("the revocation appended after its key", bad,
             [file("appended.asc", key[bad], rev[bad])], [key[bad], rev[bad]], False,
             compromised),
            ("the revocation appended after another key", bad,
             [key[bad], file("after-other.asc", key[other], rev[bad])],
             [key[bad], rev[bad], key[other]], False, compromised),
            ("the revocation appended after another key, its key given last", bad,
             [file("before.asc", key[other], rev[bad]), key[bad]],
             [key[other], key[bad], rev[bad]], False, compromised),
            ("retired after it signed, the revocation in a file of its own", old,
             [key[old], rev[old]], [key[old], rev[old]], True,
             rf"^good; its key was revoked as retired on {when(NOW - 8 * DAY)}, after it "
             r"signed$"),
        ]
        for case, signer, keyrings, sqv_keyring, good, words in table:
            with self.subTest(case):
                (got,) = openpgp.judge_detached(self.data, self.sig[signer], keyrings, NOW)
                self.assertEqual((got.fingerprint, got.good), (signer, good), got)
                self.assertRegex(got.words, words)
                agree(self, [got], sqv_keyring, self.sig[signer], self.data)

    def test_files_that_give_no_key(self):
        text = self.k.work / "no-keys.asc"
        text.write_bytes(b"The keys that sign releases; none yet.\n")
        stranger = self.rev[self.stranger]
        # case, keys files, the files that hold no key, or the error's words as a pattern
        table = [
            ("a key and a revocation of it", [self.key[self.bad], self.rev[self.bad]], [], None),
            ("a file of text", [self.key[self.bad], text], [text], None),
            ("a revocation of a key not given", [self.key[self.bad], stranger], None,
             rf"^{stranger}: it holds a revocation by fingerprint {self.stranger}, a key that "
             r"none of the keys files given holds: give that key's file too$"),
            ("a revocation of a key not given, appended to a key", [self.file(
                "stranger-after.asc", self.key[self.bad], stranger)], [], None),
            ("a signature of a file, by a key given", [self.key[self.bad], self.sig[self.bad]],
             None, rf"^{self.sig[self.bad]}: it holds a signature of type 0x00, which is about "
             r"no key: name a keys file$"),
        ]
        for case, keyrings, keyless, words in table:
            with self.subTest(case):
                if words is None:
                    self.assertEqual(openpgp.keyless(keyrings), keyless)
                    continue
                with self.assertRaisesRegex(openpgp.PacketError, words):
                    openpgp.keyless(keyrings)
                with self.assertRaisesRegex(openpgp.PacketError, words):
                    openpgp.judge_detached(self.data, self.sig[self.bad], keyrings, NOW)


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv"), "needs gpg and sqv")
class Crafted(unittest.TestCase):
    """Signatures composed packet by packet with an RSA key's secret numbers, as no honest tool
    would write them: each must be judged by what its signed bytes say."""

    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        cls.good = k.make("circle crafted good")
        cls.rsa = k.make("circle crafted rsa", algorithm="rsa2048")
        cls.signer = keys.RsaSigner(k.gpg("--export-secret-keys", cls.rsa))
        cls.data = k.work / "SHA256SUMS"
        cls.data.write_bytes(b"0" * 64 + b"  circle.deb\n")
        cls.rings = [k.public(cls.good), k.public(cls.rsa)]
        cls.good_packets = [p.raw for p in openpgp.packets(
            openpgp.dearmor(k.public(cls.good).read_bytes()))]

    @staticmethod
    def time(moment):
        return int(moment.timestamp()).to_bytes(4, "big")

    def issuer(self, fingerprint):
        return keys.subpacket(33, b"\x04" + bytes.fromhex(fingerprint))

    def key_id(self, fingerprint):
        return keys.subpacket(16, bytes.fromhex(fingerprint[-16:]))

    def judge(self, packet, rings=None):
        path = self.k.work / "crafted.sig"
        path.write_bytes(packet)
        return openpgp.judge_detached(self.data, path, rings or self.rings, NOW)

    def test_table(self):
        sp, t, v4 = keys.subpacket, self.time, self.signer.v4
        d = self.data.read_bytes()
        rsa, good = self.rsa, self.good
        # case, packet, signer, good, words as a pattern
        table = [
            ("as gpg would", v4(d, sp(2, t(NOW - DAY)) + self.issuer(rsa), self.key_id(rsa)),
             rsa, True, r"^good$"),
            ("no issuer", v4(d, sp(2, t(NOW - DAY)), b""), None, False,
             r"^refused: it does not name the key that made it$"),
            ("no creation time", v4(d, self.issuer(rsa), b""), rsa, False,
             r"^refused: it does not say when it was made$"),
            ("a direct-key signature", v4(d, sp(2, t(NOW - DAY)) + self.issuer(rsa), b"",
                                          sig_type=0x1F), None, False,
             r"^refused: not a signature of a file \(its type is 0x1f\)$"),
            ("another given key named in the hashed area, its own key ID unhashed",
             v4(d, sp(2, t(NOW - DAY)) + self.issuer(good), self.key_id(rsa)), good, False,
             rf"^refused: sqv found it made by {rsa}, not by the key it names$"),
            ("its key ID hashed, another key's fingerprint unhashed",
             v4(d, sp(2, t(NOW - DAY)) + self.key_id(rsa), self.issuer(good)), rsa, True,
             r"^good$"),
            ("a time from the future in the unhashed area",
             v4(d, sp(2, t(NOW - DAY)) + self.issuer(rsa), sp(2, t(NOW + 10 * DAY))), rsa, True,
             r"^good$"),
            ("its creation time marked critical",
             v4(d, sp(2, t(NOW - DAY), critical=True) + self.issuer(rsa), b""), rsa, True,
             r"^good$"),
            ("two creation times, the later last",
             v4(d, sp(2, t(NOW - DAY)) + sp(2, t(NOW + 10 * DAY)) + self.issuer(rsa), b""),
             None, False, r"^refused: not a signature that can be read: .*two creation times"),
            ("two creation times, the later first",
             v4(d, sp(2, t(NOW + 10 * DAY)) + sp(2, t(NOW - DAY)) + self.issuer(rsa), b""),
             None, False, r"^refused: not a signature that can be read: .*two creation times"),
            ("version 3", self.signer.v3(d, NOW - DAY, rsa[-16:]), rsa, False,
             r"^refused: a version 3 signature, a form too weak to trust$"),
        ]
        # Refused by a rule of verify's own that sqv has not: the issuer its hashed area names
        # must be the signer, and a signature has one time.
        further = {"another given key named in the hashed area, its own key ID unhashed",
                   "two creation times, the later first"}
        for case, packet, signer, good_, words in table:
            with self.subTest(case):
                (got,) = self.judge(packet)
                self.assertEqual((got.fingerprint, got.good), (signer, good_), got)
                self.assertRegex(got.words, words)
                agree(self, [got], self.rings, self.k.work / "crafted.sig", self.data,
                      further=case in further)

    def test_newest_primary_user_id(self):
        # Two user IDs, each self-signed as the primary one: the later signature says which.
        body = self.signer.public_body
        key = keys.new_packet(openpgp.TAG_PUBLIC_KEY, body)

        def certified(user_id, moment):
            hashed = (keys.subpacket(2, self.time(moment)) + self.issuer(self.rsa)
                      + keys.subpacket(25, b"\x01"))
            return [keys.new_packet(openpgp.TAG_USER_ID, user_id),
                    self.signer.v4(keys.certification_prefix(body, user_id), hashed, b"",
                                   sig_type=0x13)]

        older = certified(b"circle older primary", NOW - 3 * DAY)
        newer = certified(b"circle newer primary", NOW - 2 * DAY)
        for case, block in (("older first", [key, *older, *newer]),
                            ("newer first", [key, *newer, *older])):
            with self.subTest(case):
                (got,) = openpgp.read_keys(b"".join(block))
                self.assertEqual(got.primary_user_id, "circle newer primary")

    def test_third_party_packets(self):
        # Another key's valid certification of the key's user ID, setting an expiry a day after
        # the key was made, and its valid compromise revocation of the key: neither is the key's.
        key, uid, rest = self.good_packets[0], self.good_packets[1], self.good_packets[2:]
        (key_body,) = [p.body for p in openpgp.packets(key)]
        (uid_body,) = [p.body for p in openpgp.packets(uid)]
        t = self.time
        hashed = keys.subpacket(2, t(NOW - 2 * DAY)) + self.issuer(self.rsa)
        expiry = self.signer.v4(keys.certification_prefix(key_body, uid_body),
                                hashed + keys.subpacket(9, (86400).to_bytes(4, "big"))
                                + keys.subpacket(25, b"\x01"), b"", sig_type=0x13)
        revocation = self.signer.v4(b"\x99" + len(key_body).to_bytes(2, "big") + key_body,
                                    hashed + keys.subpacket(29, b"\x02"), b"", sig_type=0x20)
        # A compromise revocation that names the key itself in its hashed area, which another
        # key made: read as the key's own here, where no signature is checked, but not by sqv.
        claimed = self.signer.v4(b"\x99" + len(key_body).to_bytes(2, "big") + key_body,
                                 keys.subpacket(2, t(NOW - 2 * DAY)) + self.issuer(self.good)
                                 + keys.subpacket(29, b"\x02"), b"", sig_type=0x20)
        sig = self.k.sign([self.good], self.data, self.k.work / "good.asc", when=NOW - DAY)
        for case, ring, believed in (("an expiry", [key, uid, expiry, *rest], False),
                                     ("a revocation", [key, revocation, uid, *rest], False),
                                     ("a revocation claiming to be the key's own",
                                      [key, claimed, uid, *rest], True)):
            with self.subTest(case):
                path = self.k.work / "ring.pgp"
                path.write_bytes(b"".join(ring))
                (got,) = openpgp.judge_detached(self.data, sig, [path], NOW)
                self.assertEqual((got.fingerprint, got.good, got.words), (self.good, True, "good"))
                agree(self, [got], [path], sig, self.data)
                (read,) = openpgp.load_keyrings([path])
                self.assertEqual((read.expires, len(read.revocations)), (None, int(believed)))


class Framing(unittest.TestCase):
    body = bytes(range(256)) * 2

    def test_lengths(self):
        b = self.body
        table = [
            ("old, one-octet length", bytes([0x88, 200]) + b[:200], b[:200]),
            ("old, two-octet length", bytes([0x89, 1, 0]) + b[:256], b[:256]),
            ("old, four-octet length", bytes([0x8A, 0, 0, 0, 3]) + b[:3], b[:3]),
            ("old, to the end", bytes([0x8B]) + b[:7], b[:7]),
            ("new, one-octet length", bytes([0xC2, 191]) + b[:191], b[:191]),
            ("new, two-octet length", bytes([0xC2, 192, 8]) + b[:200], b[:200]),
            ("new, five-octet length", bytes([0xC2, 255, 0, 0, 1, 0]) + b[:256], b[:256]),
            ("new, partial lengths", bytes([0xC2, 0xE1]) + b[:2] + bytes([0xE0]) + b[2:3]
             + bytes([4]) + b[3:7], b[:7]),
            ("new, a partial length of 64 KiB", bytes([0xC2, 0xF0]) + b * 128 + bytes([1])
             + b[:1], b * 128 + b[:1]),
        ]
        for case, data, body in table:
            with self.subTest(case):
                (packet,) = openpgp.packets(data)
                self.assertEqual((packet.tag, packet.body, packet.raw), (2, body, data))

    def test_key_ids(self):
        # A v4 fingerprint's key ID is its last 16 digits, a v6 one's its first (RFC 9580).
        self.assertEqual(openpgp.key_id("0123456789" * 4), "4567890123456789")
        self.assertEqual(openpgp.key_id("ABCDEF0123456789" * 4), "ABCDEF0123456789")
        self.assertEqual(openpgp.key_id("ABCDEF0123456789" + "0" * 48), "ABCDEF0123456789")

    def test_malformed(self):
        table = [
            ("no packet bit", b"\x02\x01\x00", "does not start a packet"),
            ("old, cut short", bytes([0x88, 10, 1, 2]), "cut short"),
            ("new, length cut", bytes([0xC2, 200]), "cut short"),
            ("new, partial then nothing", bytes([0xC2, 0xE1, 1, 2]), "cut short"),
            ("five-octet length cut", bytes([0xC2, 255, 0]), "cut short"),
        ]
        for case, data, words in table:
            with self.subTest(case), self.assertRaisesRegex(openpgp.PacketError, words):
                openpgp.packets(data)

    def test_lengths_bounded(self):
        # A length past MAX_PACKET is refused as read, before its body is copied.
        large = openpgp.MAX_PACKET + 1
        body = bytes(large)
        table = [
            ("new, five-octet length", bytes([0xC2, 255]) + large.to_bytes(4, "big") + body),
            ("old, four-octet length", bytes([0x8A]) + large.to_bytes(4, "big") + body),
            ("old, to the end", bytes([0x8B]) + body),
            ("new, partial lengths past it together",
             (bytes([0xC2]) + b"".join(bytes([0xF0]) + bytes(1 << 16) for _ in range(16))
              + bytes([1, 0]))),
        ]
        for case, data in table:
            with self.subTest(case), self.assertRaisesRegex(
                    openpgp.PacketError, rf"^the packet at byte 0 is larger than the "
                                         rf"{openpgp.MAX_PACKET} bytes one can be$"):
                openpgp.packets(data)

    def test_counted_as_read(self):
        marker = bytes([0xCA, 3]) + b"PGP"
        table = [
            ("packets", lambda: openpgp.packets(marker * (openpgp.MAX_PACKETS + 1)),
             rf"^it holds more than {openpgp.MAX_PACKETS} packets, more than any of ours$"),
            ("signatures", lambda: openpgp.signature_packets(
                b"\xc2\x00" * (openpgp.MAX_SIGNATURES + 1)),
             rf"^it holds more than the {openpgp.MAX_SIGNATURES} signatures a release may "
             rf"have$"),
            ("packets of a signature", lambda: openpgp.signature_packets(
                marker * (openpgp.MAX_PACKETS + 1)),
             rf"^it holds more than {openpgp.MAX_PACKETS} packets"),
        ]
        for case, read, words in table:
            with self.subTest(case), self.assertRaisesRegex(openpgp.TooMany, words):
                read()
        self.assertEqual(len(openpgp.packets(marker * openpgp.MAX_PACKETS)),
                         openpgp.MAX_PACKETS)
        self.assertEqual(len(openpgp.signature_packets(b"\xc2\x00" * openpgp.MAX_SIGNATURES)),
                         openpgp.MAX_SIGNATURES)

    def test_floods_within_memory(self):
        # 16 MiB (MAX_SIZE) of what a signature or a keys file may hold, each read by a child,
        # whose peak must stay far below what a list of its packets or lines would take.
        armour = (b"-----BEGIN PGP SIGNATURE-----\n" + b"  \n" * (openpgp.MAX_SIZE // 3 - 32) +
                  b"wgA=\n-----END PGP SIGNATURE-----\n")
        table = [
            ("empty signature packets", "signature_packets", b"\xc2\x00" * (openpgp.MAX_SIZE // 2),
             "TooMany"),
            ("empty marker packets", "read_keys", b"\xca\x00" * (openpgp.MAX_SIZE // 2),
             "TooMany"),
            ("armour of blank lines", "signature_packets", armour, "1"),
            ("armour of header lines", "signature_packets", armour.replace(b"  \n", b"a:\n"),
             "1"),
        ]
        for case, reader, data, said in table:
            with self.subTest(case):
                got, peak = support.peak_of(*CHILD, reader, stdin=data)
                self.assertEqual((got, peak < 128 * 1024), (said, True), f"{peak} KiB")

    def test_armour(self):
        good = b"-----BEGIN PGP SIGNATURE-----\nComment: x\n\nAQID\n=" + \
            openpgp.base64.b64encode(openpgp.crc24(b"\1\2\3").to_bytes(3, "big")) + \
            b"\n-----END PGP SIGNATURE-----\n"
        table = [
            ("armoured", good, b"\1\2\3", None),
            ("CR LF", good.replace(b"\n", b"\r\n"), b"\1\2\3", None),
            ("two blocks, text around", b"text\n" + good + b"more\n" + good, b"\1\2\3" * 2,
             None),
            ("binary", b"\x88\x00", b"\x88\x00", None),
            ("a byte order mark first, as some editors write", b"\xef\xbb\xbftext\n" + good,
             b"\1\2\3", None),
            ("junk after the armour", good + b"\x00\xffjunk", b"\1\2\3", None),
            ("bad checksum", good.replace(b"AQID", b"AQIE"), None, "checksum"),
            ("no end", good.split(b"-----END")[0], None, "no end"),
            ("not base64", good.replace(b"AQID", b"AQ*D"), None, "not base64"),
            ("text", b"hello\n", None, "neither armoured nor binary"),
        ]
        for case, data, out, error in table:
            with self.subTest(case):
                if error:
                    with self.assertRaisesRegex(openpgp.PacketError, error):
                        openpgp.dearmor(data)
                else:
                    self.assertEqual(openpgp.dearmor(data), out)


# A child's reading of its standard input: what it gave (a count, or the error's class) and its
# peak memory in KiB, less what it held before.
# A reader of openpgp's, named by the child's argument, of its standard input: how many it read,
# or the error it refused them with.
CHILD = ("from circle_release import openpgp\ndata = sys.stdin.buffer.read()", """try:
    said = str(len(getattr(openpgp, sys.argv[1])(data)))
except openpgp.PacketError as error:
    said = type(error).__name__""")


if __name__ == "__main__":
    unittest.main()
