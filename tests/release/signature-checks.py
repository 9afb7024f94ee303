"""The release checks' signature and statement cases, one a call, as tests/release/CMakeLists.txt
declares them: the signed release's SHA256SUMS (a copy) signed again with keys made for the case,
in the past where the case needs it, and verify run on it as a user would, its words checked.

usage: signature-checks.py CASE SOURCE WORK
  CASE    verify/sig-NAME or verify/statement-NAME, a row of CASES below
  SOURCE  the checkout under test
  WORK    the directory the release checks share, where the fixtures left the signed release
          (signed/), its keys (keys/) and the clone verify runs from (a/)
Exit status 0 for a pass, 1 for a failure, 77 for a case skipped, with the reason.
"""

import base64
import datetime
import hashlib
import json
import os
import pathlib
import re
import shutil
import subprocess
import sys

SKIP = 77
DAY = datetime.timedelta(days=1)


class Failed(Exception):
    pass


class Skipped(Exception):
    pass


def armoured(binary):
    """Signature packets in the armour gpg writes, as sign.sh publishes them."""
    # The checksum is the one verify reads armour with; Case puts its package on the path.
    from circle_release.openpgp import crc24  # pylint: disable=import-outside-toplevel
    text = base64.b64encode(binary).decode()
    lines = [text[i:i + 64] for i in range(0, len(text), 64)]
    checksum = base64.b64encode(crc24(binary).to_bytes(3, "big")).decode()
    return ("-----BEGIN PGP SIGNATURE-----\n\n" + "\n".join(lines) + f"\n={checksum}\n"
            "-----END PGP SIGNATURE-----\n").encode()


class Case:
    """One case's release copy, its own gpg home with the release key's secret imported, and
    verify's run on the copy."""

    def __init__(self, name, source, work):
        self.name = name
        self.work = work
        self.scripts = work / "a" / "cmake" / "release"
        sys.path.insert(0, str(source / "tests" / "release" / "unit"))
        sys.path.insert(0, str(self.scripts))
        import keys  # pylint: disable=import-outside-toplevel
        import sqvrun  # pylint: disable=import-outside-toplevel
        self.keys_module = keys
        self.sqvrun = sqvrun
        self.fixture = work / "keys"
        self.release_fp = (self.fixture / "fingerprint").read_text().strip()
        self.release_key = self.fixture / "release-key.asc"
        self.logs = work / "logs"
        self.logs.mkdir(exist_ok=True)
        self.tmp = work / "tmp" / name.replace("/", "-")
        shutil.rmtree(self.tmp, ignore_errors=True)
        self.tmp.mkdir(parents=True)
        self.release = work / "verify" / name.replace("/", "-")
        shutil.rmtree(self.release, ignore_errors=True)
        self.release.parent.mkdir(exist_ok=True)
        shutil.copytree(work / "signed", self.release, symlinks=True)
        self.k = keys.Keys()
        try:
            self.k.adopt((self.fixture / "gnupghome").read_text().strip(), self.release_fp)
        except BaseException:
            self.k.close()  # its agent and home go, whatever stopped the case
            raise
        self.now = keys.NOW

    def close(self):
        self.k.close()

    def key(self, name, **options):
        """A new key of the case, made ten days ago; its fingerprint."""
        return self.k.make(f"circle case {name} key", **options)

    def public(self, *fingerprints, name=None):
        return self.k.public(*fingerprints, name=name)

    def sign_sums(self, *signings):
        """SHA256SUMS.asc made again: one signature packet per (fingerprint, time, hash)."""
        packets = b""
        for i, (fingerprint, when, digest) in enumerate(signings):
            out = self.k.work / f"sums-{i}.sig"
            self.k.sign([fingerprint], self.release / "SHA256SUMS", out, when=when,
                        digest=digest, armor=False)
            packets += out.read_bytes()
        (self.release / "SHA256SUMS.asc").write_bytes(armoured(packets))

    def rpms(self):
        return sorted(self.release.glob("*.rpm"))

    def sign_rpms(self, fingerprint, when=None):
        """The .rpm files signed again by FINGERPRINT (at WHEN), and SHA256SUMS made again and
        signed by the release key, so that only their own signatures differ."""
        # rpmsign runs gpg with these options after its own: a clock in the past for the case.
        extra = (["--define", "_gpg_sign_cmd_extra_args --faked-system-time "
                  f"{self.keys_module.stamp(when)}!"] if when else [])
        env = dict(self.k.env(), HOME=str(self.k.work))
        for rpm in self.rpms():
            for args in (["--delsign"],
                         ["--addsign", "--define", f"_gpg_name {fingerprint}",
                          "--define", f"__gpg {shutil.which('gpg')}", *extra]):
                subprocess.run(["rpmsign", *args, str(rpm)], env=env, check=True,
                               capture_output=True, stdin=subprocess.DEVNULL)
        files = ";".join(str(rpm) for rpm in self.rpms())
        subprocess.run(["cmake", f"-DFILE={files}", f"-DDIRECTORY={self.release}", "-P",
                        str(self.scripts / "checksums.cmake")], check=True, capture_output=True)
        # The release's provenance made again by the release key, of the new sums.
        _provenance(self, self.release_fp)

    def sums(self):
        pairs = {}
        for line in (self.release / "SHA256SUMS").read_text().splitlines():
            sha256, name = line.split("  ", 1)
            pairs[name] = sha256
        return pairs

    def statement(self, fingerprint, subjects=None, name=None):
        """A rebuilder's statement beside the release, of SUBJECTS (every file by default)."""
        from circle_release import dsse, statements  # pylint: disable=import-outside-toplevel
        if subjects is None:
            return statements.write(self.sums(), self.release, fingerprint, env=self.k.env())
        path = self.release / (name or statements.file_name(fingerprint))
        payload = json.dumps({
            "_type": statements.STATEMENT_TYPE, "predicateType": statements.PREDICATE_TYPE,
            "predicate": {"verifier": {"id": statements.VERIFIER + fingerprint},
                          "verificationResult": "PASSED"},
            "subject": [{"name": n, "digest": {"sha256": s}} for n, s in subjects]}).encode()
        pae = self.tmp / "statement.pae"
        pae.write_bytes(dsse.pae(dsse.IN_TOTO, payload))
        signature = self.k.sign([fingerprint], pae, self.tmp / "statement.sig", armor=False)
        path.write_bytes(dsse.encode(dsse.IN_TOTO, payload,
                                     [(fingerprint, signature.read_bytes())]))
        return path

    def verify(self, *options, sqv_keys=None):
        """verify's status and lines, as a user runs it, rebuilding with this machine's tools,
        once its verdicts were found to be sqv's own with the --key files (or SQV_KEYS, where
        verify is to put a revocation with its key), unless it refused its usage."""
        env = dict(os.environ, TMPDIR=str(self.tmp), LC_ALL="C",
                   CIRCLE_AUTHENTICODE_CA=str(self.fixture / "authenticode.pem"),
                   CIRCLE_ROOT_CACHE=str(self.work / "roots"))
        result = subprocess.run([str(self.scripts / "verify.sh"), *map(str, options), "--here",
                                 str(self.release)], env=env, capture_output=True, check=False,
                                stdin=subprocess.DEVNULL)
        text = result.stdout.decode("utf-8", "replace") + result.stderr.decode("utf-8",
                                                                                "replace")
        (self.logs / self.name.replace("/", "-")).write_text(text)
        print(text, end="")
        lines = text.splitlines()
        if result.returncode != 2:
            self.agree(lines, sqv_keys or [value for option, value in zip(options, options[1:])
                                           if option == "--key"])
        return result.returncode, lines

    def agree(self, lines, keys):
        """The signers verify names of SHA256SUMS, and the .rpm signatures it counts, are those
        that sqv finds good with KEYS at the case's time."""
        from circle_release import rpmsig  # pylint: disable=import-outside-toplevel
        said = {m.group(1) for m in (re.match(r"SHA256SUMS: signed by ([0-9A-F]+)", line)
                                     for line in lines) if m}
        found = self.sqvrun.signers(keys, self.release / "SHA256SUMS.asc",
                                    self.release / "SHA256SUMS", self.now)
        if said != found:
            raise Failed(f"verify's signers of SHA256SUMS, {sorted(said)}, are not sqv's, "
                         f"{sorted(found)}")
        if not any(re.fullmatch(SUMS_HELD, line) for line in lines):
            return  # the .rpm signatures are judged only under a good SHA256SUMS
        for rpm in self.rpms():
            header, packet = rpmsig.header_and_signature(rpm.read_bytes())
            (self.tmp / "header").write_bytes(header)
            (self.tmp / "header.sig").write_bytes(packet or b"")
            found = self.sqvrun.signers(keys, self.tmp / "header.sig", self.tmp / "header",
                                        self.now)
            refused = any(line.startswith(f"{rpm.name}: NOT VERIFIED: its RPM signature does "
                                          "not verify: ") for line in lines)
            if refused == bool(found):
                raise Failed(f"verify {'refused' if refused else 'counted'} the signature of "
                             f"{rpm.name}, and sqv found it good by {sorted(found) or 'none'}")


def expect(lines, status, wanted_status, present=(), absent=()):
    """Every pattern of PRESENT matches a whole line, none of ABSENT matches one."""
    if wanted_status is not None and status != wanted_status:
        raise Failed(f"verify exited {status}, not {wanted_status}")
    for pattern in present:
        if not any(re.fullmatch(pattern, line) for line in lines):
            raise Failed(f"no line matches: {pattern}")
    for pattern in absent:
        found = [line for line in lines if re.fullmatch(pattern, line)]
        if found:
            raise Failed(f"a line matches {pattern}: {found[0]}")


def fp_words(fingerprint, user):
    return re.escape(f"{fingerprint} (circle case {user} key)")


SUMS_REFUSED = r"SHA256SUMS: NOT VERIFIED: .*"
# A signature stage that held: the buildinfo is read only under a good signature of SHA256SUMS.
SUMS_HELD = r"circle-[0-9.]+\.buildinfo: signed \(the rebuilds' source and settings\)"
RPM_REFUSED = r".*\.rpm: NOT VERIFIED: .*RPM signature.*"
# A statement that counts for nothing, in verify's words and the statement's own.
NOT_COUNTED = r"(not counted: )?(refused: )?"


def release_line(case):
    return rf"SHA256SUMS: signed by {re.escape(case.release_fp)} \(circle throwaway release key\)"


# Each case: what it does to the copy, how verify is run, and what it must say. A good
# signature's case checks the signature stage's words and that the stages after it ran; the
# rebuild's own verdicts belong to the rebuild's cases.

def sig_expired_after(case):
    # Expired two days after it was made, a day after it signed: good, with the date.
    expired = case.key("expired", expire="2d")
    case.sign_sums((case.release_fp, None, None), (expired, case.now - 9 * DAY, None))
    status, lines = case.verify("--key", case.release_key, "--key", case.public(expired),
                                "--signatures", 2)
    expect(lines, status, None, [
        rf"SHA256SUMS: signed by {fp_words(expired, 'expired')}: good; its key expired on "
        rf"{(case.now - 8 * DAY).strftime('%Y-%m-%d')} .* UTC, after it signed",
        release_line(case), SUMS_HELD], [SUMS_REFUSED, RPM_REFUSED])


def sig_superseded_after(case):
    old = case.key("superseded")
    case.sign_sums((case.release_fp, None, None), (old, case.now - 9 * DAY, None))
    case.k.revoke(old, 1, case.now - 8 * DAY)
    status, lines = case.verify("--key", case.release_key, "--key", case.public(old),
                                "--signatures", 2)
    expect(lines, status, None, [
        rf"SHA256SUMS: signed by {fp_words(old, 'superseded')}: good; its key was revoked as "
        rf"superseded on {(case.now - 8 * DAY).strftime('%Y-%m-%d %H:%M:%S')} UTC, after it "
        r"signed", release_line(case), SUMS_HELD], [SUMS_REFUSED, RPM_REFUSED])


def _compromised(case, beside_release):
    bad = case.key("compromised")
    signings = [(bad, case.now - 9 * DAY, None)]
    if beside_release:
        signings.insert(0, (case.release_fp, None, None))
    case.sign_sums(*signings)
    case.k.revoke(bad, 2, case.now - 8 * DAY)
    status, lines = case.verify("--key", case.release_key, "--key", case.public(bad),
                                "--signatures", 2 if beside_release else 1)
    when = (case.now - 8 * DAY).strftime("%Y-%m-%d %H:%M:%S")
    expect(lines, status, 1, [
        rf"SHA256SUMS: a signature by {fp_words(bad, 'compromised')} counts for nothing: "
        rf"refused: its key was revoked as compromised on {when} UTC, which refuses every "
        r"signature by it",
        r"SHA256SUMS: NOT VERIFIED: 1 good signers, and 2 are needed" if beside_release else
        r"SHA256SUMS: NOT VERIFIED: no good signature by a key of .*: refused: its key was "
        r"revoked as compromised on .*"], [SUMS_HELD])


def sig_compromised(case):
    # Signed the day before its key was revoked as compromised: refused all the same.
    _compromised(case, beside_release=False)


def sig_compromised_cosigner(case):
    # Beside a good signature: it counts for nothing, so two signers are not there.
    _compromised(case, beside_release=True)


def sig_future(case):
    case.sign_sums((case.release_fp, case.now + datetime.timedelta(hours=20), None))
    status, lines = case.verify("--key", case.release_key)
    expect(lines, status, 1, [
        rf"SHA256SUMS: a signature by {re.escape(case.release_fp)} \(circle throwaway release "
        r"key\) counts for nothing: refused: from the future: made on .*",
        r"SHA256SUMS: NOT VERIFIED: no good signature by a key of .*: refused: from the future.*"
    ], [SUMS_HELD])


def sig_sha1(case):
    case.sign_sums((case.release_fp, None, "SHA1"))
    status, lines = case.verify("--key", case.release_key)
    expect(lines, status, 1, [
        r"SHA256SUMS: a signature by .* counts for nothing: refused: made with SHA-1, a hash "
        r"too weak to trust",
        r"SHA256SUMS: NOT VERIFIED: no good signature by a key of .*SHA-1.*"], [SUMS_HELD])


def sig_two_signers(case):
    second = case.key("second")
    case.sign_sums((case.release_fp, None, None), (second, None, None))
    status, lines = case.verify("--key", case.release_key, "--key", case.public(second),
                                "--signatures", 2)
    expect(lines, status, None, [release_line(case),
                                 rf"SHA256SUMS: signed by {fp_words(second, 'second')}",
                                 SUMS_HELD], [SUMS_REFUSED, RPM_REFUSED])


def sig_two_wanted_one_given(case):
    status, lines = case.verify("--key", case.release_key, "--signatures", 2)
    expect(lines, status, 1, [release_line(case),
                              r"SHA256SUMS: NOT VERIFIED: 1 good signers, and 2 are needed"],
           [SUMS_HELD])


def sig_further_key_not_given(case):
    # A further signature by a key nobody gave: named, and it counts for nothing either way.
    stranger = case.key("stranger")
    case.sign_sums((case.release_fp, None, None), (stranger, None, None))
    said = (rf"SHA256SUMS: a signature by {stranger} counts for nothing: not counted: by a key "
            rf"not in the given keyrings \(fingerprint {stranger}\)")
    status, lines = case.verify("--key", case.release_key)
    expect(lines, status, None, [release_line(case), said, SUMS_HELD],
           [SUMS_REFUSED, RPM_REFUSED])
    status, lines = case.verify("--key", case.release_key, "--signatures", 2)
    expect(lines, status, 1, [said, r"SHA256SUMS: NOT VERIFIED: 1 good signers, and 2 are "
                              r"needed"])


def sig_revoked_subkey(case):
    # The release key given with two subkeys it revoked: the keys file still works, for
    # SHA256SUMS and for the .rpm files alike.
    case.k.add_subkey(case.release_fp, "sign", None)
    case.k.add_subkey(case.release_fp, "encr", None, algorithm="cv25519")
    case.k.revoke_subkey(case.release_fp, 1, 1, case.now)
    case.k.revoke_subkey(case.release_fp, 2, 2, case.now)
    keys = case.public(case.release_fp, name="with-revoked-subkeys.asc")
    listing = case.k.gpg("--with-colons", "--list-keys", case.release_fp).decode()
    if listing.count("\nsub:r:") != 2:
        raise Failed(f"the case's key has not two revoked subkeys:\n{listing}")
    status, lines = case.verify("--key", keys)
    expect(lines, status, None, [release_line(case), SUMS_HELD], [SUMS_REFUSED, RPM_REFUSED])


def sig_rpm_revoked(case):
    bad = case.key("rpm revoked")
    case.sign_rpms(bad, case.now - 9 * DAY)
    case.k.revoke(bad, 2, case.now - 8 * DAY)
    status, lines = case.verify("--key", case.release_key, "--key", case.public(bad))
    expect(lines, status, 1, [release_line(case), SUMS_HELD,
                              r".*\.rpm: NOT VERIFIED: its RPM signature does not verify: "
                              r"refused: its key was revoked as compromised on .*"])


def sig_rpm_expired(case):
    # Signed five days ago by a key whose expiry, set nine days ago, came a day later.
    old = case.key("rpm expired")
    case.sign_rpms(old, case.now - 5 * DAY)
    case.k.expire(old, "1d", case.now - 9 * DAY)
    status, lines = case.verify("--key", case.release_key, "--key", case.public(old))
    expect(lines, status, 1, [release_line(case), SUMS_HELD,
                              r".*\.rpm: NOT VERIFIED: its RPM signature does not verify: "
                              r"refused: its key expired on .*, before it signed on .*"])


def sig_rpm_not_sums_signer(case):
    other = case.key("rpm other")
    case.sign_rpms(other)
    status, lines = case.verify("--key", case.release_key, "--key", case.public(other))
    expect(lines, status, 1, [release_line(case), SUMS_HELD,
                              rf".*\.rpm: NOT VERIFIED: its RPM signature is by {other}, no "
                              r"signer of SHA256SUMS"])


def _revocation_given(case, layout):
    # SHA256SUMS signed by a key the day before it was revoked as compromised, the revocation
    # given as gpg --gen-revoke writes it: refused, however the keys files hold it.
    bad = case.key("revoked")
    case.sign_sums((bad, case.now - 9 * DAY, None))
    key = case.public(bad, name="revoked.asc")
    revocation = case.k.revoke(bad, 2, case.now - 8 * DAY)

    def joined(name, *parts):
        path = case.tmp / name
        path.write_bytes(b"".join(part.read_bytes() for part in parts))
        return path

    given = {"apart": [case.release_key, key, revocation],
             "appended": [case.release_key, joined("appended.asc", key, revocation)],
             "after-other": [joined("after-other.asc", case.release_key, revocation), key]}[layout]
    status, lines = case.verify(*(f for path in given for f in ("--key", path)),
                                sqv_keys=[case.release_key, key, revocation])
    when = (case.now - 8 * DAY).strftime("%Y-%m-%d %H:%M:%S")
    expect(lines, status, 1, [
        rf"SHA256SUMS: a signature by {fp_words(bad, 'revoked')} counts for nothing: refused: "
        rf"its key was revoked as compromised on {when} UTC, which refuses every signature by it",
        r"SHA256SUMS: NOT VERIFIED: no good signature by a key of .*: refused: its key was "
        r"revoked as compromised on .*"], [SUMS_HELD, r"SHA256SUMS: signed by .*"])


def _keys_refused(case, kind):
    # A keys file beside the release key's that gives no key: named, as a wrong usage.
    path = case.tmp / f"{kind}.asc"
    if kind == "no-key":
        path.write_bytes(b"The keys that sign releases: none here.\n")
        words = (rf"verify: {re.escape(str(path))} holds no release key; name a keys file with "
                 r"--key")
    else:
        stranger = case.key("stranger")
        shutil.copyfile(case.k.revoke(stranger, 2, case.now - DAY), path)
        words = (rf"verify: {re.escape(str(path))}: it holds a revocation by fingerprint "
                 rf"{stranger}, a key that none of the keys files given holds: give that key's "
                 r"file too")
    status, lines = case.verify("--key", case.release_key, "--key", path)
    expect(lines, status, 2, [words], [r"SHA256SUMS: .*"])


# What each gives verify: the keys files of a revocation for compromise, or one keys file that
# verify refuses beside the release key's.
def sig_revocation_apart(case):
    _revocation_given(case, "apart")


def sig_revocation_appended(case):
    _revocation_given(case, "appended")


def sig_revocation_after_other(case):
    _revocation_given(case, "after-other")


def sig_keys_no_key(case):
    _keys_refused(case, "no-key")


def sig_keys_unplaceable(case):
    _keys_refused(case, "unplaceable")


def statement_junk_beside_good(case):
    rebuilder = case.key("rebuilder")
    good = case.statement(rebuilder)
    from circle_release import dsse  # pylint: disable=import-outside-toplevel
    junk = case.release / f"REPRODUCED-BY-{'0' * 40}.intoto.json"
    # The good statement's envelope, its signature replaced by junk.
    envelope = dsse.read(good.read_bytes())
    junk.write_bytes(dsse.encode(envelope.payload_type, envelope.payload, [("", b"junk")]))
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key",
                                case.public(rebuilder))
    total = len(case.sums())
    expect(lines, status, None, [
        rf"{good.name}: reproduced by {fp_words(rebuilder, 'rebuilder')}: {total} of the "
        rf"{total} files of SHA256SUMS",
        rf"{junk.name}: {NOT_COUNTED}its signature is not an OpenPGP signature: .*"])


def statement_release_key(case):
    # The maintainer's own statement, even with the release key given as a rebuilder's too.
    path = case.statement(case.release_fp)
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key", case.release_key)
    expect(lines, status, None, [
        rf"{path.name}: {NOT_COUNTED}signed by the release key {case.release_fp}, and a "
        r"release key's statement is no rebuilder's", release_line(case)])


def statement_rebuilder_not_release(case):
    # A rebuilder's key signs SHA256SUMS: it is trusted for statements only.
    rebuilder = case.key("rebuilder")
    case.sign_sums((rebuilder, None, None))
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key",
                                case.public(rebuilder))
    expect(lines, status, 1, [
        rf"SHA256SUMS: a signature by {rebuilder} counts for nothing: not counted: by a key not "
        r"in the given keyrings .*",
        r"SHA256SUMS: NOT VERIFIED: no good signature by a key of .*"], [SUMS_HELD])


def statement_repeated_subject(case):
    rebuilder = case.key("rebuilder")
    name, sha256 = next(iter(case.sums().items()))
    path = case.statement(rebuilder, [(name, sha256)] * 40)
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key",
                                case.public(rebuilder))
    expect(lines, status, None, [
        rf"{path.name}: reproduced by {fp_words(rebuilder, 'rebuilder')}: 1 of the "
        rf"{len(case.sums())} files of SHA256SUMS"])


def statement_symlink(case):
    rebuilder = case.key("rebuilder")
    real = case.statement(rebuilder)
    elsewhere = case.tmp / "elsewhere"
    elsewhere.mkdir()
    moved = elsewhere / real.name
    os.rename(real, moved)
    os.symlink(moved, real)
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key",
                                case.public(rebuilder))
    expect(lines, status, None, [rf"{re.escape(real.name)}: not counted: .*link.*"],
           [rf"{re.escape(real.name)}: reproduced by .*"])


def statement_oversize(case):
    rebuilder = case.key("rebuilder")
    subjects = list(case.sums().items()) * (1 + 1024 * 1024 // (100 * len(case.sums())))
    path = case.statement(rebuilder, subjects)
    if path.stat().st_size <= 1024 * 1024:
        raise Failed(f"the case's statement is only {path.stat().st_size} bytes")
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key",
                                case.public(rebuilder))
    expect(lines, status, None, [rf"{path.name}: {NOT_COUNTED}({path.name} is [0-9]+ bytes, "
                                 r"more than a statement's [0-9]+|.*larger than .*)"],
           [rf"{path.name}: reproduced by .*"])


def statement_old_form(case):
    # A statement of the form before DSSE envelopes, a .json and its .json.asc: named, counted for
    # nothing, and no stray that fails the release.
    rebuilder = case.key("rebuilder")
    path = case.release / f"REPRODUCED-BY-{rebuilder}.json"
    path.write_text(json.dumps({"_type": "https://in-toto.io/Statement/v1",
                                "predicateType": "urn:circle:reproduced:v1",
                                "subject": [{"name": n, "digest": {"sha256": s}}
                                            for n, s in case.sums().items()]}))
    case.k.sign([rebuilder], path, pathlib.Path(f"{path}.asc"))
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key",
                                case.public(rebuilder))
    old = r"not counted: a statement of the form before DSSE envelopes \(REPRODUCED-BY-" \
          r"<fingerprint>\.intoto\.json\), which verify no longer reads"
    expect(lines, status, 0, [rf"{re.escape(path.name)}: {old}",
                              rf"{re.escape(path.name)}\.asc: {old}"],
           [r".*NOT VERIFIED: SHA256SUMS does not list it"])


def _provenance(case, signer, sums=None):
    """The release's provenance of SUMS (SHA256SUMS's by default), signed by SIGNER, listed in
    SHA256SUMS, and SHA256SUMS signed again by the release key."""
    # pylint: disable=import-outside-toplevel
    from circle_release import buildinfo, dsse, provenance
    listed = case.sums()
    info_name = next(name for name in listed if name.endswith(".buildinfo"))
    info = buildinfo.parse((case.release / info_name).read_text())
    payload = provenance.statement(listed if sums is None else sums, info)
    pae = case.tmp / "provenance.pae"
    pae.write_bytes(dsse.pae(dsse.IN_TOTO, payload))
    signature = case.k.sign([signer], pae, case.tmp / "provenance.sig", armor=False)
    path = case.release / provenance.file_name(info_name[len("circle-"):-len(".buildinfo")])
    path.write_bytes(dsse.encode(dsse.IN_TOTO, payload, [(signer, signature.read_bytes())]))
    # SHA256SUMS lists it last, as sign.sh does, in place of the one it listed.
    lines = [f"{sha256}  {name}\n" for name, sha256 in listed.items() if name != path.name]
    lines.append(f"{hashlib.sha256(path.read_bytes()).hexdigest()}  {path.name}\n")
    (case.release / "SHA256SUMS").write_text("".join(lines))
    case.sign_sums((case.release_fp, None, None))
    return path


def sig_provenance(case):
    # The release's provenance by its release key, of every file: it holds, and so does all else.
    path = _provenance(case, case.release_fp)
    status, lines = case.verify("--key", case.release_key)
    expect(lines, status, 0, [rf"{re.escape(path.name)}: signed \(the release's provenance, of "
                              r"every file of SHA256SUMS\)", release_line(case)])


def sig_provenance_not_release_key(case):
    # A provenance signed by a key not given as a release key holds nothing up.
    rebuilder = case.key("rebuilder")
    path = _provenance(case, rebuilder)
    status, lines = case.verify("--key", case.release_key, "--rebuilder-key",
                                case.public(rebuilder))
    expect(lines, status, 1, [rf"{re.escape(path.name)}: NOT VERIFIED: the release's provenance, "
                              r"refused: no good signature by a release key"])


def sig_provenance_other_subjects(case):
    # The release key's provenance of other bytes of a package than those SHA256SUMS lists.
    sums = case.sums()
    deb = next(name for name in sums if name.endswith("_amd64.deb"))
    path = _provenance(case, case.release_fp, {**sums, deb: "0" * 64})
    status, lines = case.verify("--key", case.release_key)
    expect(lines, status, 1, [rf"{re.escape(path.name)}: NOT VERIFIED: the release's provenance, "
                              r"refused: its subjects are not the files of SHA256SUMS with their "
                              rf"sums \(\"{re.escape(deb)}\", \"{re.escape(deb)}\"\)"])


CASES = {f"verify/{function.__name__.replace('_', '-')}": function
         for function in (sig_expired_after, sig_superseded_after, sig_compromised,
                          sig_compromised_cosigner, sig_future, sig_sha1, sig_two_signers,
                          sig_two_wanted_one_given, sig_further_key_not_given,
                          sig_revoked_subkey, sig_rpm_revoked, sig_rpm_expired,
                          sig_rpm_not_sums_signer, statement_junk_beside_good,
                          statement_release_key, statement_rebuilder_not_release,
                          statement_repeated_subject, statement_symlink, statement_oversize,
                          statement_old_form, sig_provenance, sig_provenance_not_release_key,
                          sig_provenance_other_subjects,
                          sig_revocation_apart, sig_revocation_appended,
                          sig_revocation_after_other, sig_keys_no_key, sig_keys_unplaceable)}


def main(arguments):
    if len(arguments) != 3 or arguments[0] not in CASES:
        print(f"usage: signature-checks.py CASE SOURCE WORK; CASE one of: {' '.join(CASES)}",
              file=sys.stderr)
        return 2
    name, source, work = arguments[0], pathlib.Path(arguments[1]), pathlib.Path(arguments[2])
    for tool in ("gpg", "gpgconf", "sqv", "rpmsign", "cmake", "osslsigncode", "zip"):
        if shutil.which(tool) is None:
            if os.environ.get("CI") == "true":
                print(f"FAILED: {tool} is not installed, and CI runs every case")
                return 1
            print(f"skipped: {tool} is not installed")
            return SKIP
    case = Case(name, source, work)
    try:
        CASES[name](case)
    except Failed as failure:
        print(f"FAILED: {failure}")
        return 1
    finally:
        case.close()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
