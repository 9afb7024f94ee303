#include <cerrno>
#include <cmath>
#include <cstdio>

int main()
{
    // The figure is written piece by piece and relies on the stream to gather the pieces, but a
    // Windows console's standard output has no buffer, and a terminal's is flushed at each line.
    // This one holds the whole figure, so it leaves in one write wherever it goes. It is static
    // because the runtime may still flush standard output after main returns.
    static char buffer[4096];
    std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
    // Whatever reason errno holds from here on is this run's own.
    errno = 0;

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
    }

    // Closing the stream writes what the buffer still holds, and a close can fail even after a
    // good write, so its result counts too. The error flag is sticky: it also tells of an earlier
    // write that failed (some runtimes write out each line), whose reason errno still holds. The
    // first failure's reason is given; where the failing call left none, a plain I/O error.
    const bool failed_before = std::ferror(stdout) != 0;
    const int reason_before = errno;
    errno = 0;
    const bool closed = std::fclose(stdout) == 0;
    if (failed_before || !closed) {
        if (failed_before && reason_before != 0) {
            errno = reason_before;
        } else if (errno == 0) {
            errno = EIO;
        }
        std::perror("circle: write error");
        return 1;
    }
    return 0;
}
