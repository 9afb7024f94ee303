"""The release's buildinfo as Debian's own deb822 readers take it: python3-debian's Deb822 and
perl's Dpkg::Control (libdpkg-perl, which debrebuild reads a buildinfo with) each read every
paragraph, no field named twice, and every value whole, the same by both, and that of the builds
it records: the maintainer, each build's name, the sha256 and size of each file it made, its tools'
versions and, for builds in a clean root (--clean-root), the commands it ran as root.sh runs them.

usage: deb822-readers.py [--clean-root] VERSION MAINTAINER BUILDINFO BUILD...
  BUILD    each build's directory, in the buildinfo's order, named as its preset
Exits 77, saying why, where a reader is not installed.
"""

import hashlib
import importlib.util
import json
import os
import re
import shlex
import subprocess
import sys

# Each paragraph as Dpkg::Control reads it, in JSON: a list of [field, value] lists, in order.
DPKG_READER = r"""
use strict;
use warnings;
use Dpkg::Control;
use JSON::PP;
open(my $fh, "<", $ARGV[0]) or die "cannot open $ARGV[0]: $!\n";
my @paragraphs;
while (1) {
    my $control = Dpkg::Control->new(type => CTRL_UNKNOWN);
    last unless $control->parse($fh, $ARGV[0]);
    push @paragraphs, [map { [$_, $control->{$_}] } keys %$control];
}
print JSON::PP->new->canonical->encode(\@paragraphs);
"""
_FIELD_LINE = re.compile(r"[^\s#][^:]*:")
_ENTRY = re.compile(r"([a-z0-9][a-z0-9+.-]*(?::[a-z0-9-]+)?) \(= ([^()\s]+)\)")


def lines_of(value):
    """A value as its lines, each without the white space deb822 lets a reader keep or drop."""
    return [line.strip() for line in value.split("\n")]


def entries(value):
    """A "NAME (= VERSION)" list's entries, as {name: version}."""
    found = {}
    if not value.strip():
        return found
    for entry in " ".join(value.split()).split(","):
        match = _ENTRY.fullmatch(entry.strip())
        if match is None:
            raise AssertionError(f"no package and version: {entry!r}")
        found[match.group(1)] = match.group(2)
    return found


def read_by_python(path):
    from debian import deb822  # pylint: disable=import-outside-toplevel
    with open(path, encoding="utf-8") as opened:
        paragraphs = [list(paragraph.items())
                      for paragraph in deb822.Deb822.iter_paragraphs(opened, use_apt_pkg=False)]
    with open(path, encoding="utf-8") as opened:
        first = deb822.BuildInfo(opened)
    return paragraphs, list(first.items())


def read_by_dpkg(path):
    done = subprocess.run(["perl", "-e", DPKG_READER, path], capture_output=True, text=True,
                          check=False)
    if done.returncode != 0:
        raise AssertionError(f"Dpkg::Control refuses it: {done.stderr.strip()}")
    return [[(key, value) for key, value in paragraph] for paragraph in json.loads(done.stdout)]


def raw_fields(path):
    """The names of each paragraph's field lines, as deb822(5) begins a field: what a reader that
    keeps one value a name would lose is a name given twice here."""
    with open(path, encoding="utf-8") as opened:
        text = opened.read()
    return [[line.split(":", 1)[0] for line in block.split("\n") if _FIELD_LINE.match(line)]
            for block in re.split(r"\n\n+", text.strip("\n"))]


def check(path, version, maintainer, builds, clean_root):
    python, first = read_by_python(path)
    dpkg = read_by_dpkg(path)
    raw = raw_fields(path)
    said = []
    for number, names in enumerate(raw):
        lowered = [name.lower() for name in names]
        repeated = sorted({name for name in names if lowered.count(name.lower()) > 1})
        if repeated:
            said.append(f"paragraph {number + 1} names {', '.join(repeated)} more than once")
    if [len(paragraph) for paragraph in python] != [len(names) for names in raw]:
        said.append("python3-debian reads other fields than the file's lines give")
    normal = [[(key, lines_of(value)) for key, value in paragraph] for paragraph in python]
    if normal != [[(key, lines_of(value)) for key, value in paragraph] for paragraph in dpkg]:
        said.append("python3-debian and Dpkg::Control read it otherwise")
    if [(key, lines_of(value)) for key, value in first] != normal[0]:
        said.append("python3-debian's BuildInfo reads its first paragraph otherwise")
    if said:
        return said
    fields = [dict(paragraph) for paragraph in normal]
    release, each = fields[0], fields[1:]
    expected = {"Format": ["1.0"], "Source": ["circle"], "Version": [version],
                "Maintainer": [maintainer]}
    for key, value in expected.items():
        if release.get(key) != value:
            said.append(f"the release's {key} is {release.get(key)}, not {value}")
    if [build.get("Build") for build in each] != [[os.path.basename(b)] for b in builds]:
        said.append(f"its builds are {[build.get('Build') for build in each]}")
        return said
    root = entries(" ".join(release.get("Installed-Build-Depends", [])))
    if clean_root:
        said += root_words(release, root)
    for build, directory in zip(each, builds):
        said += build_words(build, directory, version, maintainer, root, clean_root)
    return said


def root_words(release, root):
    """What is wrong with the clean root's fields of the release's paragraph."""
    said = []
    if len(root) < 100:
        said.append(f"its root holds {len(root)} packages")
    native = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                            check=True).stdout.strip()
    if native not in release.get("Root-Architectures", [""])[0].split():
        said.append(f"its root's architectures leave out {native}")
    # mmdebstrap(1)'s variants.
    if release.get("Root-Variant", [""])[0] not in (
            "extract", "custom", "essential", "apt", "required", "minbase", "buildd", "important",
            "debootstrap", "standard"):
        said.append(f"its root's variant is {release.get('Root-Variant')}")
    sources = [line for line in release.get("Root-Sources", []) if line]
    if not sources or not all(line.startswith(("deb ", "deb-src ", "Types:", "URIs:", "Suites:",
                                               "Components:", "Signed-By:")) for line in sources):
        said.append(f"its root's sources are {sources}")
    # apt's snapshot IDs: the archive's time, in UTC.
    if not re.fullmatch(r"[0-9]{8}T[0-9]{6}Z", release.get("Root-Snapshot", [""])[0]):
        said.append(f"its root's archive time is {release.get('Root-Snapshot')}")
    # A .deb of each package, named as apt names what it downloads: NAME_VERSION_ARCH.deb, an
    # epoch's colon as %3a, and a package of the native architecture or all unqualified.
    debs = {}
    for line in release.get("Root-Checksums-Sha256", []):
        match = re.fullmatch(r"([0-9a-f]{64}) ([0-9]+) ([^_ ]+)_([^_ ]+)_([^_ ]+)\.deb", line)
        if match is None:
            if line:
                said.append(f"its root's .debs hold the line {line!r}")
            continue
        name, version, architecture = match.group(3, 4, 5)
        debs.setdefault(name, set()).add((version.replace("%3a", ":"), architecture))
    for package, version in root.items():
        name, _, qualifier = package.partition(":")
        if not any(has == version and qualifier in ("", architecture)
                   for has, architecture in debs.get(name, ())):
            said.append(f"its root's .debs have none of {package} {version}")
            break
    if sum(len(versions) for versions in debs.values()) != len(root):
        said.append(f"its root's .debs are {sum(len(v) for v in debs.values())}, not {len(root)}")
    return said


def build_words(build, directory, version, maintainer, root, clean_root):
    """What is wrong with a build's paragraph, against the files the build made."""
    preset = os.path.basename(directory)
    said = []
    with open(os.path.join(directory, "package-files.txt"), encoding="utf-8") as opened:
        made = [name for name in opened.read().split() if not name.endswith(".sha256")]
    wanted = [""]
    for name in made:
        with open(os.path.join(directory, name), "rb") as opened:
            data = opened.read()
        wanted.append(f"{hashlib.sha256(data).hexdigest()} {len(data)} {name}")
    if build.get("Checksums-Sha256") != wanted:
        said.append(f"{preset}'s Checksums-Sha256 are {build.get('Checksums-Sha256')}, "
                    f"not {wanted}")
    tools = entries(" ".join(build.get("Tools", [])))
    for name, recorded in tools.items():
        if clean_root:
            here = root.get(name)
        else:
            here = subprocess.run(["dpkg-query", "-W", "-f=${Version}", name],
                                  capture_output=True, text=True, check=False).stdout
        if here != recorded:
            said.append(f"{preset} records {name} {recorded}, where it ran with {here}")
    if not clean_root:
        if build.get("Build-Path") != [os.path.realpath(directory)]:
            said.append(f"{preset}'s Build-Path is {build.get('Build-Path')}")
        return said
    paths = (build.get("Source-Path"), build.get("Build-Path"))
    if paths != ([f"/src/circle-{version}"], [f"/build/{preset}"]):
        said.append(f"{preset}'s paths are {paths}")
    if not {'LC_ALL="C"', 'CIRCLE_CLEAN_ROOT="1"'} <= set(build.get("Environment", [])):
        said.append(f"{preset}'s Environment is {build.get('Environment')}")
    # root.sh's commands, read as bash reads them.
    commands = [shlex.split(line) for line in build.get("Build-Commands", []) if line]
    wanted = [["tar", "-xzf", f"circle-{version}.tar.gz", "-C", "/src"],
              ["cmake", "-S", f"/src/circle-{version}", "-B", f"/build/{preset}", "--preset",
               preset, "-DBUILD_TESTING=OFF", f"-DCIRCLE_MAINTAINER={maintainer}"],
              ["cmake", "--build", f"/build/{preset}"], ["cd", f"/build/{preset}"]]
    packing = commands[len(wanted):]
    if commands[:len(wanted)] != wanted or not packing or not all(
            command[:-1] == ["cpack", "-D", "CPACK_CMAKE_GENERATOR=Ninja", "-G"] and
            command[-1] in ("DEB", "RPM", "TGZ", "ZIP") for command in packing):
        said.append(f"{preset}'s Build-Commands are {commands}")
    return said


def main(arguments):
    clean_root = arguments[:1] == ["--clean-root"]
    arguments = arguments[1:] if clean_root else arguments
    if len(arguments) < 4:
        print(__doc__, file=sys.stderr)
        return 2
    version, maintainer, path, *builds = arguments
    if importlib.util.find_spec("debian") is None:
        print("python3-debian is not installed", file=sys.stderr)
        return 77
    if subprocess.run(["perl", "-MDpkg::Control", "-MJSON::PP", "-e", "1"],
                      capture_output=True, check=False).returncode != 0:
        print("Dpkg::Control is not installed (Debian: libdpkg-perl)", file=sys.stderr)
        return 77
    try:
        said = check(path, version, maintainer, builds, clean_root)
    except AssertionError as error:
        said = [str(error)]
    for words in said:
        print(f"{path}: {words}", file=sys.stderr)
    if said:
        return 1
    print(f"{os.path.basename(path)}: read whole by python3-debian and Dpkg::Control, "
          f"{len(builds)} builds, no field named twice")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
