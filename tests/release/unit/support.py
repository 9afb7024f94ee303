"""What the unit tests share: the package's path on sys.path, and a child Python's peak memory."""

import pathlib
import subprocess
import sys

# Run by hand without -B too, the tests write no byte code of the package into the checkout.
sys.dont_write_bytecode = True
PACKAGE_DIR = pathlib.Path(__file__).resolve().parents[3] / "cmake" / "release"
if str(PACKAGE_DIR) not in sys.path:
    sys.path.insert(0, str(PACKAGE_DIR))


def peak_of(setup, code, *arguments, stdin=None):
    """Runs SETUP, then CODE, in a child Python with the package on its path and ARGUMENTS as
    sys.argv[1:]: the words CODE leaves in `said`, and how far the child's peak resident memory
    grew while CODE ran, in KiB."""
    script = (f"import resource, sys\nsys.path.insert(0, {str(PACKAGE_DIR)!r})\n{setup}\n"
              "before = resource.getrusage(resource.RUSAGE_SELF).ru_maxrss\n"
              f"{code}\nprint(said, resource.getrusage(resource.RUSAGE_SELF).ru_maxrss - before)\n")
    child = subprocess.run([sys.executable, "-I", "-B", "-c", script, *map(str, arguments)],
                           input=stdin, capture_output=True, check=True)
    said, peak = child.stdout.decode().rsplit(None, 1)
    return said, int(peak)
