#ifdef __MINGW32__
// libstdc++ has MinGW replace printf with its own, which hands every character to msvcrt's fputc,
// and Wine's fputc writes the buffer out at each newline, so the figure would leave in a write a
// line. The runtime's own printf keeps the buffer whole. libstdc++'s configuration sets the choice
// again, so a C header has to make it first.
#define __USE_MINGW_ANSI_STDIO 0
#include <stdio.h>
#endif
#ifdef _MSC_VER
// strerror is what perror would say; the runtime's own choice of words is wanted here.
#define _CRT_SECURE_NO_WARNINGS
#endif
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#ifdef _WIN32
#include <cstdlib>
#include <cwchar>
#include <windows.h>
#endif

namespace {

// Why a call on standard output failed: errno, and on Windows the system's own error code.
struct failure {
    int error;
    unsigned long code;
};

// From here on, whatever reason errno or the system holds is this run's own.
void forget_failures()
{
    errno = 0;
#ifdef _WIN32
    SetLastError(ERROR_SUCCESS);
    _doserrno = ERROR_SUCCESS;
#endif
}

failure last_failure()
{
#ifdef _WIN32
    return {errno, _doserrno};
#else
    return {errno, 0};
#endif
}

// The error line is gathered whole in standard error's own buffer and leaves in one write, so that
// it cannot interleave with what another process sharing standard error writes.
void report(const char *reason)
{
    static char buffer[1024];
    std::setvbuf(stderr, buffer, _IOFBF, sizeof buffer);
    std::fputs("circle: write error: ", stderr);
    std::fputs(reason, stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

#ifdef _WIN32
// A console displays UTF-16 whatever its code page, so the line goes to one as that; a file or a
// pipe gets bytes in the system's code page, as other programs write them.
void report(const wchar_t *reason, std::size_t length)
{
    HANDLE error = GetStdHandle(STD_ERROR_HANDLE);
    DWORD mode = 0;
    if (GetConsoleMode(error, &mode) != 0) {
        static const wchar_t prefix[] = L"circle: write error: ";
        const std::size_t prefix_length = (sizeof prefix / sizeof prefix[0]) - 1;
        wchar_t line[600];
        length = length < 512 ? length : 512;
        std::wmemcpy(line, prefix, prefix_length);
        std::wmemcpy(line + prefix_length, reason, length);
        std::wmemcpy(line + prefix_length + length, L"\r\n", 2);
        DWORD written = 0;
        WriteConsoleW(error, line, static_cast<DWORD>(prefix_length + length + 2), &written,
                      nullptr);
        return;
    }
    char text[2048];
    const int bytes = WideCharToMultiByte(CP_ACP, 0, reason, static_cast<int>(length), text,
                                          sizeof text - 1, nullptr, nullptr);
    text[bytes] = '\0';
    report(text);
}

void report_errno()
{
    wchar_t reason[512];
    const int length = MultiByteToWideChar(CP_ACP, 0, std::strerror(errno), -1, reason, 512);
    report(reason, length > 0 ? static_cast<std::size_t>(length) - 1 : 0);
}

// The Windows runtime turns most system error codes into EINVAL, "Invalid argument", and keeps the
// code in _doserrno, so that catch-all is worded from the code: by its errno where one means the
// same, else by the system's own message, cut to one line, else by its number. No code at all is a
// write that took fewer bytes than it was given and said nothing, which Microsoft's runtime calls a
// full disk.
void report_windows_reason(unsigned long code)
{
    switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        errno = EPIPE;
        report_errno();
        return;
    case ERROR_SUCCESS:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        errno = ENOSPC;
        report_errno();
        return;
    default:
        break;
    }
    wchar_t message[512];
    if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
                       message, 512, nullptr) != 0) {
        std::size_t length = std::wcscspn(message, L"\r\n");
        while (length > 0 && (message[length - 1] == L'.' || message[length - 1] == L' ')) {
            --length;
        }
        report(message, length);
        return;
    }
    const int length = std::swprintf(message, 512, L"Windows error %lu", code);
    report(message, length > 0 ? static_cast<std::size_t>(length) : 0);
}
#endif

// As gnulib's close_stdout: flush standard output, then close it, and report the first failure,
// because the figure leaves only at the flush, and a close can fail after good writes. Nothing has
// been written before (the figure fits the buffer main gives it), so no earlier failure waits in
// the stream's error flag. The flush is a step of its own because Wine's fclose returns the error
// flag from before its own flush, which would hide a full disk.
int close_stdout()
{
    failure reason{};
    forget_failures();
    bool failed = std::fflush(stdout) != 0;
    if (failed) {
        reason = last_failure();
    }
    forget_failures();
    if (std::fclose(stdout) != 0 && !failed) {
        failed = true;
        reason = last_failure();
    }
    if (!failed) {
        return 0;
    }
    // A call that failed without saying why is reported as a plain I/O error, not as "Success".
    errno = reason.error != 0 ? reason.error : EIO;
#ifdef _WIN32
    if (errno == EINVAL) {
        report_windows_reason(reason.code);
    } else {
        report_errno();
    }
#else
    report(std::strerror(errno));
#endif
    return 1;
}

} // namespace

int main()
{
    // One buffer for the whole figure, so that it leaves in one write, to a terminal too, which
    // would have each line flushed, and only at close_stdout's flush; static, as the runtime may
    // still flush it after main returns. 2,048 bytes hold the figure (1,046 on Windows, the most);
    // 4,096 cost a page of memory and a fault more, as the figure then straddled two pages.
    static char buffer[2048];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);

    // Every value y takes is a whole number, exact in single precision.
    // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter)
    for (float y = 10.0F; y >= -10.0F; y -= 1.0F) {
        // The half-chord is stretched by 2.2 because console cells are about twice as tall as
        // they are wide; only the product is rounded to single precision.
        const auto w = static_cast<float>(std::sqrt(100.0 - (static_cast<double>(y) * y)) * 2.2);

        // x counts spaces only: the left "*" does not advance it, so the right edge stands one
        // column further than 30 + w alone would put it.
        float x = 1.0F;
        for (; x <= 30.0 - w; x += 1.0F) {
            std::printf(" ");
        }
        std::printf("*");
        for (; x <= w + 30.0; x += 1.0F) {
            std::printf(" ");
        }
        std::printf("*\n");
    }

    return close_stdout();
}
