"""Throwaway OpenPGP keys for the unit tests and the release checks, made by gpg in a home of
their own.

Every key is made in the past (gpg's --faked-system-time), so that a test can sign before and
after its expiry or revocation; signatures are made first and the key changed after, as gpg
refuses to sign with a key it already knows to be expired or revoked.

usage: keys.py fixture DIRECTORY   the release checks' keys in DIRECTORY (fixture() says which);
                                   prints when the expired one's public key expires (epoch)
"""

import datetime
import hashlib
import os
import pathlib
import shutil
import subprocess
import sys
import tempfile

HERE = pathlib.Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parents[2] / "cmake" / "release"))

NOW = datetime.datetime.now(datetime.timezone.utc).replace(microsecond=0)
DAY = datetime.timedelta(days=1)

# The menu numbers of gpg's revocation prompt, by the reason code they write.
MENU = {0: "0", 2: "1", 1: "2", 3: "3"}


def stamp(when):
    return when.astimezone(datetime.timezone.utc).strftime("%Y%m%dT%H%M%S")


def have(*tools):
    return all(shutil.which(tool) for tool in tools)


def relabelled(packet_raw, key_id_hex):
    """A v4 signature packet whose unhashed issuer key ID is made KEY_ID_HEX: anyone can, as
    the signature does not cover that area."""
    from circle_release import openpgp  # pylint: disable=import-outside-toplevel
    (packet,) = openpgp.packets(packet_raw)
    body = bytearray(packet.body)
    unhashed = 6 + int.from_bytes(body[4:6], "big")
    area = body[unhashed + 2:unhashed + 2 + int.from_bytes(body[unhashed:unhashed + 2], "big")]
    at = area.find(b"\x09\x10")  # a 9-octet subpacket of type 16, the issuer key ID
    if at < 0:
        raise AssertionError("no unhashed issuer key ID to relabel")
    start = unhashed + 2 + at + 2
    body[start:start + 8] = bytes.fromhex(key_id_hex)
    return packet_raw[:len(packet_raw) - len(packet.body)] + bytes(body)



# What rpmbuild makes the tests' .rpm of: one file, of no architecture.
RPM_RECIPE = """Name: {name}
Version: 1.0
Release: 1
Summary: a package to sign
License: MIT
BuildArch: noarch
%description
A package to sign.
%install
mkdir -p %{{buildroot}}/usr/share/{name}
echo hello > %{{buildroot}}/usr/share/{name}/hello
%files
/usr/share/{name}/hello
"""


class Keys:
    """A gpg home in /tmp (its sockets' paths must be short), removed with its agent by close()."""

    def __init__(self):
        self.home = tempfile.mkdtemp(prefix="circle-gpg.", dir="/tmp")
        self.work = pathlib.Path(tempfile.mkdtemp(prefix="circle-keys."))

    def close(self):
        subprocess.run(["gpgconf", "--kill", "all"], env=self.env(), check=False,
                       capture_output=True)
        shutil.rmtree(self.home, ignore_errors=True)
        shutil.rmtree(self.work, ignore_errors=True)

    def env(self):
        return {"GNUPGHOME": self.home, "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
                "LC_ALL": "C", "TZ": "UTC"}

    def gpg(self, *args, when=None, stdin=None, passphrase=""):
        command = ["gpg", "--batch", "--quiet", "--pinentry-mode", "loopback",
                   "--passphrase", passphrase]
        if when is not None:
            command += ["--faked-system-time", stamp(when) + "!"]
        result = subprocess.run(command + list(args), env=self.env(), input=stdin,
                                capture_output=True, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"gpg {' '.join(args)}: {result.stderr.decode(errors='replace')}")
        return result.stdout

    def fingerprint(self, name):
        for line in self.gpg("--with-colons", "--list-keys", f"={name}").decode().splitlines():
            if line.startswith("fpr:"):
                return line.split(":")[9]
        raise RuntimeError(f"no key {name}")

    def subkeys(self, fingerprint):
        lines = self.gpg("--with-colons", "--list-keys", fingerprint).decode().splitlines()
        return [line.split(":")[9] for line in lines if line.startswith("fpr:")][1:]

    def make(self, name, created=None, algorithm="ed25519", expire="never", passphrase=""):
        """A new signing key, made ten days ago unless CREATED; its fingerprint."""
        self.gpg("--quick-gen-key", name, algorithm, "sign", expire,
                 when=created or NOW - 10 * DAY, passphrase=passphrase)
        return self.fingerprint(name)

    def adopt(self, home, fingerprint):
        """The secret key of FINGERPRINT imported from the gpg home HOME."""
        secret = subprocess.run(
            ["gpg", "--batch", "--pinentry-mode", "loopback", "--passphrase", "",
             "--export-secret-keys", fingerprint],
            env=dict(self.env(), GNUPGHOME=str(home)), capture_output=True, check=True)
        self.gpg("--import", stdin=secret.stdout)

    def sign(self, signers, data, out, when=None, digest=None, armor=True):
        """A detached signature of DATA by every fingerprint of SIGNERS, in one file."""
        args = ["--yes", "--output", str(out)]
        for signer in signers:
            args += ["--local-user", signer + "!"]
        if digest:
            args += ["--digest-algo", digest]
        if armor:
            args.append("--armor")
        self.gpg(*args, "--detach-sign", str(data), when=when)
        return pathlib.Path(out)

    def revoke(self, fingerprint, reason, when, revoker=None):
        """Revokes the key with a reason code (0 none, 1 superseded, 2 compromised, 3 retired),
        dated WHEN, or as its designated revoker REVOKER does: gpg's --gen-revoke and
        --desig-revoke ask their questions on a terminal unless answered on a file descriptor."""
        answers = f"y\n{MENU[reason]}\nrevoked by a test\n\ny\n".encode()
        out = self.work / f"{fingerprint}{'.' + revoker if revoker else ''}.rev"
        how = ["--local-user", revoker, "--desig-revoke"] if revoker else ["--gen-revoke"]
        command = ["gpg", "--no-tty", "--command-fd", "0", "--pinentry-mode", "loopback",
                   "--passphrase", "", "--faked-system-time", stamp(when) + "!", "--yes",
                   "--output", str(out), *how, fingerprint]
        result = subprocess.run(command, env=self.env(), input=answers, capture_output=True,
                                check=False)
        if result.returncode != 0:
            raise RuntimeError(f"gpg {how[-1]}: {result.stderr.decode(errors='replace')}")
        # gpg 2.4.7 refuses to import the designated revocation it has just made ("Bad
        # signature"), which 2.2.40 takes: a caller puts that one in a keys file itself.
        if not revoker:
            self.gpg("--import", str(out))
        return out

    def add_revoker(self, fingerprint, revoker):
        """Names REVOKER the key's designated revoker, through --edit-key's prompts."""
        answers = f"addrevoker\n{revoker}\ny\nsave\n"
        self.gpg("--no-tty", "--command-fd", "0", "--edit-key", fingerprint,
                 stdin=answers.encode())

    def revoke_subkey(self, fingerprint, index, reason, when):
        """Revokes the INDEXth subkey (from 1) through --edit-key's prompts."""
        answers = f"key {index}\nrevkey\ny\n{MENU[reason]}\nrevoked by a test\n\ny\nsave\n"
        command = ["gpg", "--no-tty", "--command-fd", "0", "--pinentry-mode", "loopback",
                   "--passphrase", "", "--faked-system-time", stamp(when) + "!",
                   "--edit-key", fingerprint]
        result = subprocess.run(command, env=self.env(), input=answers.encode(),
                                capture_output=True, check=False)
        if result.returncode != 0:
            raise RuntimeError(f"gpg --edit-key: {result.stderr.decode(errors='replace')}")

    def add_subkey(self, fingerprint, usage, when, algorithm="ed25519"):
        self.gpg("--quick-add-key", fingerprint, algorithm, usage, "never", when=when)

    def expire(self, fingerprint, period, when):
        """Sets the key's expiry to PERIOD (gpg's form, e.g. 1d) after WHEN."""
        self.gpg("--quick-set-expire", fingerprint, period, when=when)

    def rpm(self, signer=None, name="circle-test"):
        """A small noarch .rpm, built in the work directory and signed by SIGNER's key if given:
        its path."""
        top = self.work / f"{name}.top"
        recipe = self.work / f"{name}.rpmbuild"
        recipe.write_text(RPM_RECIPE.format(name=name))
        env = dict(self.env(), HOME=str(self.work))
        subprocess.run(["rpmbuild", "-bb", "--quiet", "--define", f"_topdir {top}", str(recipe)],
                       env=env, check=True, capture_output=True)
        (built,) = (top / "RPMS" / "noarch").glob("*.rpm")
        if signer:
            self.sign_rpm(built, signer)
        return built

    def sign_rpm(self, path, signer):
        """Signs the .rpm at PATH with SIGNER's key, as rpmsign adds a signature header."""
        subprocess.run(["rpmsign", "--addsign", "--define", f"_gpg_name {signer}",
                        "--define", f"__gpg {shutil.which('gpg')}", str(path)],
                       env=dict(self.env(), HOME=str(self.work)), check=True,
                       capture_output=True, stdin=subprocess.DEVNULL)

    def public(self, *fingerprints, name=None, armor=True):
        """The public keys of FINGERPRINTS, as they are now, in a file of their own."""
        out = self.work / (name or ("-".join(f[-8:] for f in fingerprints) + ".asc"))
        out.write_bytes(self.gpg(*(["--armor"] if armor else []), "--export", *fingerprints))
        return out


def fixture(out):
    """The release checks' keys, in OUT: the release key and one of the user's own ("other"),
    and two that verify must not trust once they have signed, "revoked" (with no reason) and
    "expired", all RSA and expiring in a day, in the gpg home whose path OUT/gnupghome holds; a
    fifth protected by the passphrase in OUT/passphrase, which the agent then forgets. Each
    key's fingerprint in OUT/NAME.fingerprint (the release key's in OUT/fingerprint too), and the
    public keys as verify is given them, OUT/NAME-key.asc: the revoked and expired ones revoked
    and expired in a copy of the home, so that the signing home keeps them usable. Returns when
    the expired key's public key expires, in seconds since the epoch."""
    out.mkdir(parents=True, exist_ok=True)
    signing = Keys()
    made = {}
    for name in ("release", "other", "revoked", "expired"):
        made[name] = signing.make(f"circle throwaway {name} key", created=NOW,
                                  algorithm="rsa2048", expire="1d")
    passphrase = "a passphrase"
    made["passphrase"] = signing.make("circle throwaway passphrase key", created=NOW,
                                      algorithm="rsa2048", expire="1d", passphrase=passphrase)
    subprocess.run(["gpgconf", "--reload", "gpg-agent"], env=signing.env(), check=True,
                   capture_output=True)
    (out / "gnupghome").write_text(signing.home + "\n")
    (out / "passphrase").write_text(passphrase + "\n")
    for name, fingerprint in made.items():
        (out / f"{name}.fingerprint").write_text(fingerprint + "\n")
    (out / "fingerprint").write_text(made["release"] + "\n")
    for name in ("release", "other"):
        (out / f"{name}-key.asc").write_bytes(signing.gpg("--armor", "--export", made[name]))
    shutil.rmtree(signing.work, ignore_errors=True)
    aged = Keys()
    try:
        # The agent's sockets stay the signing home's own.
        shutil.copytree(signing.home, aged.home, dirs_exist_ok=True,
                        ignore=shutil.ignore_patterns("S.*"))
        # A second after they were made, as a self-signature must be newer than the last.
        later = NOW + datetime.timedelta(seconds=1)
        aged.revoke(made["revoked"], 0, later)
        aged.expire(made["expired"], "seconds=1", later)
        for name in ("revoked", "expired"):
            (out / f"{name}-key.asc").write_bytes(aged.gpg("--armor", "--export", made[name]))
        listing = aged.gpg("--with-colons", "--list-keys", made["expired"]).decode()
    finally:
        aged.close()
    expires = [line.split(":")[6] for line in listing.splitlines() if line.startswith("pub:")]
    if not expires or not expires[0].isdigit():
        raise RuntimeError(f"the expired key has no expiry: {listing}")
    return int(expires[0])


# Signatures made here rather than by gpg, which writes only well-formed ones: an RSA key's
# secret numbers sign whatever packet a test composes, as an attacker's own tool would.
DIGEST_INFO_SHA256 = bytes.fromhex("3031300d060960864801650304020105000420")


def subpacket(kind, value, critical=False):
    """One signature subpacket (short enough for a one-octet length)."""
    return bytes([1 + len(value), kind | (0x80 if critical else 0)]) + value


def _mpis(data, count):
    out = []
    for _ in range(count):
        bits = int.from_bytes(data[:2], "big")
        size = (bits + 7) // 8
        out.append(int.from_bytes(data[2:2 + size], "big"))
        data = data[2 + size:]
    return out, data


def _mpi(number):
    return number.bit_length().to_bytes(2, "big") + number.to_bytes(
        (number.bit_length() + 7) // 8, "big")


def new_packet(tag, body):
    """A packet of the new format, with a five-octet length."""
    return bytes([0xC0 | tag, 255]) + len(body).to_bytes(4, "big") + body


class RsaSigner:
    """The secret numbers of an unprotected RSA key that gpg exported."""

    def __init__(self, secret_export):
        from circle_release import openpgp  # pylint: disable=import-outside-toplevel
        (packet,) = [p for p in openpgp.packets(secret_export) if p.tag == 5]
        body = packet.body
        if body[0] != 4 or body[5] != 1:
            raise ValueError("not a version 4 RSA key")
        (self.n, self.e), rest = _mpis(body[6:], 2)
        self.public_body = body[:len(body) - len(rest)]
        if rest[0] != 0:
            raise ValueError("the secret key is protected")
        (self.d,), _ = _mpis(rest[1:], 1)

    def _sign(self, digest):
        size = (self.n.bit_length() + 7) // 8
        block = DIGEST_INFO_SHA256 + digest
        encoded = b"\x00\x01" + b"\xff" * (size - len(block) - 3) + b"\x00" + block
        return pow(int.from_bytes(encoded, "big"), self.d, self.n)

    def v4(self, hashed_prefix, hashed, unhashed, sig_type=0x00):
        """A v4 signature packet over HASHED_PREFIX (the signed data, or a key and user ID as a
        certification hashes them) with the given subpacket areas, SHA256 and this key."""
        head = bytes([4, sig_type, 1, 8]) + len(hashed).to_bytes(2, "big") + hashed
        digest = hashlib.sha256(hashed_prefix + head + b"\x04\xff"
                                + len(head).to_bytes(4, "big")).digest()
        body = (head + len(unhashed).to_bytes(2, "big") + unhashed + digest[:2]
                + _mpi(self._sign(digest)))
        return new_packet(2, body)

    def v3(self, data, created, key_id_hex, sig_type=0x00):
        """A version 3 signature packet of DATA, SHA256 and this key."""
        stamp = bytes([sig_type]) + int(created.timestamp()).to_bytes(4, "big")
        digest = hashlib.sha256(data + stamp).digest()
        body = (bytes([3, 5]) + stamp + bytes.fromhex(key_id_hex) + bytes([1, 8]) + digest[:2]
                + _mpi(self._sign(digest)))
        return new_packet(2, body)


def certification_prefix(key_body, user_id):
    """What a certification of USER_ID on the key of KEY_BODY hashes before its own fields."""
    return (b"\x99" + len(key_body).to_bytes(2, "big") + key_body + b"\xb4"
            + len(user_id).to_bytes(4, "big") + user_id)


def main(arguments):
    if len(arguments) != 2 or arguments[0] != "fixture":
        print("usage: keys.py fixture DIRECTORY", file=sys.stderr)
        return 2
    print(fixture(pathlib.Path(arguments[1])))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
