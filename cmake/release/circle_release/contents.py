"""What sign.sh checks of a release before it signs it: the directory holds exactly what
SHA256SUMS lists, each a plain file with a plain name, as SHA256SUMS and each .sha256 say."""

import os

from . import intake, names, sums

SUMS = "SHA256SUMS"
SIGNATURE = "SHA256SUMS.asc"
# Enough of a refused line to know it by, and no flood on the terminal.
_SHOWN = 200


def shell_shown(name):
    """NAME (str, maybe with surrogateescape bytes) as sign.sh shows a name: as it is when every
    character is printable ASCII, else quoted as bash's printf %q quotes it, $'...'."""
    data = name.encode("utf-8", "surrogateescape") if isinstance(name, str) else name
    if all(0x20 <= byte < 0x7F for byte in data):
        return data.decode("ascii")
    escapes = {0x07: "\\a", 0x08: "\\b", 0x09: "\\t", 0x0A: "\\n", 0x0B: "\\v", 0x0C: "\\f",
               0x0D: "\\r", 0x1B: "\\E", 0x27: "\\'", 0x5C: "\\\\"}
    out = []
    for byte in data:
        if byte in escapes:
            out.append(escapes[byte])
        elif 0x20 <= byte < 0x7F:
            out.append(chr(byte))
        else:
            out.append(f"\\{byte:03o}")
    return "$'" + "".join(out) + "'"


def _read(release, name):
    """The bytes of NAME, a regular file of RELEASE that the intake found, never through a link,
    up to one more than a list of checksums can hold."""
    # Never waiting on a FIFO's writer, should one have taken the file's place since.
    descriptor = os.open(os.path.join(release, name),
                         os.O_RDONLY | os.O_NOFOLLOW | os.O_NONBLOCK | os.O_CLOEXEC)
    with open(descriptor, "rb") as opened:
        return opened.read(sums.LIMIT + 1)


def _listed(data):
    """SHA256SUMS's DATA as a list of (name, sha256), or raises SumsError with sign.sh's words."""
    try:
        return sums.parse(data)
    except sums.SumsError as error:
        words = {
            "large": f"{SUMS} is larger than {sums.LIMIT} bytes, more than a release's list",
            "crlf": f"{SUMS} has CR LF line ends",
            "empty": f"{SUMS} lists nothing",
            "cut": f"{SUMS}'s last line has no line end, so it was cut short",
            "line": f"{SUMS} has a line '{shell_shown(error.line[:_SHOWN])}'",
            "name": f"{SUMS} lists '{shell_shown(error.line[:_SHOWN])}', which is no plain file "
                    f"name a release can hold",
            "twice": f"{SUMS} lists {shell_shown(error.line)} twice",
        }[error.fault]
        raise sums.SumsError(words, error.fault, error.line) from error


def check(release):
    """The first thing wrong with RELEASE, a directory, in sign.sh's words; "" if nothing is."""
    try:
        taken = intake.take(release, None)
    except intake.TooLarge as error:
        return f"{shell_shown(os.fsdecode(release))}: {error}"
    strays = {stray.name: stray for stray in taken.strays}
    if SUMS not in taken.files:
        stray = strays.get(SUMS)
        return f"{SUMS} is {stray.kind or stray.why if stray else 'missing'}, not a plain file"
    try:
        listed = _listed(_read(release, SUMS))
    except sums.SumsError as error:
        return str(error)
    sha256s = dict(listed)
    for name in sorted(set(taken.files) | set(strays)):
        stray = strays.get(name)
        if stray is not None and stray.kind:
            return f"{shell_shown(name)} is {stray.kind}; a release holds plain files only"
        if name in (SUMS, SIGNATURE):
            continue
        if stray is not None and names.is_plain(name) and sums.accounts_for(sha256s.__contains__,
                                                                             name):
            return f"{shell_shown(name)} is {stray.why}"
        if not sums.accounts_for(sha256s.__contains__, name):
            return f"{shell_shown(name)} is not listed in {SUMS}"
    for name, sha256 in listed:
        if name not in taken.files:
            return f"{name} is listed in {SUMS} and missing"
        if taken.files[name].sha256 != sha256:
            return f"{name} is not the file {SUMS} lists"
        side = f"{name}.sha256"
        if side in taken.files and not sums.side_matches(_read(release, side), name, sha256):
            return f"{side} does not match {SUMS}"
    return ""
