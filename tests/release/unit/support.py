"""What the unit tests share: the package's path on sys.path."""

import pathlib
import sys

# Run by hand without -B too, the tests write no byte code of the package into the checkout.
sys.dont_write_bytecode = True
PACKAGE_DIR = pathlib.Path(__file__).resolve().parents[3] / "cmake" / "release"
if str(PACKAGE_DIR) not in sys.path:
    sys.path.insert(0, str(PACKAGE_DIR))
