"""The grammar of SHA256SUMS and of each FILE.sha256: lines of `SHA256  NAME` as sha256sum writes
them, each NAME a plain file name."""

import re

from . import names

_LINE = re.compile(rb"([0-9a-f]{64})  (.*)", re.DOTALL)
# A release's SHA256SUMS lists some 30 files in some 3 KiB: a list larger than this is read no
# further.
LIMIT = 1024 * 1024


class SumsError(ValueError):
    """Why a list of checksums is refused, in words for the user; FAULT and LINE say it to a
    caller that words it its own way."""

    def __init__(self, words, fault, line=b""):
        super().__init__(words)
        self.fault = fault  # large, crlf, empty, cut, line, name or twice
        self.line = line  # the line refused, or the name listed twice, as bytes


def parse(data):
    """DATA, the bytes of SHA256SUMS, as a list of (name, sha256) in its order; refused whole if
    it is larger than LIMIT, has CR LF line ends, a line that is no checksum and a plain file
    name, or a name twice."""
    if len(data) > LIMIT:
        raise SumsError(f"it is more than {LIMIT} bytes, more than a list of a release's files "
                        f"can be", "large")
    if b"\r" in data:
        raise SumsError("its lines end in CR LF, so it was changed on its way (a copy in text "
                        "mode?) and its signature cannot hold", "crlf")
    if not data:
        raise SumsError("it lists nothing", "empty")
    if not data.endswith(b"\n"):
        raise SumsError("its last line has no line end, so it was cut short", "cut")
    listed = []
    seen = set()
    for number, line in enumerate(data[:-1].split(b"\n"), start=1):
        match = _LINE.fullmatch(line)
        if match is None or not names.is_plain(match.group(2)):
            raise SumsError(f"line {number} is not a checksum and a plain file name: "
                            f"{names.shown(line[:200])}", "line" if match is None else "name",
                            line if match is None else match.group(2))
        name = match.group(2).decode("ascii")
        # The same name twice is refused whatever its sums: one of them would go unchecked.
        if name in seen:
            raise SumsError(f"it lists {name} twice", "twice", match.group(2))
        seen.add(name)
        listed.append((name, match.group(1).decode("ascii")))
    return listed


def side_matches(data, name, sha256):
    """True if DATA, the bytes of NAME.sha256, says what SHA256SUMS says of NAME."""
    return data in (f"{sha256}  {name}\n".encode(), f"{sha256}  {name}".encode())


def accounts_for(is_listed, name):
    """True if NAME, a file beside SHA256SUMS, is one it lists (IS_LISTED says of a name) or the
    .sha256 of one."""
    return is_listed(name) or (name.endswith(".sha256") and is_listed(name[:-len(".sha256")]))
