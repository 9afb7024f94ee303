#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>

int main()
{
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

    // The figure is still in the stream's buffer; its error flag is sticky, so one check after
    // the last flush catches a failure of any earlier write as well.
    if (std::fflush(stdout) != 0 || std::ferror(stdout) != 0) {
        std::fprintf(stderr, "circle: write error: %s\n", std::strerror(errno));
        return 1;
    }
    return 0;
}
