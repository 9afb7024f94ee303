"""What root.sh's build sandbox adds to bubblewrap's: a seccomp filter, on Flatpak's model, that
refuses the system calls a build has no need of and that reach the kernel's keyrings, other
processes, profiling and BPF, another kernel, mounts, another personality, new user namespaces,
io_uring, sockets of families that no network namespace bounds, or a terminal's input; and a
session keyring of the build's own, so that none of the caller's keys is within its reach even
where a call gets past the filter.

Debian's python3-seccomp (libseccomp's own bindings) compiles the filter; bubblewrap loads it
from a descriptor (--seccomp FD) just before it runs the build."""

import ctypes
import errno
import os
import termios

import seccomp

# <linux/sched.h>; Python's os has it only from 3.12 on.
CLONE_NEWUSER = 0x10000000
# <linux/personality.h>: Linux's own, the personality every process starts with.
PER_LINUX = 0
# <linux/keyctl.h>
KEYCTL_JOIN_SESSION_KEYRING = 1
# <linux/socket.h>: the families a build may make sockets of, Flatpak's (Bluetooth and CAN aside).
SOCKET_FAMILIES = {0, 1, 2, 10, 16}  # AF_UNSPEC, AF_UNIX, AF_INET, AF_INET6, AF_NETLINK

def _token(arch):
    """An architecture's audit token, which libseccomp gives signed in one place and unsigned in
    another."""
    return int(arch) & 0xFFFFFFFF


# The architectures whose system calls the filter judges besides the machine's own, as Flatpak
# adds them: a 32-bit program runs there, and would otherwise get past the filter.
EXTRA_ARCHES = {
    _token(seccomp.Arch.X86_64): [seccomp.Arch.X86],
    _token(seccomp.Arch.AARCH64): [seccomp.Arch.ARM],
}
# The architectures whose clone takes its flags second (CONFIG_CLONE_BACKWARDS2).
FLAGS_SECOND = {_token(seccomp.Arch.S390), _token(seccomp.Arch.S390X)}


def extra_arches(native=None):
    """The architectures the filter adds to NATIVE (this machine's by default)."""
    return EXTRA_ARCHES.get(_token(seccomp.system_arch() if native is None else native), [])


def refused(native=None):
    """(system call, errno, argument rule or None) of every call the filter refuses; NATIVE is
    the libseccomp architecture the build runs on (this machine's by default)."""
    native = seccomp.system_arch() if native is None else native
    perm = errno.EPERM
    flags = 1 if _token(native) in FLAGS_SECOND else 0
    rules = [
        # The kernel's keyrings, where the caller keeps secrets.
        ("add_key", perm, None),
        ("keyctl", perm, None),
        ("request_key", perm, None),
        # Other processes of the same user, profiling and BPF, which have been ways into the
        # kernel and out of sandboxes.
        ("ptrace", perm, None),
        ("perf_event_open", perm, None),
        ("bpf", perm, None),
        ("userfaultfd", perm, None),
        # Another kernel.
        ("kexec_load", perm, None),
        ("kexec_file_load", perm, None),
        # Mounts, old and new.
        ("mount", perm, None),
        ("umount", perm, None),
        ("umount2", perm, None),
        ("pivot_root", perm, None),
        ("chroot", perm, None),
        ("move_mount", perm, None),
        ("open_tree", perm, None),
        ("fsopen", perm, None),
        ("fsmount", perm, None),
        ("fsconfig", perm, None),
        ("fspick", perm, None),
        ("mount_setattr", perm, None),
        # Another personality (such as one without address space randomisation); Linux's own is
        # the one Flatpak lets a native program set.
        ("personality", perm, seccomp.Arg(0, seccomp.NE, PER_LINUX)),
        # New user namespaces, in which a process has every capability again.
        ("unshare", perm, seccomp.Arg(0, seccomp.MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER)),
        ("clone", perm, seccomp.Arg(flags, seccomp.MASKED_EQ, CLONE_NEWUSER, CLONE_NEWUSER)),
        # A filter cannot see clone3's flags, which are in memory: ENOSYS makes the C library
        # fall back to clone.
        ("clone3", errno.ENOSYS, None),
        # Input faked into the terminal, which its shell would run once the build ends; the
        # kernel reads the request's low 32 bits alone.
        ("ioctl", perm, seccomp.Arg(1, seccomp.MASKED_EQ, 0xFFFFFFFF, termios.TIOCSTI)),
        ("ioctl", perm, seccomp.Arg(1, seccomp.MASKED_EQ, 0xFFFFFFFF, termios.TIOCLINUX)),
        # io_uring, whose operations (such as IORING_OP_SOCKET) the filter never sees: ENOSYS,
        # on which its users fall back to the calls it judges.
        ("io_uring_setup", errno.ENOSYS, None),
        ("io_uring_enter", errno.ENOSYS, None),
        ("io_uring_register", errno.ENOSYS, None),
        # The rest of Flatpak's: the kernel's log, accounting, quotas, old and 16-bit code, and
        # the memory placement of other processes.
        ("syslog", perm, None),
        ("acct", perm, None),
        ("quotactl", perm, None),
        ("uselib", perm, None),
        ("modify_ldt", perm, None),
        ("move_pages", perm, None),
        ("migrate_pages", perm, None),
        ("mbind", perm, None),
        ("get_mempolicy", perm, None),
        ("set_mempolicy", perm, None),
    ]
    # Sockets of other families, some of which no network namespace bounds (AF_VSOCK reaches the
    # hypervisor and virtual machines): refused as the kernel refuses a family it lacks. A value
    # with any of its high 32 bits set, which the kernel would cut to an int, is above
    # the last family allowed; libseccomp refuses the 32-bit x86 socketcall(SYS_SOCKET), whose
    # family it cannot see, altogether.
    last = max(SOCKET_FAMILIES)
    rules += [("socket", errno.EAFNOSUPPORT, seccomp.Arg(0, seccomp.EQ, family))
              for family in range(last) if family not in SOCKET_FAMILIES]
    rules.append(("socket", errno.EAFNOSUPPORT, seccomp.Arg(0, seccomp.GT, last)))
    return rules


def build(native=None):
    """The filter, for the machine's own architecture and those EXTRA_ARCHES gives it; a call of
    any other (such as x32's on x86-64) is refused as one the kernel lacks."""
    made = seccomp.SyscallFilter(seccomp.ALLOW)
    made.set_attr(seccomp.Attr.ACT_BADARCH, seccomp.ERRNO(errno.ENOSYS))
    for arch in extra_arches(native):
        made.add_arch(arch)
    for name, number, rule in refused(native):
        if rule is None:
            made.add_rule(seccomp.ERRNO(number), name)
        else:
            made.add_rule(seccomp.ERRNO(number), name, rule)
    return made


def write(path):
    """The filter compiled to the BPF program bubblewrap loads, in PATH, which is made anew."""
    with open(path, "wb") as out:
        build().export_bpf(out)


def join_new_session():
    """Makes this process's session keyring a new, empty one of its own, which its children
    inherit; the caller's is then out of their reach."""
    libc = ctypes.CDLL(None, use_errno=True)
    libc.syscall.restype = ctypes.c_long
    number = seccomp.resolve_syscall(seccomp.Arch.NATIVE, "keyctl")
    serial = libc.syscall(ctypes.c_long(number), ctypes.c_long(KEYCTL_JOIN_SESSION_KEYRING),
                          ctypes.c_void_p(None))
    if serial < 0:
        code = ctypes.get_errno()
        raise OSError(code, f"no session keyring of its own: {os.strerror(code)}")
    return serial

