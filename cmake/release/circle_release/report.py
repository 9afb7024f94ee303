"""Each file's verdict, and the lines that say them: one a file, `NAME: signed and reproduced` or
`NAME: ` and what is wrong, every name shown without a control character."""

from . import names, provenance

# The Debian packages of the tools verify runs, for the words of a missing one.
DEBIAN_PACKAGES = ("python3 python3-seccomp sqv osslsigncode zip git cmake bubblewrap, gnupg for "
                   "--attest, and mmdebstrap for a clean root, which --here does without")


class Usage(Exception):
    """A wrong usage or a missing tool: status 2, with these words."""


class Verdicts:
    """What was found wrong with each file SHA256SUMS lists, in its order: "" while it holds."""

    def __init__(self, listing):
        self.listing = listing
        self.names = [name for name, _ in listing]
        self.problems = {name: "" for name in self.names}
        self.others = 0

    def listed(self, name):
        return name in self.problems

    def note(self, name, words):
        """The first thing found wrong with NAME is the one said."""
        if self.listed(name) and not self.problems[name]:
            self.problems[name] = words

    def holds(self, name):
        return self.listed(name) and not self.problems[name]

    def holding(self):
        return [name for name in self.names if self.holds(name)]

    def stray(self):
        """Something beside the release that it does not account for."""
        self.others += 1

    def failed(self):
        return self.others > 0 or any(self.problems.values())


class Lines:
    """The lines verify prints on standard output, in order."""

    def __init__(self):
        self.lines = []

    def add(self, name, words):
        self.lines.append(f"{names.shown(name)}: {words}")

    def say(self, line):
        self.lines.append(line)

    def print(self):
        for line in self.lines:
            print(line, flush=False)


def verdict(verdicts, name, source, rebuilt):
    """The words of NAME's line, once every stage has had its say: (words, holds)."""
    if verdicts.problems[name]:
        return f"NOT VERIFIED: {verdicts.problems[name]}", False
    if name == source.name and source.compared:
        return f"signed, and {source.compared}", True
    if name in (source.name, source.buildinfo):
        return "signed (the rebuilds' source and settings)", True
    if provenance.NAME.match(name):
        # It holds: stage_provenance noted one that does not.
        return "signed (the release's provenance, of every file of SHA256SUMS)", True
    if rebuilt.problem:
        return f"NOT VERIFIED: signed, and not rebuilt: {rebuilt.problem}", False
    if name in rebuilt.made:
        return "signed and reproduced", True
    if name in rebuilt.failed_for:
        return f"NOT VERIFIED: {rebuilt.failed[rebuilt.failed_for[name]]}", False
    if rebuilt.failed:
        # A build that failed before it listed its packages may be the one that makes this file.
        return "NOT VERIFIED: " + "; ".join(rebuilt.failed[preset] for preset in rebuilt.failed
                                            ), False
    return "NOT VERIFIED: no build the release records makes it", False


def files(lines, verdicts, source, rebuilt):
    """A line for each file SHA256SUMS lists; each that does not hold counts as failed."""
    for name in verdicts.names:
        words, holds = verdict(verdicts, name, source, rebuilt)
        if not holds:
            verdicts.note(name, words)
        lines.add(name, words)
