#include <cerrno>
#include <cmath>
#include <cstdio>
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

#ifdef _WIN32
// The Windows runtime turns most system error codes into EINVAL, "Invalid argument", and keeps the
// code in _doserrno, so that catch-all is worded from the code: by its errno where one means the
// same, else by the system's own message, cut to one line and in the code page that standard error
// is read in. No code at all is a write that took fewer bytes than it was given and said nothing,
// which Microsoft's runtime calls a full disk.
void print_windows_reason(unsigned long code)
{
    switch (code) {
    case ERROR_BROKEN_PIPE:
    case ERROR_NO_DATA:
    case ERROR_PIPE_NOT_CONNECTED:
        errno = EPIPE;
        break;
    case ERROR_SUCCESS:
    case ERROR_HANDLE_DISK_FULL:
    case ERROR_DISK_FULL:
        errno = ENOSPC;
        break;
    default: {
        wchar_t message[512];
        if (FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr,
                           code, 0, message, 512, nullptr) != 0) {
            std::size_t length = std::wcscspn(message, L"\r\n");
            while (length > 0 && (message[length - 1] == L'.' || message[length - 1] == L' ')) {
                --length;
            }
            DWORD mode = 0;
            const UINT page = GetConsoleMode(GetStdHandle(STD_ERROR_HANDLE), &mode) != 0
                                  ? GetConsoleOutputCP()
                                  : GetACP();
            char text[2048];
            const int bytes = WideCharToMultiByte(page, 0, message, static_cast<int>(length), text,
                                                  sizeof text, nullptr, nullptr);
            std::fprintf(stderr, "circle: write error: %.*s\n", bytes, text);
            return;
        }
    }
    }
    std::perror("circle: write error");
}
#endif

// As gnulib's close_stdout: check standard output, then close it, then report the first failure,
// because the figure's last bytes leave only at the close, and a close can fail after good writes.
int close_stdout()
{
    const bool failed_before = std::ferror(stdout) != 0;
    failure reason = last_failure();
    forget_failures();
    const bool closed = std::fclose(stdout) == 0;
    if (!failed_before) {
        if (closed) {
            return 0;
        }
        reason = last_failure();
    }
    // A call that failed without saying why is reported as a plain I/O error.
    errno = reason.error != 0 ? reason.error : EIO;
#ifdef _WIN32
    if (errno == EINVAL) {
        print_windows_reason(reason.code);
        return 1;
    }
#endif
    std::perror("circle: write error");
    return 1;
}

} // namespace

int main()
{
    // One buffer for the whole figure, so that it leaves in one write, to a terminal too, which
    // would have each line flushed (Windows' runtime writes out each row all the same); static, as
    // the runtime may still flush it after main returns.
    static char buffer[4096];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    forget_failures();

    // Every value y takes is a whole number, exact in single precision.
    // NOLINTNEXTLINE(clang-analyzer-security.FloatLoopCounter)
    for (float y = 10.0F; y >= -10.0F; y -= 1.0F) {
        // The half-chord is stretched by 2.2 because console cells are about twice as tall as
        // they are wide; only the product is rounded to single precision.
        const auto w = static_cast<float>(std::sqrt(100.0 - static_cast<double>(y) * y) * 2.2);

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

        // Where the runtime writes out each row (Windows' does), a failed row ends the figure: the
        // rows after it would leave a hole in it and overwrite the first failure's reason.
        if (std::ferror(stdout) != 0) {
            break;
        }
    }

    return close_stdout();
}
