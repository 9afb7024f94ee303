"""dsse.py: the pre-authentication encoding, envelopes signed by gpg over it and judged by sqv,
the same signatures checked by sqv over a PAE that printf builds, and envelopes refused."""

import base64
import json
import shutil
import subprocess
import unittest

import keys
from keys import NOW

from circle_release import dsse

BODY = b'{"_type": "https://in-toto.io/Statement/v1", "subject": []}'


class Pae(unittest.TestCase):
    def test_table(self):
        # Expected bytes written out by the format's rule: "DSSEv1" SP LEN(type) SP type SP
        # LEN(body) SP body, lengths in bytes as ASCII decimal without leading zeros.
        table = [
            ("hello world", "http://example.com/HelloWorld", b"hello world",
             b"DSSEv1 29 http://example.com/HelloWorld 11 hello world"),
            ("empty both", "", b"", b"DSSEv1 0  0 "),
            ("a type of multi-byte characters counts bytes", "t\u00e9", b"x",
             b"DSSEv1 3 t\xc3\xa9 1 x"),
            ("a body of spaces and a NUL", "a", b" \0 ", b"DSSEv1 1 a 3  \0 "),
            ("ten bytes", dsse.IN_TOTO, b"0123456789",
             b"DSSEv1 28 application/vnd.in-toto+json 10 0123456789"),
        ]
        for case, kind, body, expected in table:
            with self.subTest(case):
                self.assertEqual(dsse.pae(kind, body), expected)


def envelope_of(document):
    return json.dumps(document).encode()


class Read(unittest.TestCase):
    def test_round_trip(self):
        got = dsse.read(dsse.encode(dsse.IN_TOTO, BODY, [("ABCD", b"\x88\x01sig")]))
        self.assertEqual((got.payload_type, got.payload, got.signatures),
                         (dsse.IN_TOTO, BODY, [("ABCD", b"\x88\x01sig")]))
        written = json.loads(dsse.encode(dsse.IN_TOTO, BODY, [("ABCD", b"\x88\x01sig")]))
        self.assertEqual(written, {"payloadType": dsse.IN_TOTO,
                                   "payload": base64.b64encode(BODY).decode(),
                                   "signatures": [{"keyid": "ABCD", "sig": "iAFzaWc="}]})

    def test_accepted(self):
        # URL-safe base64 is DSSE's too, and a keyid is optional.
        url_safe = envelope_of({"payloadType": "t", "payload": "-_-_",
                                "signatures": [{"sig": "iAFzaWc="}]})
        got = dsse.read(url_safe)
        self.assertEqual((got.payload, got.signatures), (b"\xfb\xff\xbf", [("", b"\x88\x01sig")]))

    def test_refused(self):
        good = {"payloadType": dsse.IN_TOTO, "payload": "e30=",
                "signatures": [{"keyid": "", "sig": "iAFzaWc="}]}

        def but(**fields):
            return envelope_of({**good, **fields})

        table = [
            ("oversize", b" " * (dsse.MAX_SIZE + 1),
             rf"^it is {dsse.MAX_SIZE + 1} bytes, more than an envelope's {dsse.MAX_SIZE}$"),
            ("not JSON", b"{", r"^not JSON: "),
            ("not UTF-8", b'{"payloadType": "\xff"}', r"^not JSON: .*can't decode byte 0xff"),
            ("nested too deep", b"[" * 100000 + b"]" * 100000,
             r"^not JSON that can be read: nested too deep$"),
            ("a number of 5000 digits", b'{"n": ' + b"1" * 5000 + b"}",
             r"^not JSON that can be read: "),
            ("a key twice", b'{"payload": "", ' + envelope_of(good)[1:],
             r'^not JSON of one meaning: "payload" is given twice$'),
            ("a list", b"[]", r"^not a DSSE envelope \(not a JSON object\)$"),
            ("no payloadType", but(payloadType=None), r"^not a DSSE envelope \(no payloadType\)$"),
            ("a payload not base64", but(payload="e30=!"), r"^its payload is not base64$"),
            ("a payload of bad padding", but(payload="e30"), r"^its payload is not base64: "),
            ("a payload not a string", but(payload=7), r"^its payload is not base64$"),
            ("no signatures", but(signatures=[]), r"^it holds no signature$"),
            ("signatures not a list", but(signatures={}), r"^it holds no signature$"),
            ("too many signatures", but(signatures=good["signatures"] * 33),
             r"^it holds more than the 32 signatures an envelope may have$"),
            ("a signature not an object", but(signatures=["iAFzaWc="]),
             r"^a signature is not an object$"),
            ("a keyid not a string", but(signatures=[{"keyid": 1, "sig": "iAFzaWc="}]),
             r"^a signature's keyid is not a string$"),
            ("no sig", but(signatures=[{"keyid": ""}]), r"^its signature is not base64$"),
        ]
        for case, data, words in table:
            with self.subTest(case):
                with self.assertRaisesRegex(dsse.EnvelopeError, words):
                    dsse.read(data)


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv"), "needs gpg and sqv")
class Judged(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        cls.fp = {name: k.make(f"circle {name}") for name in ("signer", "stranger")}
        cls.ring = {name: k.public(fp, name=f"{name}.asc") for name, fp in cls.fp.items()}

    def signature(self, data, signer="signer", armor=False):
        path = self.k.work / "signed"
        path.write_bytes(data)
        return self.k.sign([self.fp[signer]], path, self.k.work / "signed.sig",
                           armor=armor).read_bytes()

    def judged(self, envelope, ring="signer"):
        return dsse.judge(dsse.read(envelope), [self.ring[ring]], NOW)

    def test_table(self):
        over_pae = self.signature(dsse.pae(dsse.IN_TOTO, BODY))
        good = dsse.encode(dsse.IN_TOTO, BODY, [(self.fp["signer"], over_pae)])
        # case, envelope, keys given, good, words as a pattern
        table = [
            ("good", good, "signer", True, r"^good$"),
            ("its body changed", dsse.encode(dsse.IN_TOTO, BODY + b" ",
                                             [("", over_pae)]), "signer", False,
             r"^refused: it does not verify"),
            ("its type changed", dsse.encode("application/json", BODY, [("", over_pae)]),
             "signer", False, r"^refused: it does not verify"),
            ("a signature of the body, not of its PAE",
             dsse.encode(dsse.IN_TOTO, BODY, [("", self.signature(BODY))]), "signer", False,
             r"^refused: it does not verify"),
            ("by a key not given", good, "stranger", False,
             r"^not counted: by a key not in the given keyrings"),
            ("a keyid that lies counts for nothing", dsse.encode(
                dsse.IN_TOTO, BODY, [(self.fp["stranger"], over_pae)]), "signer", True, r"^good$"),
            ("an armoured signature is not DSSE's binary one", dsse.encode(
                dsse.IN_TOTO, BODY, [("", self.signature(dsse.pae(dsse.IN_TOTO, BODY),
                                                         armor=True))]), "signer", False,
             r"^refused: not (an|one) OpenPGP signature"),
        ]
        for case, envelope, ring, good_expected, words in table:
            with self.subTest(case):
                (got,) = self.judged(envelope, ring)
                self.assertEqual(got.good, good_expected, got)
                self.assertRegex(got.words, words)
                if good_expected:
                    self.assertEqual(got.fingerprint, self.fp["signer"])

    def test_each_signature_alone(self):
        stranger = self.signature(dsse.pae(dsse.IN_TOTO, BODY), "stranger")
        mine = self.signature(dsse.pae(dsse.IN_TOTO, BODY))
        got = self.judged(dsse.encode(dsse.IN_TOTO, BODY, [("", stranger), ("", mine)]))
        self.assertEqual([v.good for v in got], [False, True])

    @unittest.skipUnless(shutil.which("sh"), "needs sh")
    def test_pae_rebuilt_by_printf_holds_for_sqv(self):
        # The PAE as the shell builds it from the format's rule, and sqv alone on it: the
        # signature in the envelope is one over exactly those bytes.
        envelope = dsse.read(dsse.encode(dsse.IN_TOTO, BODY, [
            ("", self.signature(dsse.pae(dsse.IN_TOTO, BODY)))]))
        work = self.k.work
        (work / "envelope.sig").write_bytes(envelope.signatures[0][1])
        subprocess.run(["sh", "-c", 'printf "DSSEv1 %d %s %d %s" "${#1}" "$1" "${#2}" "$2" '
                        '>"$3"', "sh", envelope.payload_type, envelope.payload.decode("ascii"),
                        str(work / "pae")], check=True, env={"LC_ALL": "C"})
        result = subprocess.run(["sqv", "--keyring", str(self.ring["signer"]),
                                 str(work / "envelope.sig"), str(work / "pae")],
                                capture_output=True, check=False)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.decode().split(), [self.fp["signer"]])


if __name__ == "__main__":
    unittest.main()
