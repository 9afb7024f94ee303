"""statements.py: statements written and signed with throwaway keys, then judged one by one
beside junk, links, oversized files and statements by the wrong keys."""

import base64
import datetime
import hashlib
import json
import os
import pathlib
import unittest

import keys
from keys import NOW

from circle_release import dsse, statements

FILES = {name: hashlib.sha256(name.encode()).hexdigest()
         for name in ("circle-1.0.tar.gz", "circle_1.0_amd64.deb", "circle-1.0.x86_64.rpm")}


# Where a statement names the key that signs it: signed() writes that key's fingerprint there.
SIGNER = "@SIGNER@"
PASSED = {"verifier": {"id": f"urn:circle:rebuilder:{SIGNER}"}, "verificationResult": "PASSED"}


def document(subjects, predicate_type=statements.PREDICATE_TYPE,
             kind=statements.STATEMENT_TYPE, predicate=None):
    listed = [{"name": n, "digest": {"sha256": s}} if isinstance(n, str) else n
              for n, s in subjects]
    return json.dumps({"_type": kind, "predicateType": predicate_type,
                       "predicate": PASSED if predicate is None else predicate,
                       "subject": listed}).encode()


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv"), "needs gpg and sqv")
class Statements(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        cls.fp = {name: k.make(f"circle {name}") for name in
                  ("rebuilder", "second rebuilder", "release", "stranger")}
        # A release key whose signatures a test composes byte by byte.
        cls.fp["rsa release"] = k.make("circle rsa release", algorithm="rsa2048")
        cls.rsa_release = keys.RsaSigner(k.gpg("--export-secret-keys", cls.fp["rsa release"]))
        cls.ring = {name: k.public(fp, name=f"{name.replace(' ', '-')}.asc")
                    for name, fp in cls.fp.items()}
        cls.count = 0

    def directory(self):
        Statements.count += 1
        path = self.k.work / f"release-{self.count}"
        path.mkdir()
        return path

    def signed(self, directory, data, signer, name=None, payload_type=dsse.IN_TOTO,
               mangle=None):
        """DATA as a statement in an envelope signed by SIGNER (its signature made by MANGLE
        from the PAE's, if given), named for the signer."""
        path = directory / (name or statements.file_name(self.fp[signer]))
        data = data.replace(SIGNER.encode(), self.fp[signer].encode())
        pae = self.k.work / f"pae-{self.count}"
        pae.write_bytes(dsse.pae(payload_type, data))
        signature = self.k.sign([self.fp[signer]], pae, pathlib.Path(f"{pae}.sig"),
                                armor=False).read_bytes()
        if mangle:
            signature = mangle(signature, pae.read_bytes())
        path.write_bytes(dsse.encode(payload_type, data, [(self.fp[signer], signature)]))
        return path

    def check(self, path, rebuilders=("rebuilder", "second rebuilder"), release=("release",)):
        return statements.check(path, [self.ring[r] for r in rebuilders],
                                [self.ring[r] for r in release], list(FILES.items()), NOW)

    def test_written_then_checked(self):
        directory = self.directory()
        verified = datetime.datetime(2027, 1, 4, 23, 20, 50, 520000, datetime.timezone.utc)
        inputs = {"SHA256SUMS": "a" * 64, "SHA256SUMS.asc": "b" * 64}
        path = statements.write(FILES, directory, self.fp["rebuilder"], env=self.k.env(),
                                verified=verified, inputs=inputs)
        self.assertEqual(path.name, f"REPRODUCED-BY-{self.fp['rebuilder']}.intoto.json")
        self.assertEqual(sorted(p.name for p in directory.iterdir()), [path.name])
        envelope = json.loads(path.read_text())
        self.assertEqual(sorted(envelope), ["payload", "payloadType", "signatures"])
        self.assertEqual(envelope["payloadType"], "application/vnd.in-toto+json")
        self.assertEqual([s["keyid"] for s in envelope["signatures"]], [self.fp["rebuilder"]])
        written = json.loads(base64.b64decode(envelope["payload"]))
        self.assertEqual(written["_type"], "https://in-toto.io/Statement/v1")
        self.assertEqual(written["predicateType"], "https://slsa.dev/verification_summary/v1")
        self.assertEqual(written["subject"], [{"name": n, "digest": {"sha256": FILES[n]}}
                                              for n in sorted(FILES)])
        self.assertEqual(written["predicate"], {
            "verifier": {"id": f"urn:circle:rebuilder:{self.fp['rebuilder']}"},
            "timeVerified": "2027-01-04T23:20:50Z",
            "resourceUri": "pkg:generic/circle",
            "policy": {"uri": "urn:circle:reproduced:v1"},
            "inputAttestations": [{"name": "SHA256SUMS", "digest": {"sha256": "a" * 64}},
                                  {"name": "SHA256SUMS.asc", "digest": {"sha256": "b" * 64}}],
            "verificationResult": "PASSED",
            "verifiedLevels": ["CIRCLE_REPRODUCED"],
            "slsaVersion": "1.0"})
        self.assertEqual(statements.resource_uri([*FILES, "circle-1.0.buildinfo"]),
                         "pkg:generic/circle@1.0")
        got = self.check(path)
        self.assertEqual((got.good, got.signer, got.covered, got.total),
                         (True, self.fp["rebuilder"], 3, 3), got)
        self.assertEqual(got.words, f"reproduced by {self.fp['rebuilder']} (circle rebuilder): "
                         "3 of the 3 files of SHA256SUMS")

    def test_written_without_following_links(self):
        table = ["a link to a file elsewhere", "a dangling link"]
        for case in table:
            with self.subTest(case):
                directory = self.directory()
                elsewhere = directory.parent / f"elsewhere-{self.count}"
                if case == "a link to a file elsewhere":
                    elsewhere.write_bytes(b"untouched\n")
                name = statements.file_name(self.fp["rebuilder"])
                (directory / name).symlink_to(elsewhere)
                old = os.umask(0o077)
                try:
                    path = statements.write(FILES, directory, self.fp["rebuilder"],
                                            env=self.k.env())
                finally:
                    os.umask(old)
                self.assertFalse(path.is_symlink())
                self.assertEqual(path.stat().st_mode & 0o777, 0o644)
                if case == "a link to a file elsewhere":
                    self.assertEqual(elsewhere.read_bytes(), b"untouched\n")
                else:
                    self.assertFalse(elsewhere.exists())
                self.assertEqual(sorted(p.name for p in directory.iterdir()), [name])
                self.assertTrue(self.check(path).good)

    def test_temporary_name_taken_by_a_link(self):
        # A link planted at the temporary name is neither followed nor replaced: another is used.
        directory = self.directory()
        elsewhere = directory.parent / f"elsewhere-{self.count}"
        name = statements.file_name(self.fp["rebuilder"])
        planted = directory / f".{name}.{'00' * 8}"
        planted.symlink_to(elsewhere)
        names = iter([b"\0" * 8, b"\1" * 8, b"\2" * 8])
        saved = statements.os.urandom
        statements.os.urandom = lambda size: next(names)
        try:
            path = statements.write(FILES, directory, self.fp["rebuilder"], env=self.k.env())
        finally:
            statements.os.urandom = saved
        self.assertFalse(elsewhere.exists())
        self.assertTrue(planted.is_symlink())
        self.assertTrue(self.check(path).good)

    def test_write_refused(self):
        with self.assertRaisesRegex(statements.StatementError,
                                    "^no secret key nobody@example.org to sign with"):
            statements.write(FILES, self.directory(), "nobody@example.org", env=self.k.env())
        # "circle" is in every test key's user ID: which one would sign is not for gpg to pick.
        with self.assertRaisesRegex(statements.StatementError,
                                    r"^circle names 5 secret keys, not one$"):
            statements.write(FILES, self.directory(), "circle", env=self.k.env())

    def test_table(self):
        good = document(FILES.items())
        repeated = document([("circle-1.0.tar.gz", FILES["circle-1.0.tar.gz"])] * 40)
        wrong = document([*FILES.items()][:2] + [("circle-1.0.x86_64.rpm", "1" * 64)])
        zeros = document([(name, "0" * 64) for name in FILES])
        unlisted = document([*FILES.items(), ("circle.exe", "2" * 64)])
        failed = document(FILES.items(), predicate={**PASSED, "verificationResult": "FAILED"})
        in_another_name = document(FILES.items(), predicate={
            **PASSED, "verifier": {"id": f"urn:circle:rebuilder:{self.fp['second rebuilder']}"}})
        # case, statement, signer, name given, (rebuilder keys, release keys), good, covered,
        # words as a pattern
        table = [
            ("good", good, "rebuilder", None, None, True, 3,
             r"^reproduced by [0-9A-F]{40} \(circle rebuilder\): 3 of the 3 files"),
            ("a subject 40 times counts once", repeated, "rebuilder", None, None, True, 1,
             r": 1 of the 3 files of SHA256SUMS$"),
            ("wrong sums", wrong, "rebuilder", None, None, False, 2,
             r"^refused: by .*, but 1 of its subjects are not files of SHA256SUMS with their "
             r"sums: \"circle-1.0.x86_64.rpm\"$"),
            ("all-zero digests", zeros, "rebuilder", None, None, False, 0,
             r"^refused: by .*, but 3 of its subjects are not files of SHA256SUMS"),
            ("a file SHA256SUMS does not list", unlisted, "rebuilder", None, None, False, 3,
             r"not files of SHA256SUMS with their sums: \"circle.exe\"$"),
            ("signed by a release key", good, "release", None, None, False, 0,
             r"^refused: signed by the release key [0-9A-F]{40}, and a release key's statement "
             r"is no rebuilder's$"),
            ("by a release key also given as a rebuilder's", good, "release", None,
             (("rebuilder", "release"), ("release",)), False, 0,
             r"a release key's statement is no rebuilder's$"),
            ("by a key not given", good, "stranger", None, None, False, 0,
             r"^refused: its signature is not a rebuilder's: not counted: by a key not in the "
             r"given keyrings"),
            ("named for another key", good, "rebuilder",
             statements.file_name(self.fp["second rebuilder"]), None, False, 0,
             r"^refused: named for [0-9A-F]{40} but signed by "),
            ("named for no key", good, "rebuilder", "REPRODUCED-BY-someone.intoto.json", None,
             False, 0, r'^refused: named "REPRODUCED-BY-someone.intoto.json", not '
             r"REPRODUCED-BY-[0-9A-F]{40}\.intoto\.json for the key that signed it$"),
            ("named in lower case", good, "rebuilder",
             statements.file_name(self.fp["rebuilder"]).replace(self.fp["rebuilder"],
                                                                 self.fp["rebuilder"].lower()),
             None, False, 0, r'^refused: named "REPRODUCED-BY-[0-9a-f]{40}\.intoto\.json", '
             r"not "),
            ("not JSON", b"{", "rebuilder", None, None, False, 0, r"^refused: not JSON"),
            ("not UTF-8", good.replace(b"circle-1.0.tar.gz", b"circle-1.0.tar.gz\xff"),
             "rebuilder", None, None, False, 0, r"^refused: not JSON: .*can't decode byte 0xff"),
            ("a name with a lone surrogate", good.replace(b"circle-1.0.tar.gz",
                                                           b"circle-1.0.tar.gz\\ud800"),
             "rebuilder", None, None, False, 2,
             r"not files of SHA256SUMS with their sums: \"circle-1.0.tar.gz\\ud800\"$"),
            ("nested too deep", b"[" * 100000 + b"]" * 100000, "rebuilder", None, None, False,
             0, r"^refused: not JSON that can be read: nested too deep$"),
            ("not a statement", document(FILES.items(), kind="x"), "rebuilder", None, None,
             False, 0, r"^refused: not an in-toto Statement v1"),
            ("another predicate", document(FILES.items(), predicate_type="x"), "rebuilder",
             None, None, False, 0,
             r"^refused: its predicateType is not https://slsa\.dev/verification_summary/v1$"),
            ("a verification that failed", failed, "rebuilder", None, None, False, 0,
             r"^refused: its verificationResult is not PASSED$"),
            ("no predicate", document(FILES.items(), predicate=[]), "rebuilder", None, None,
             False, 0, r"^refused: its verificationResult is not PASSED$"),
            ("a summary in another rebuilder's name", in_another_name, "rebuilder", None, None,
             False, 0, r"^refused: its verifier\.id is not urn:circle:rebuilder:[0-9A-F]{40}, "
             r"the key that signed it$"),
            ("no subjects", document([]), "rebuilder", None, None, False, 0,
             r"^refused: it lists no subject$"),
            ("a subject without a sum", good.replace(b'"sha256"', b'"sha1"', 1), "rebuilder",
             None, None, False, 0, r"^refused: a subject is not a name with a sha256$"),
            ("a key given twice", b'{"_type": "x", ' + good[1:], "rebuilder", None, None, False,
             0, r'^refused: not JSON of one meaning: "_type" is given twice$'),
            ("a subject's key given twice", good.replace(
                b'"name": "circle-1.0.tar.gz"', b'"name": "circle-1.0.tar.gz", "name": "x"'),
             "rebuilder", None, None, False, 0,
             r'^refused: not JSON of one meaning: "name" is given twice$'),
            ("a number of 5000 digits", good[:-1] + b', "n": ' + b"1" * 5000 + b"}",
             "rebuilder", None, None, False, 0, r"^refused: not JSON that can be read: "),
            ("a sum in capitals", document([(n, d.upper()) for n, d in FILES.items()]),
             "rebuilder", None, None, False, 0,
             r"^refused: a subject is not a name with a sha256$"),
            ("a subject not an object", document([(["circle.deb"], None)]), "rebuilder", None,
             None, False, 0, r"^refused: a subject is not a name with a sha256$"),
        ]
        for case, data, signer, name, rings, good, covered, words in table:
            with self.subTest(case):
                path = self.signed(self.directory(), data, signer, name)
                rebuilders, release = rings or (("rebuilder", "second rebuilder"), ("release",))
                got = self.check(path, rebuilders, release)
                self.assertEqual((got.good, got.covered), (good, covered), got)
                self.assertRegex(got.words, words)
                if signer != "stranger":
                    self.assertEqual(got.signer, self.fp[signer])

    def test_release_key_relabelled(self):
        # A release key's statement whose unhashed issuer key ID names no key, with the release
        # key given as a rebuilder's too: still a release key's statement.
        path = self.signed(self.directory(), document(FILES.items()), "release",
                           mangle=lambda signature, _: keys.relabelled(signature, "00" * 8))
        got = self.check(path, ("rebuilder", "release"), ("release",))
        self.assertEqual((got.good, got.signer), (False, self.fp["release"]), got)
        self.assertRegex(got.words, r"a release key's statement is no rebuilder's$")

    def test_release_key_with_another_key_id(self):
        # A release key's statement whose hashed area names its fingerprint and another key ID.
        hashed = (keys.subpacket(2, int(NOW.timestamp() - 60).to_bytes(4, "big"))
                  + keys.subpacket(16, b"\0" * 8)
                  + keys.subpacket(33, b"\x04" + bytes.fromhex(self.fp["rsa release"])))
        path = self.signed(self.directory(), document(FILES.items()), "rsa release",
                           mangle=lambda _, pae: self.rsa_release.v4(pae, hashed, b""))
        got = self.check(path, ("rebuilder", "rsa release"), ("rsa release",))
        self.assertEqual((got.good, got.signer), (False, self.fp["rsa release"]), got)
        self.assertRegex(got.words, r"a release key's statement is no rebuilder's$")

    def test_each_alone(self):
        # Junk beside a good statement and a second rebuilder's: every one judged on its own.
        directory = self.directory()
        first = self.signed(directory, document(FILES.items()), "rebuilder")
        second = self.signed(directory, document(FILES.items()), "second rebuilder")
        junk = directory / statements.file_name("0" * 40)
        junk.write_bytes(b"junk")
        got = [self.check(p) for p in sorted(directory.glob("*.json"))]
        self.assertEqual(sorted((v.good, v.signer) for v in got),
                         sorted([(False, None), (True, self.fp["rebuilder"]),
                                 (True, self.fp["second rebuilder"])]))
        self.assertEqual(sorted(p.name for p in directory.glob("*.json")),
                         sorted([first.name, second.name, junk.name]))

    def test_files_refused(self):
        good = document(FILES.items())

        def link(directory):
            path = self.signed(directory, good, "rebuilder", name="target.json")
            named = directory / statements.file_name(self.fp["rebuilder"])
            named.symlink_to(path.name)
            return named

        def oversize(directory):
            data = good[:-2] + b" " * statements.MAX_SIZE + good[-2:]
            return self.signed(directory, data, "rebuilder")

        def fifo(directory):
            path = directory / statements.file_name(self.fp["rebuilder"])
            os.mkfifo(path)
            return path

        def directory_in_place(directory):
            path = directory / statements.file_name(self.fp["rebuilder"])
            path.mkdir()
            return path

        def missing(directory):
            return directory / statements.file_name(self.fp["rebuilder"])

        def no_signature(directory):
            path = missing(directory)
            path.write_bytes(dsse.encode(dsse.IN_TOTO, good, []))
            return path

        def junk_signature(directory):
            return self.signed(directory, good, "rebuilder", mangle=lambda *_: b"junk")

        def armoured_signature(directory):
            # DSSE's sig is a binary signature: one armoured is not read as one.
            path = missing(directory)
            pae = self.k.work / f"pae-{self.count}"
            pae.write_bytes(dsse.pae(dsse.IN_TOTO, good.replace(
                SIGNER.encode(), self.fp["rebuilder"].encode())))
            armoured = self.k.sign([self.fp["rebuilder"]], pae, pathlib.Path(f"{pae}.asc"))
            path.write_bytes(dsse.encode(dsse.IN_TOTO, good, [("", armoured.read_bytes())]))
            return path

        table = [
            ("a symlink", link, r"^refused: REPRODUCED-BY-.*\.intoto\.json is a symbolic link"),
            ("oversize", oversize, r"^refused: REPRODUCED-BY-.*\.intoto\.json is [0-9]+ bytes, "
             rf"more than a statement's {statements.MAX_SIZE}$"),
            ("a FIFO", fifo, r"\.intoto\.json is not a regular file$"),
            ("a directory", directory_in_place, r"\.intoto\.json is not a regular file$"),
            ("missing", missing, r"\.intoto\.json cannot be read: No such file"),
            ("not an envelope", lambda d: self.junk(d, b"junk"), r"^refused: not JSON: "),
            ("an envelope of another payloadType",
             lambda d: self.signed(d, good, "rebuilder", payload_type="application/json"),
             r"^refused: its payloadType is not application/vnd\.in-toto\+json$"),
            ("no signature", no_signature, r"^refused: it holds no signature$"),
            ("a junk signature", junk_signature,
             r"^refused: its signature is not an OpenPGP signature: "),
            ("an armoured signature", armoured_signature,
             r"^refused: its signature is not a rebuilder's: refused: not (an|one) OpenPGP "
             r"signature"),
        ]
        for case, make, words in table:
            with self.subTest(case):
                got = self.check(make(self.directory()))
                self.assertFalse(got.good, got)
                self.assertRegex(got.words, words)

    def junk(self, directory, data):
        path = directory / statements.file_name(self.fp["rebuilder"])
        path.write_bytes(data)
        return path


if __name__ == "__main__":
    unittest.main()
