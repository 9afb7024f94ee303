"""Every parser of the release tools against inputs mutated from a valid example of its own, made
here: a fixed seed and a fixed number of mutations each, so that every run tries the same inputs.
A row fails on any exception but the module's own error, and on any result that admits what the
example's verdict would refuse (a changed signature or file still good, a changed SHA256SUMS still
taken for the same list)."""

import dataclasses
import hashlib
import io
import random
import tarfile
import unittest
import zipfile

import keys
import test_buildinfo
from keys import NOW

from circle_release import (archives, buildinfo, contents, dsse, exezip, openpgp, rpmsig,
                            statements, sums)

SEED = 20270105
# Mutations of each example that a parser alone reads, and of those each of which costs a run
# of sqv.
COUNT = 2000
JUDGED = 150
# The failing mutations a row names, enough to reproduce them by their numbers.
NAMED = 5

FILES = {"circle_1.0.0_amd64.deb": b"a package\n", "circle-1.0.0-1.x86_64.rpm": b"another\n",
         "circle-1.0.0.tar.gz": b"the source\n"}
# A release's buildinfo as dist.cmake writes one.
BUILDINFO = test_buildinfo.GOOD.encode()


def mutations(data, count, name):
    """COUNT inputs, each DATA with a few bytes flipped, set, inserted, removed or repeated, or
    cut short: the same ones on every run, for the row NAME."""
    rng = random.Random(f"{SEED} {name}")
    edges = (0x00, 0x01, 0x7F, 0x80, 0xFF, 0x0A, 0x0D, 0x20, 0x2D)
    for _ in range(count):
        out = bytearray(data)
        for _ in range(rng.choice((1, 1, 1, 2, 3, 6))):
            at = rng.randrange(len(out) + 1)
            kind = rng.randrange(6)
            if kind == 0 and at < len(out):
                out[at] ^= 1 << rng.randrange(8)
            elif kind == 1 and at < len(out):
                out[at] = rng.choice(edges) if rng.random() < 0.5 else rng.randrange(256)
            elif kind == 2:
                out[at:at] = bytes(rng.randrange(256) for _ in range(rng.randrange(1, 9)))
            elif kind == 3:
                del out[at:at + rng.randrange(1, 17)]
            elif kind == 4:
                out[at:at] = out[at:at + rng.randrange(1, 33)]
            elif kind == 5 and rng.random() < 0.2:
                del out[at:]
        yield bytes(out)


@dataclasses.dataclass
class Row:
    name: str
    example: str  # the Examples attribute that holds the valid input
    read: object  # (examples, input) -> result; raises the module's own error when it refuses
    errors: tuple  # the module's own errors
    admits: object = None  # (examples, input, result) -> words when the result admits too much
    count: int = COUNT
    needs: tuple = ()


class Examples:
    """The valid inputs, made with throwaway keys and the tools that make a release's files."""

    def __init__(self):
        self.k = keys.Keys()
        work = self.work = self.k.work
        k = self.k
        self.fp = {name: k.make(f"circle fuzz {name}") for name in ("release", "rebuilder")}
        self.ring = {name: k.public(fp, name=f"{name}.asc") for name, fp in self.fp.items()}
        self.key_binary = k.gpg("--export", self.fp["release"])
        self.sha256s = {name: hashlib.sha256(data).hexdigest() for name, data in FILES.items()}
        self.sums = "".join(f"{sha}  {name}\n" for name, sha in sorted(self.sha256s.items())
                            ).encode()
        self.sums_path = work / "SHA256SUMS"
        self.sums_path.write_bytes(self.sums)
        k.sign([self.fp["release"]], self.sums_path, work / "SHA256SUMS.asc")
        self.armoured = (work / "SHA256SUMS.asc").read_bytes()
        k.sign([self.fp["release"]], self.sums_path, work / "SHA256SUMS.sig", armor=False)
        self.binary = (work / "SHA256SUMS.sig").read_bytes()
        self.side = f"{self.sha256s['circle_1.0.0_amd64.deb']}  circle_1.0.0_amd64.deb\n".encode()
        self.buildinfo = BUILDINFO
        self.statement = statements.statement(self.sha256s, self.fp["rebuilder"], NOW)
        self.statement_name = statements.file_name(self.fp["rebuilder"])
        # The envelope as --attest writes it: a binary signature of DSSE's encoding.
        signed = work / "statement.pae"
        signed.write_bytes(dsse.pae(dsse.IN_TOTO, self.statement))
        k.sign([self.fp["rebuilder"]], signed, work / "statement.sig", armor=False)
        self.envelope = dsse.encode(dsse.IN_TOTO, self.statement, [
            (self.fp["rebuilder"], (work / "statement.sig").read_bytes())])
        self.zip = _zip()
        self.tar = _tar()
        self.rpm = self._rpm() if keys.have("rpmbuild", "rpmsign") else None
        self.count = 0

    def _rpm(self):
        return self.k.rpm(self.fp["release"], "circle-fuzz").read_bytes()

    def close(self):
        self.k.close()

    def file(self, data, name="input"):
        """DATA in a new file of its own, named NAME, in a directory of its own."""
        self.count += 1
        directory = self.work / f"case-{self.count}"
        directory.mkdir()
        path = directory / name
        path.write_bytes(data)
        return path


def _zip():
    """A .zip as the release's: a top directory, a LICENSE and a bin/circle.exe, deflated."""
    out = io.BytesIO()
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as opened:
        for name, data, mode in (("circle-1.0.0-win32/LICENSE", b"MIT License\n" * 4, 0o644),
                                 ("circle-1.0.0-win32/bin/circle.exe", b"MZ" + bytes(range(200)),
                                  0o755)):
            info = zipfile.ZipInfo(name, (2024, 1, 2, 3, 4, 6))
            info.external_attr = (0o100000 | mode) << 16
            info.compress_type = zipfile.ZIP_DEFLATED
            opened.writestr(info, data)
    return out.getvalue()


def _tar():
    """A gzip-compressed tar as git archive writes one: a pax global header, a directory, files."""
    out = io.BytesIO()
    with tarfile.open(fileobj=out, mode="w:gz", format=tarfile.PAX_FORMAT,
                      pax_headers={"comment": "0" * 40}) as opened:
        top = tarfile.TarInfo("circle-1.0.0")
        top.type, top.mode, top.mtime = tarfile.DIRTYPE, 0o775, 1_700_000_000
        opened.addfile(top)
        for name, data in (("CMakeLists.txt", b"project(circle)\n" * 8), ("LICENSE", b"MIT\n")):
            info = tarfile.TarInfo(f"circle-1.0.0/{name}")
            info.size, info.mode, info.mtime = len(data), 0o664, 1_700_000_000
            opened.addfile(info, io.BytesIO(data))
    return out.getvalue()


# The rows' readers and their rules.

def _signed_parts(body):
    """What a v4 signature's own signature covers or is: all but its unhashed subpackets."""
    if len(body) < 6 or body[0] != 4:
        return body
    hashed = 6 + int.from_bytes(body[4:6], "big")
    unhashed = hashed + 2 + int.from_bytes(body[hashed:hashed + 2], "big")
    return body[:hashed], body[unhashed:]


def _judged_signature(x, data):
    return openpgp.judge_detached(x.sums_path, x.file(data), [x.ring["release"]], NOW)


def _good_only_if_signed_parts_kept(x, data, verdicts):
    if not any(v.good for v in verdicts):
        return ""
    (original,) = openpgp.signature_packets(x.binary)
    kept = [p for p in openpgp.signature_packets(data)
            if _signed_parts(p.body) == _signed_parts(original.body)]
    return "" if kept else f"a changed signature still holds: {verdicts}"


def _judged_data(x, data):
    return openpgp.judge_detached(x.file(data), x.file(x.armoured), [x.ring["release"]], NOW)


def _never_good(x, data, verdicts):
    good = [v for v in (verdicts if isinstance(verdicts, list) else [verdicts]) if v.good]
    return f"a changed file still holds: {good}" if good else ""


def _rpm_judged(x, data):
    return rpmsig.judge(x.file(data, "circle.rpm"), [x.ring["release"]], NOW)


def _rpm_good_only_if_signed_kept(x, data, verdict):
    if not verdict.good:
        return ""
    if data[rpmsig.signature_end(data):] == x.rpm[rpmsig.signature_end(x.rpm):]:
        return ""
    return f"a changed main header or payload still holds: {verdict}"


def _sums_same_list_same_bytes(x, data, listed):
    if listed == sums.parse(x.sums) and data != x.sums:
        return "another SHA256SUMS taken for the same list"
    wrong = [name for name, sha in listed if not names_plain(name) or len(sha) != 64]
    return f"names or sums it should refuse: {wrong}" if wrong else ""


def names_plain(name):
    from circle_release import names  # pylint: disable=import-outside-toplevel
    return names.is_plain(name)


def _side_only_its_forms(x, data, matches):
    forms = (x.side, x.side.rstrip(b"\n"))
    return "another .sha256 taken as matching" if matches and data not in forms else ""


def _contents(x, data):
    release = x.file(data, "SHA256SUMS").parent
    for name, content in FILES.items():
        (release / name).write_bytes(content)
    return contents.check(release)


def _contents_only_the_list(x, data, said):
    return "another SHA256SUMS taken as the release's" if said == "" and data != x.sums else ""


def _buildinfo(x, data):
    info = buildinfo.parse(data.decode("utf-8"))
    buildinfo.root_list(info, ["cmake"])
    return info


def _buildinfo_fields(x, data, info):
    wrong = [b.preset for b in info.builds if not buildinfo._PRESET.fullmatch(b.preset)]
    if any(ord(char) < 0x20 or ord(char) == 0x7F for char in info.maintainer):
        wrong.append(info.maintainer)
    return f"fields it should refuse: {wrong}" if wrong else ""


def _subjects_fields(x, data, subjects):
    wrong = [s for s in subjects if not isinstance(s[0], str) or len(s[1]) != 64
             or s[1].strip("0123456789abcdef")]
    return f"subjects it should refuse: {wrong}" if wrong else ""


def _statement_judged(x, data):
    return statements.check(x.file(data, x.statement_name), [x.ring["rebuilder"]],
                            [x.ring["release"]], x.sha256s, NOW)


def _exe_entries(x, data):
    path = x.file(data, "circle.zip")
    return [exezip.read_entry(path, entry) for entry in exezip.exe_entries(path)]


def _zip_differences(x, data):
    return archives.zip_differences(x.file(data, "published.zip"), x.file(x.zip, "rebuilt.zip"))


def _zip_said_or_same(x, data, words):
    return "" if isinstance(words, list) and all(isinstance(w, str) for w in words) else \
        f"no list of words: {words!r}"


def _tar_differences(x, data):
    return archives.tar_differences(io.BytesIO(data), io.BytesIO(x.tar))


ROWS = [
    Row("openpgp-armoured-signature", "armoured",
        lambda x, d: [openpgp.parse_signature(p.body) for p in openpgp.signature_packets(d)],
        (openpgp.PacketError,)),
    Row("openpgp-binary-signature", "binary",
        lambda x, d: [openpgp.parse_signature(p.body) for p in openpgp.signature_packets(d)],
        (openpgp.PacketError,)),
    Row("openpgp-keys", "key_binary", lambda x, d: openpgp.read_keys(d), (openpgp.PacketError,)),
    Row("openpgp-judged-signature", "binary", _judged_signature, (openpgp.PacketError,),
        _good_only_if_signed_parts_kept, JUDGED, ("sqv",)),
    Row("openpgp-judged-data", "sums", _judged_data, (openpgp.PacketError,), _never_good,
        JUDGED, ("sqv",)),
    Row("rpm-header", "rpm", lambda x, d: rpmsig.parse(d), (rpmsig.RpmError,),
        needs=("rpmbuild", "rpmsign")),
    Row("rpm-judged", "rpm", _rpm_judged, (), _rpm_good_only_if_signed_kept, JUDGED,
        ("sqv", "rpmbuild", "rpmsign")),
    Row("sha256sums", "sums", lambda x, d: sums.parse(d), (sums.SumsError,),
        _sums_same_list_same_bytes),
    Row("side-sha256", "side", lambda x, d: sums.side_matches(
        d, "circle_1.0.0_amd64.deb", x.sha256s["circle_1.0.0_amd64.deb"]), (),
        _side_only_its_forms),
    Row("contents", "sums", _contents, (), _contents_only_the_list, 500),
    Row("buildinfo", "buildinfo", _buildinfo, (buildinfo.BuildinfoError, UnicodeDecodeError),
        _buildinfo_fields),
    Row("statement-subjects", "statement",
        lambda x, d: statements._subjects(d, x.fp["rebuilder"]), (ValueError,), _subjects_fields),
    Row("dsse-envelope", "envelope", lambda x, d: dsse.read(d), (dsse.EnvelopeError,)),
    Row("statement-judged", "envelope", _statement_judged, (), _never_good, JUDGED, ("sqv",)),
    Row("zip-exe-entries", "zip", _exe_entries, (exezip.ExeZipError,)),
    Row("zip-differences", "zip", _zip_differences, (), _zip_said_or_same),
    Row("tar-differences", "tar", _tar_differences, (), _zip_said_or_same),
]


@unittest.skipUnless(keys.have("gpg", "gpgconf"), "needs gpg")
class Fuzz(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.x = Examples()
        cls.addClassCleanup(cls.x.close)

    def run_row(self, row):
        if not keys.have(*row.needs):
            self.skipTest(f"needs {' '.join(row.needs)}")
        example = getattr(self.x, row.example)
        # The example itself is read, and its verdict is the one to hold to.
        row.read(self.x, example)
        faults = []
        for number, data in enumerate(mutations(example, row.count, row.name)):
            try:
                result = row.read(self.x, data)
            except row.errors:
                continue
            except Exception as error:  # pylint: disable=broad-except
                faults.append(f"mutation {number}: {type(error).__name__}: {error}")
            else:
                said = row.admits(self.x, data, result) if row.admits else ""
                if said and data != example:
                    faults.append(f"mutation {number}: {said}")
            if len(faults) >= NAMED:
                break
        self.assertEqual(faults, [], f"{row.name}: {len(faults)} mutations found faults")


for _row in ROWS:
    def _test(self, row=_row):
        self.run_row(row)
    _test.__name__ = f"test_{_row.name.replace('-', '_')}"
    setattr(Fuzz, _test.__name__, _test)


if __name__ == "__main__":
    unittest.main()
