"""sqv's own verdict on a signature, run by a test beside verify's: the keys files concatenated,
as a user would hand them to sqv, and the case's time as the latest a signature may be made."""

import datetime
import pathlib
import subprocess
import tempfile

import keys  # noqa: F401  (puts the package on the path)
# How far ahead a signer's clock may run is verify's rule; the verdict under it is sqv's.
from circle_release.openpgp import SKEW


def signers(keyrings, signature, data, now):
    """The primary fingerprints sqv names as good signers of DATA in SIGNATURE (a path), with
    the keyrings KEYRINGS (paths or bytes, in this order, in one keyring) at NOW; empty when sqv
    refuses."""
    with tempfile.TemporaryDirectory(prefix="circle-sqv.") as work:
        keyring = pathlib.Path(work) / "keyring"
        keyring.write_bytes(b"".join(k if isinstance(k, bytes) else pathlib.Path(k).read_bytes()
                                     for k in keyrings))
        not_after = (now + SKEW).astimezone(datetime.timezone.utc).strftime("%Y-%m-%dT%H:%M:%SZ")
        result = subprocess.run(["sqv", "--not-after", not_after, "--keyring", str(keyring),
                                 "--", str(signature), str(data)], capture_output=True,
                                check=False, stdin=subprocess.DEVNULL)
    if result.returncode != 0:
        return set()
    return set(result.stdout.decode().upper().split())
