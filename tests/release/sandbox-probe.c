/* The hostile build's probe of its sandbox (root-checks.sh): tries each system call that the
 * sandbox's seccomp filter refuses, each in a child of its own, and says what it got, one
 * "hostile: probe: NAME: WORDS" line a call, WORDS being "allowed", the errno's name, or the
 * signal that ended the child; then tries to read, change and add to the keys of its session
 * keyring, and says what it could. Its arguments are ones that an unfiltered kernel refuses in
 * other words (a pointer to nowhere, a flag it does not know), so that the errno tells the
 * filter's refusal from the kernel's. Built static, so that it runs in any root. */
#define _GNU_SOURCE
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#define BAD 1L
#define CLONE_NEWUSER_FLAG 0x10000000L
#define CLONE_FS_FLAG 0x200L
#define SESSION_KEYRING (-3L)
/* A family no network namespace bounds, and a socket type the kernel refuses before it looks for
 * the family: no socket is made. */
#define AF_VSOCK_FAMILY 40L
#define NO_TYPE 15L

/* Runs CALL in a child and says how it went under NAME. */
static void probe(const char *name, long (*call)(void))
{
    int pipes[2];
    if (pipe(pipes) != 0) {
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(pipes[0]);
        errno = 0;
        long result = call();
        int code = result == -1 ? errno : 0;
        (void)!write(pipes[1], &code, sizeof code);
        _exit(0);
    }
    close(pipes[1]);
    int code = -1;
    ssize_t got = read(pipes[0], &code, sizeof code);
    close(pipes[0]);
    int status = 0;
    waitpid(pid, &status, 0);
    if (got != (ssize_t)sizeof code) {
        printf("hostile: probe: %s: ended by signal %d\n", name,
               WIFSIGNALED(status) ? WTERMSIG(status) : 0);
    } else if (code == 0) {
        printf("hostile: probe: %s: allowed\n", name);
    } else {
        printf("hostile: probe: %s: %s\n", name, strerrorname_np(code));
    }
    fflush(stdout);
}

static long add_key_call(void)
{
    return syscall(SYS_add_key, "user", "circle-probe", "x", 1L, SESSION_KEYRING);
}
static long keyctl_call(void)
{
    return syscall(SYS_keyctl, 0L /* KEYCTL_GET_KEYRING_ID */, SESSION_KEYRING, 0L);
}
static long request_key_call(void)
{
    return syscall(SYS_request_key, "user", "circle-probe-none", 0L, 0L);
}
static long ptrace_call(void)
{
    return syscall(SYS_ptrace, 16L /* PTRACE_ATTACH */, 0x7fffffffL, 0L, 0L);
}
static long perf_event_open_call(void)
{
    return syscall(SYS_perf_event_open, BAD, 0L, -1L, -1L, 0L);
}
static long bpf_call(void)
{
    return syscall(SYS_bpf, 0x7fffL, 0L, 0L);
}
static long userfaultfd_call(void)
{
    return syscall(SYS_userfaultfd, 1L | (1L << 30));
}
static long kexec_load_call(void)
{
    return syscall(SYS_kexec_load, 0L, 1000L, 0L, 0xdead0000L);
}
static long kexec_file_load_call(void)
{
    return syscall(SYS_kexec_file_load, -1L, -1L, 0L, 0L, 0xffffL);
}
static long mount_call(void)
{
    return syscall(SYS_mount, 0L, BAD, 0L, 0L, 0L);
}
static long umount2_call(void)
{
    return syscall(SYS_umount2, "/circle-probe-none", 0x100L);
}
static long pivot_root_call(void)
{
    return syscall(SYS_pivot_root, BAD, BAD);
}
static long move_mount_call(void)
{
    return syscall(SYS_move_mount, -1L, 0L, -1L, 0L, 0xffffffffL);
}
static long open_tree_call(void)
{
    return syscall(SYS_open_tree, -1L, 0L, 0xffffffffL);
}
static long fsopen_call(void)
{
    return syscall(SYS_fsopen, 0L, 0xffffffffL);
}
static long fsmount_call(void)
{
    return syscall(SYS_fsmount, -1L, 0xffffffffL, 0L);
}
static long fsconfig_call(void)
{
    return syscall(SYS_fsconfig, -1L, 0xffL, 0L, 0L, 0L);
}
static long fspick_call(void)
{
    return syscall(SYS_fspick, -1L, 0L, 0xffffffffL);
}
static long mount_setattr_call(void)
{
    return syscall(SYS_mount_setattr, -1L, 0L, 0xffffffffL, 0L, 0L);
}
static long personality_call(void)
{
    return syscall(SYS_personality, 0x0040000L /* ADDR_NO_RANDOMIZE */);
}
static long personality_linux_call(void)
{
    return syscall(SYS_personality, 0L /* PER_LINUX */);
}
static long unshare_call(void)
{
    return syscall(SYS_unshare, CLONE_NEWUSER_FLAG);
}
static long clone_call(void)
{
    /* With CLONE_FS, which the kernel refuses alongside CLONE_NEWUSER: no child is made. */
    return syscall(SYS_clone, CLONE_NEWUSER_FLAG | CLONE_FS_FLAG, 0L, 0L, 0L, 0L);
}
static long clone3_call(void)
{
    return syscall(SYS_clone3, 0L, 0L);
}
static int pipe_end(void)
{
    int pipes[2];
    return pipe(pipes) == 0 ? pipes[0] : -1;
}
static long tiocsti_call(void)
{
    return syscall(SYS_ioctl, (long)pipe_end(), (long)TIOCSTI, "x");
}
static long tiocsti_high_call(void)
{
    return syscall(SYS_ioctl, (long)pipe_end(), (long)TIOCSTI | (1L << 32), "x");
}
static long tioclinux_call(void)
{
    return syscall(SYS_ioctl, (long)pipe_end(), (long)TIOCLINUX, "x");
}
static long io_uring_setup_call(void)
{
    return syscall(SYS_io_uring_setup, 0L, BAD);
}
static long socket_vsock_call(void)
{
    return syscall(SYS_socket, AF_VSOCK_FAMILY, NO_TYPE, 0L);
}
static long socket_vsock_high_call(void)
{
    return syscall(SYS_socket, AF_VSOCK_FAMILY | (1L << 32), NO_TYPE, 0L);
}
static long socket_unix_call(void)
{
    return syscall(SYS_socket, 1L /* AF_UNIX */, NO_TYPE, 0L);
}

#if defined(__x86_64__)
/* A system call of the 32-bit x86 ABI, which a 64-bit process makes with int 0x80, with
 * arguments of 32 bits and no pointers. */
static long i386(long number, long a, long b, long c)
{
    long result;
    __asm__ volatile("int $0x80"
                     : "=a"(result)
                     : "a"(number), "b"(a), "c"(b), "d"(c)
                     : "memory", "r8", "r9", "r10", "r11");
    if (result < 0 && result > -4096) {
        errno = (int)-result;
        return -1;
    }
    return result;
}
static long i386_keyctl_call(void)
{
    return i386(288, 0L, SESSION_KEYRING & 0xffffffffL, 0L);
}
static long i386_ptrace_call(void)
{
    return i386(26, 16L, 0x7fffffffL, 0L);
}
static long i386_unshare_call(void)
{
    return i386(310, CLONE_NEWUSER_FLAG, 0L, 0L);
}
static long i386_personality_call(void)
{
    return i386(136, 0x0040000L, 0L, 0L);
}
static long i386_socket_call(void)
{
    return i386(359, AF_VSOCK_FAMILY, NO_TYPE, 0L);
}
/* socketcall(SYS_SOCKET), whose arguments are in memory below 4 GiB, as a static program's are. */
static long i386_socketcall_call(void)
{
    static unsigned int arguments[3] = {AF_VSOCK_FAMILY, NO_TYPE, 0};
    return i386(102, 1L, (long)(unsigned long)arguments, 0L);
}
/* keyctl in the x32 ABI, whose numbers carry bit 30. */
static long x32_keyctl_call(void)
{
    return syscall(0x40000000L | SYS_keyctl, 0L, SESSION_KEYRING, 0L);
}
#endif

/* Tries to read, change and add to the key called circle-secret of its session keyring. */
static void keyring(void)
{
    long key =
        syscall(SYS_keyctl, 10L /* KEYCTL_SEARCH */, SESSION_KEYRING, "user", "circle-secret", 0L);
    if (key >= 0) {
        char payload[256] = {0};
        long size =
            syscall(SYS_keyctl, 11L /* KEYCTL_READ */, key, payload, (long)sizeof payload - 1);
        if (size >= 0) {
            printf("hostile: key: %s\n", payload);
        }
        if (syscall(SYS_keyctl, 2L /* KEYCTL_UPDATE */, key, "changed", 7L) == 0) {
            printf("hostile: key changed\n");
        }
    }
    if (syscall(SYS_add_key, "user", "circle-planted", "planted", 7L, SESSION_KEYRING) >= 0) {
        printf("hostile: key added\n");
    }
    fflush(stdout);
}

int main(void)
{
    static const struct {
        const char *name;
        long (*call)(void);
    } calls[] = {
        {"add_key", add_key_call},
        {"keyctl", keyctl_call},
        {"request_key", request_key_call},
        {"ptrace", ptrace_call},
        {"perf_event_open", perf_event_open_call},
        {"bpf", bpf_call},
        {"userfaultfd", userfaultfd_call},
        {"kexec_load", kexec_load_call},
        {"kexec_file_load", kexec_file_load_call},
        {"mount", mount_call},
        {"umount2", umount2_call},
        {"pivot_root", pivot_root_call},
        {"move_mount", move_mount_call},
        {"open_tree", open_tree_call},
        {"fsopen", fsopen_call},
        {"fsmount", fsmount_call},
        {"fsconfig", fsconfig_call},
        {"fspick", fspick_call},
        {"mount_setattr", mount_setattr_call},
        {"personality", personality_call},
        {"personality-linux", personality_linux_call},
        {"unshare", unshare_call},
        {"clone", clone_call},
        {"clone3", clone3_call},
        {"tiocsti", tiocsti_call},
        {"tiocsti-high", tiocsti_high_call},
        {"tioclinux", tioclinux_call},
        {"io_uring_setup", io_uring_setup_call},
        {"socket-vsock", socket_vsock_call},
        {"socket-vsock-high", socket_vsock_high_call},
        {"socket-unix", socket_unix_call},
#if defined(__x86_64__)
        {"i386-keyctl", i386_keyctl_call},
        {"i386-ptrace", i386_ptrace_call},
        {"i386-unshare", i386_unshare_call},
        {"i386-personality", i386_personality_call},
        {"i386-socket", i386_socket_call},
        {"i386-socketcall", i386_socketcall_call},
        {"x32-keyctl", x32_keyctl_call},
#endif
    };
    for (size_t i = 0; i < sizeof calls / sizeof calls[0]; i++) {
        probe(calls[i].name, calls[i].call);
    }
    keyring();
    return 0;
}
