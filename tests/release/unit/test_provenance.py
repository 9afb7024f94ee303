"""provenance.py: the release's SLSA v1 provenance made from a buildinfo and SHA256SUMS, and its
envelope checked against SHA256SUMS with release keys made for the test."""

import base64
import io
import json
import tarfile
import pathlib
import tempfile
import unittest

import keys
import support  # noqa: F401  (puts the package on the path)
from keys import NOW
from test_buildinfo import GOOD

from circle_release import buildinfo, dsse, provenance

SUMS = {"circle-1.0.0.tar.gz": "1" * 64, "circle_1.0.0_amd64.deb": "2" * 64,
        "circle-1.0.0-win32.zip": "3" * 64}


class Made(unittest.TestCase):
    def test_purl(self):
        # Expected by the package URL's rules: pkg:deb/debian/NAME@VERSION?arch=ARCH, the version
        # percent-encoded (":" is %3A, "+" is %2B), an architecture in the name winning.
        table = [
            ("plain", "bash", "5.2.15-2", "amd64", "pkg:deb/debian/bash@5.2.15-2?arch=amd64"),
            ("a +", "bash", "5.2.15-2+b7", "amd64",
             "pkg:deb/debian/bash@5.2.15-2%2Bb7?arch=amd64"),
            ("an epoch", "debugedit", "1:5.0-5", "arm64",
             "pkg:deb/debian/debugedit@1%3A5.0-5?arch=arm64"),
            ("a tilde stays", "gcc", "12~rc1", "amd64", "pkg:deb/debian/gcc@12~rc1?arch=amd64"),
            ("the name's architecture", "musl-dev:armhf", "1.2.3-1", "amd64",
             "pkg:deb/debian/musl-dev@1.2.3-1?arch=armhf"),
            ("no architecture known", "bash", "5", None, "pkg:deb/debian/bash@5"),
        ]
        for case, package, version, arch, expected in table:
            with self.subTest(case):
                self.assertEqual(provenance.purl(package, version, arch), expected)

    def test_name(self):
        self.assertEqual(provenance.file_name("1.0.0"), "circle-1.0.0.intoto.json")
        self.assertTrue(provenance.NAME.match(provenance.file_name("1.0.0~rc1")))
        self.assertFalse(provenance.NAME.match(f"REPRODUCED-BY-{'0' * 40}.intoto.json"))

    def test_statement(self):
        info = buildinfo.parse(GOOD)
        listed = {**SUMS, provenance.file_name("1.0.0"): "4" * 64}
        data = provenance.statement(listed, info, tag="v1.0.0", commit="c" * 40)
        self.assertEqual(data, provenance.statement(dict(reversed(listed.items())), info,
                                                    tag="v1.0.0", commit="c" * 40))
        document = json.loads(data)
        self.assertEqual(document["_type"], "https://in-toto.io/Statement/v1")
        self.assertEqual(document["predicateType"], "https://slsa.dev/provenance/v1")
        # Every file but the provenance itself, which cannot hold its own sum.
        self.assertEqual(document["subject"], [{"name": n, "digest": {"sha256": SUMS[n]}}
                                               for n in sorted(SUMS)])
        definition = document["predicate"]["buildDefinition"]
        self.assertEqual(definition["buildType"], "urn:circle:clean-root-build:v1")
        self.assertEqual(definition["externalParameters"], {
            "source": "circle-1.0.0.tar.gz", "presets": ["release", "windows-x86"],
            "maintainer": "circle release checks <release-checks@circle.invalid>",
            "tag": "v1.0.0", "commit": "c" * 40})
        # The release's root, which both builds share once, each package once.
        self.assertEqual(definition["resolvedDependencies"], [
            {"name": "circle-1.0.0.tar.gz", "uri": "pkg:generic/circle-1.0.0.tar.gz",
             "digest": {"sha256": "1" * 64}},
            {"uri": "pkg:deb/debian/bash@5.2.15-2%2Bb7?arch=amd64"},
            {"uri": "pkg:deb/debian/musl-dev@1.2.3-1?arch=amd64"}])
        self.assertEqual(document["predicate"]["runDetails"],
                         {"builder": {"id": "urn:circle:builder:maintainer"}})


    def test_root_packages_carry_their_debs_sha256(self):
        # Each package's .deb as the root records it: of its own architecture where its name
        # says one, else of the build machine's or all, whose purl says so.
        root = ("Installed-Build-Depends:\n adduser (= 3.134),\n bash (= 5.2.15-2+b7),\n"
                " debugedit (= 1:5.0-5),\n musl-dev:armhf (= 1.2.3-1),\n zip (= 3.0)\n"
                "Root-Checksums-Sha256:\n"
                f" {'a' * 64} 1 adduser_3.134_all.deb\n"
                f" {'b' * 64} 2 bash_5.2.15-2+b7_amd64.deb\n"
                f" {'c' * 64} 3 debugedit_1%3a5.0-5_amd64.deb\n"
                f" {'d' * 64} 4 musl-dev_1.2.3-1_amd64.deb\n"
                f" {'e' * 64} 5 musl-dev_1.2.3-1_armhf.deb\n")
        info = buildinfo.parse("Format: 1.0\nMaintainer: m\n" + root +
                               "\nBuild: release\nBuild-Architecture: amd64\n")
        document = json.loads(provenance.statement({}, info))
        self.assertEqual(document["predicate"]["buildDefinition"]["resolvedDependencies"], [
            {"uri": "pkg:deb/debian/adduser@3.134?arch=all", "digest": {"sha256": "a" * 64}},
            {"uri": "pkg:deb/debian/bash@5.2.15-2%2Bb7?arch=amd64",
             "digest": {"sha256": "b" * 64}},
            {"uri": "pkg:deb/debian/debugedit@1%3A5.0-5?arch=amd64",
             "digest": {"sha256": "c" * 64}},
            {"uri": "pkg:deb/debian/musl-dev@1.2.3-1?arch=armhf", "digest": {"sha256": "e" * 64}},
            # No .deb of it is recorded: its purl alone.
            {"uri": "pkg:deb/debian/zip@3.0?arch=amd64"}])


class MadeForSign(unittest.TestCase):
    def test_made(self):
        # A release as dist.cmake gathers one: the buildinfo, and the source release as git
        # archive writes it, its commit in the pax header's comment.
        with tempfile.TemporaryDirectory() as directory:
            release = pathlib.Path(directory)
            (release / "circle-1.0.0.buildinfo").write_text(GOOD)
            with tarfile.open(release / "circle-1.0.0.tar.gz", "w:gz", format=tarfile.PAX_FORMAT,
                              pax_headers={"comment": "d" * 40}) as tarball:
                entry = tarfile.TarInfo("circle-1.0.0/README.md")
                entry.size = 2
                tarball.addfile(entry, io.BytesIO(b"x\n"))
            listed = {**SUMS, "circle-1.0.0.buildinfo": "7" * 64,
                      "circle-1.0.0.intoto.json": "8" * 64}
            text = "".join(f"{sha256}  {name}\n" for name, sha256 in listed.items()).encode()
            name, payload, pae = provenance.made(text, release)
            self.assertEqual(name, "circle-1.0.0.intoto.json")
            self.assertEqual(pae, b"DSSEv1 28 application/vnd.in-toto+json %d %s" % (len(payload),
                                                                                     payload))
            document = json.loads(payload)
            external = document["predicate"]["buildDefinition"]["externalParameters"]
            self.assertEqual((external["tag"], external["commit"]), ("v1.0.0", "d" * 40))
            self.assertEqual([s["name"] for s in document["subject"]],
                             sorted([*SUMS, "circle-1.0.0.buildinfo"]))
            # With no buildinfo, no provenance.
            self.assertIsNone(provenance.made(b"".join(
                f"{sha256}  {name}\n".encode() for name, sha256 in SUMS.items()), release))


@unittest.skipUnless(keys.have("gpg", "gpgconf", "sqv"), "needs gpg and sqv")
class Checked(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        k = cls.k = keys.Keys()
        cls.addClassCleanup(k.close)
        cls.fp = {name: k.make(f"circle {name}") for name in ("release", "stranger")}
        cls.ring = {name: k.public(fp, name=f"{name}.asc") for name, fp in cls.fp.items()}

    def envelope(self, payload, signer="release", payload_type=dsse.IN_TOTO):
        pae = self.k.work / "pae"
        pae.write_bytes(dsse.pae(payload_type, payload))
        signature = self.k.sign([self.fp[signer]], pae, self.k.work / "pae.sig", armor=False)
        return dsse.encode(payload_type, payload, [(self.fp[signer], signature.read_bytes())])

    def test_table(self):
        info = buildinfo.parse(GOOD)
        good = provenance.statement(SUMS, info)
        fewer = provenance.statement(dict(list(SUMS.items())[:2]), info)
        other = provenance.statement({**SUMS, "circle_1.0.0_amd64.deb": "5" * 64}, info)
        document = json.loads(good)
        document["subject"].append({"name": "circle-1.0.0.tar.gz", "digest": {"sha256": "6" * 64}})
        twice = json.dumps(document).encode()
        # case, envelope, good, words as a pattern
        table = [
            ("good", self.envelope(good), True,
             r"^signed by [0-9A-F]{40}: the provenance of the 3 files of SHA256SUMS$"),
            ("by a key not a release key", self.envelope(good, "stranger"), False,
             r"^refused: no good signature by a release key$"),
            ("a file left out", self.envelope(fewer), False,
             r"^refused: its subjects are not the files of SHA256SUMS with their sums "
             r"\(\"circle-1\.0\.0-win32\.zip\"\)$"),
            ("another sum", self.envelope(other), False,
             r"^refused: its subjects are not the files of SHA256SUMS with their sums "
             r"\(\"circle_1\.0\.0_amd64\.deb\", \"circle_1\.0\.0_amd64\.deb\"\)$"),
            ("a file named twice with two sums", self.envelope(twice), False,
             r"^refused: a subject is not a name with one sha256$"),
            ("another payloadType", self.envelope(good, payload_type="application/json"), False,
             r"^refused: its payloadType is not application/vnd\.in-toto\+json$"),
            ("a rebuilder's summary, not provenance", self.envelope(
                good.replace(b"https://slsa.dev/provenance/v1",
                             b"https://slsa.dev/verification_summary/v1")), False,
             r"^refused: its predicateType is not https://slsa\.dev/provenance/v1$"),
            ("not an envelope", b"{}", False, r"^refused: not a DSSE envelope \(no payloadType\)$"),
        ]
        listed = {**SUMS, provenance.file_name("1.0.0"): "4" * 64}
        for case, data, good_expected, words in table:
            with self.subTest(case):
                got = provenance.check(data, [self.ring["release"]], listed, NOW)
                self.assertEqual(got.good, good_expected, got)
                self.assertRegex(got.words, words)

    def test_payload_is_the_statement(self):
        data = provenance.statement(SUMS, buildinfo.parse(GOOD))
        written = json.loads(self.envelope(data))
        self.assertEqual(base64.b64decode(written["payload"]), data)


if __name__ == "__main__":
    unittest.main()
