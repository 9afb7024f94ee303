"""The names a release may hold, how any name is shown on a terminal, and how a line that names
long paths is kept short."""

import math
import re

# A plain file name: no directory, no leading dot or dash, nothing a shell or a terminal reads.
_PLAIN = re.compile(r"[A-Za-z0-9_+~][A-Za-z0-9._+~-]*", re.ASCII)
# Long enough for any package name; a longer one is no name a release holds.
LONGEST = 255


def is_plain(name):
    """True if NAME (str or bytes) is a plain file name a release can hold."""
    if isinstance(name, bytes):
        try:
            name = name.decode("ascii")
        except UnicodeDecodeError:
            return False
    return len(name) <= LONGEST and _PLAIN.fullmatch(name) is not None


def shown(name):
    """NAME as it may reach a terminal: every control or non-printable character escaped."""
    if isinstance(name, bytes):
        name = name.decode("utf-8", "surrogateescape")
    out = []
    for char in name:
        code = ord(char)
        if char == "\\":
            out.append("\\\\")
        elif 0xDC80 <= code <= 0xDCFF:
            # A byte that is no UTF-8, kept by surrogateescape: shown as the byte it was.
            out.append(f"\\x{code - 0xDC00:02x}")
        elif char.isprintable():
            out.append(char)
        elif code < 0x100:
            out.append(f"\\x{code:02x}")
        elif code < 0x10000:
            out.append(f"\\u{code:04x}")
        else:
            out.append(f"\\U{code:08x}")
    return "".join(out)


def first_not_plain(names):
    """The first of NAMES that is no plain file name, or None."""
    for name in names:
        if not is_plain(name):
            return name
    return None


def shortened_path(path, most):
    """PATH in at most MOST characters where it can be: its first component, "...", and as many
    of its last whole components as fit, of which the last is always kept."""
    if len(path) <= most:
        return path
    parts = path.split("/")
    head = "/".join(parts[:2]) if path.startswith("/") else parts[0]
    tail = parts[-1]
    for part in reversed(parts[2 if path.startswith("/") else 1:-1]):
        if len(f"{head}/.../{part}/{tail}") > most:
            break
        tail = f"{part}/{tail}"
    shorter = f"{head}/.../{tail}"
    return shorter if len(shorter) < len(path) else path


def fitted(line, limit, paths=()):
    """LINE in at most LIMIT characters: first each of PATHS in it shortened in its middle, so
    that the words around them (a tool's reason) stay whole; only then, should they still be too
    long, their end cut, marked "..."."""
    for path in sorted({str(path) for path in paths if str(path)}, key=len, reverse=True):
        if len(line) <= limit:
            break
        count = line.count(path)
        if count:
            most = len(path) - math.ceil((len(line) - limit) / count)
            line = line.replace(path, shortened_path(path, most))
    return line if len(line) <= limit else line[:limit] + "..."
