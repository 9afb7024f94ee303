"""The build sandbox's seccomp filter refuses each call it names, with its errno, as seen from a
process that installed it, and lets the calls a build makes through; a new session keyring holds
none of the caller's keys."""

import ctypes
import errno
import json
import os
import subprocess
import sys
import termios
import threading
import unittest

import support  # noqa: F401  (puts the package on the path)

try:
    import seccomp
    from circle_release import sandbox
except ImportError:
    seccomp = None

KEY_SPEC_SESSION_KEYRING = -3
# A pointer to nowhere, so that a call the filter lets through fails on its arguments (EFAULT)
# and changes nothing, even as root.
BAD = 1
HIGH = 1 << 32
# <linux/socket.h>, <linux/net.h>: a family no network namespace bounds, and a socket type the
# kernel refuses (EINVAL) before it looks for the family, so that a socket is never made.
AF_UNIX, AF_INET, AF_VSOCK, AF_ALG = 1, 2, 40, 38
NO_TYPE = 15

# (call, arguments, what the filter gives, what the kernel gives without it, 0 for a success or
# None where that depends on the user's privileges) with arguments that the kernel refuses with
# other words (or, as for the keyring, lets through in a throwaway session keyring), so that
# only the filter gives the errno expected.
REFUSED = [
    ("add_key", (b"user", b"circle-unit", b"x", 1, KEY_SPEC_SESSION_KEYRING), errno.EPERM, 0),
    ("keyctl", (0, KEY_SPEC_SESSION_KEYRING, 0), errno.EPERM, 0),
    ("request_key", (b"user", b"circle-unit-none", 0, 0), errno.EPERM, errno.ENOKEY),
    ("ptrace", (16, 0x7FFFFFFF, 0, 0), errno.EPERM, errno.ESRCH),
    ("perf_event_open", (BAD, 0, -1, -1, 0), errno.EPERM, None),
    ("bpf", (0x7FFF, 0, 0), errno.EPERM, None),
    ("userfaultfd", (1 | (1 << 30),), errno.EPERM, errno.EINVAL),
    ("kexec_load", (0, 1000, 0, 0xDEAD0000), errno.EPERM, None),
    ("kexec_file_load", (-1, -1, 0, 0, 0xFFFF), errno.EPERM, None),
    ("mount", (0, BAD, 0, 0, 0), errno.EPERM, None),
    ("umount2", (b"/circle-unit-none", 0x100), errno.EPERM, errno.EINVAL),
    ("pivot_root", (BAD, BAD), errno.EPERM, None),
    ("chroot", (BAD,), errno.EPERM, None),
    ("move_mount", (-1, 0, -1, 0, 0xFFFFFFFF), errno.EPERM, None),
    ("open_tree", (-1, 0, 0xFFFFFFFF), errno.EPERM, errno.EINVAL),
    ("fsopen", (0, 0xFFFFFFFF), errno.EPERM, None),
    ("fsmount", (-1, 0xFFFFFFFF, 0), errno.EPERM, None),
    ("fsconfig", (-1, 0xFF, 0, 0, 0), errno.EPERM, errno.EINVAL),
    ("fspick", (-1, 0, 0xFFFFFFFF), errno.EPERM, None),
    ("mount_setattr", (-1, 0, 0xFFFFFFFF, 0, 0), errno.EPERM, errno.EINVAL),
    # ADDR_NO_RANDOMIZE, which only this throwaway process would get.
    ("personality", (0x0040000,), errno.EPERM, 0),
    ("unshare", (0x10000000,), errno.EPERM, None),
    # With CLONE_FS as well, which the kernel refuses alongside CLONE_NEWUSER.
    ("clone", (0x10000000 | 0x200, 0, 0, 0, 0), errno.EPERM, errno.EINVAL),
    ("clone3", (0, 0), errno.ENOSYS, errno.EINVAL),
    ("ioctl", ("pipe", termios.TIOCSTI, b"x"), errno.EPERM, errno.ENOTTY),
    ("ioctl", ("pipe", termios.TIOCSTI | HIGH, b"x"), errno.EPERM, errno.ENOTTY),
    ("ioctl", ("pipe", termios.TIOCLINUX, b"x"), errno.EPERM, errno.ENOTTY),
    ("syslog", (10, 0, 0), errno.EPERM, None),
    ("io_uring_setup", (0, BAD), errno.ENOSYS, None),
    ("io_uring_enter", (-1, 0, 0, 0, 0, 0), errno.ENOSYS, errno.EBADF),
    ("io_uring_register", (-2, 0, 0, 0), errno.ENOSYS, errno.EBADF),
    ("socket", (AF_VSOCK, NO_TYPE, 0), errno.EAFNOSUPPORT, errno.EINVAL),
    ("socket", (AF_VSOCK | HIGH, NO_TYPE, 0), errno.EAFNOSUPPORT, errno.EINVAL),
    ("socket", (AF_ALG, NO_TYPE, 0), errno.EAFNOSUPPORT, errno.EINVAL),
]
# (call, arguments, errno or 0 for a success) the filter must let through, as a build makes them.
ALLOWED = [
    ("personality", (0,), 0),
    ("unshare", (0,), 0),
    ("ioctl", ("pipe", termios.TCGETS, b"\0" * 64), errno.ENOTTY),
    ("socket", (AF_UNIX, NO_TYPE, 0), errno.EINVAL),
    ("socket", (AF_INET, NO_TYPE, 0), errno.EINVAL),
]


def _call(libc, name, arguments, pipe):
    """(result, errno) of the raw system call NAME."""
    values = []
    for argument in arguments:
        if argument == "pipe":
            values.append(ctypes.c_long(pipe))
        elif isinstance(argument, bytes):
            values.append(ctypes.c_char_p(argument))
        else:
            values.append(ctypes.c_long(argument))
    number = seccomp.resolve_syscall(seccomp.Arch.NATIVE, name)
    ctypes.set_errno(0)
    result = libc.syscall(ctypes.c_long(number), *values)
    return result, (ctypes.get_errno() if result == -1 else 0)


def _filtered(calls):
    """What each of CALLS gives in a child that joined a session keyring of its own and installed
    the filter: [errno or 0], and whether the child could still fork and start a thread."""
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        try:
            os.close(reader)
            sandbox.join_new_session()
            sandbox.build().load()
            libc = ctypes.CDLL(None, use_errno=True)
            libc.syscall.restype = ctypes.c_long
            seen = [_call(libc, name, arguments, writer)[1] for name, arguments, *_ in calls]
            child = os.fork()
            if child == 0:
                os._exit(7)
            forked = os.waitpid(child, 0)[1] == 7 << 8
            started = []
            thread = threading.Thread(target=lambda: started.append(True))
            thread.start()
            thread.join()
            os.write(writer, json.dumps([seen, forked, bool(started)]).encode())
        finally:
            os._exit(0)
    os.close(writer)
    with os.fdopen(reader, "rb") as said:
        data = said.read()
    os.waitpid(pid, 0)
    return json.loads(data)


@unittest.skipIf(seccomp is None, "python3-seccomp is missing")
class Filter(unittest.TestCase):
    def test_refused(self):
        seen, _, _ = _filtered(REFUSED)
        for (name, arguments, expected, _), got in zip(REFUSED, seen):
            with self.subTest(call=name, arguments=arguments):
                self.assertEqual(errno.errorcode.get(got, got), errno.errorcode[expected])

    def test_allowed(self):
        seen, forked, started = _filtered(ALLOWED)
        for (name, arguments, expected), got in zip(ALLOWED, seen):
            with self.subTest(call=name, arguments=arguments):
                self.assertEqual(got, expected)
        self.assertTrue(forked, "a child could not be forked under the filter")
        self.assertTrue(started, "a thread could not be started under the filter")

    def test_refused_unfiltered_otherwise(self):
        """Without the filter the same calls give other words: the errno is the filter's."""
        reader, writer = os.pipe()
        pid = os.fork()
        if pid == 0:
            try:
                os.close(reader)
                sandbox.join_new_session()
                libc = ctypes.CDLL(None, use_errno=True)
                libc.syscall.restype = ctypes.c_long
                seen = [_call(libc, name, arguments, writer)[1] for name, arguments, *_ in REFUSED]
                os.write(writer, json.dumps(seen).encode())
            finally:
                os._exit(0)
        os.close(writer)
        with os.fdopen(reader, "rb") as said:
            seen = json.loads(said.read())
        os.waitpid(pid, 0)
        for (name, arguments, _, unfiltered), got in zip(REFUSED, seen):
            if unfiltered is not None:
                with self.subTest(call=name, arguments=arguments):
                    self.assertEqual(errno.errorcode.get(got, got),
                                     errno.errorcode.get(unfiltered, unfiltered))

    def test_every_rule_is_known(self):
        """Every call the filter names is one libseccomp knows, on this machine's architecture
        or on one it adds."""
        for name, _, _ in sandbox.refused():
            with self.subTest(call=name):
                arches = [seccomp.Arch.NATIVE] + sandbox.extra_arches()
                self.assertTrue(any(seccomp.resolve_syscall(arch, name) >= 0 for arch in arches))


@unittest.skipIf(seccomp is None, "python3-seccomp is missing")
class Session(unittest.TestCase):
    def test_new_session_holds_none_of_the_callers_keys(self):
        script = ("import ctypes, sys\n"
                  "libc = ctypes.CDLL(None, use_errno=True)\n"
                  "libc.syscall.restype = ctypes.c_long\n"
                  "import seccomp\n"
                  "n = seccomp.resolve_syscall(seccomp.Arch.NATIVE, 'keyctl')\n"
                  # KEYCTL_GET_KEYRING_ID of the session keyring, made if need be.
                  "print(libc.syscall(ctypes.c_long(n), ctypes.c_long(0), ctypes.c_long(-3),"
                  " ctypes.c_long(1)))\n")
        release = support.PACKAGE_DIR / "release.py"
        outer = subprocess.run([sys.executable, "-I", "-B", str(release), "new-session",
                                sys.executable, "-I", "-c", script], capture_output=True,
                               check=True, text=True).stdout
        inner = subprocess.run([sys.executable, "-I", "-B", str(release), "new-session",
                                sys.executable, "-I", "-c", script], capture_output=True,
                               check=True, text=True).stdout
        mine = subprocess.run([sys.executable, "-I", "-c", script], capture_output=True,
                              check=True, text=True).stdout
        self.assertGreater(int(outer), 0)
        self.assertNotEqual(outer, inner, "two new sessions share a keyring")
        self.assertNotEqual(outer, mine, "the new session is the caller's")


if __name__ == "__main__":
    unittest.main()
