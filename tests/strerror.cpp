// Prints the C library's own text for each errno named on the command line, one a line, so that
// the tests expect a failure's reason in the words of the C library the program is linked with.
#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    struct known_error {
        const char *name;
        int code;
    };
    static const known_error known[] = {{"EBADF", EBADF},   {"EFBIG", EFBIG}, {"EIO", EIO},
                                        {"ENOSPC", ENOSPC}, {"ENXIO", ENXIO}, {"EPIPE", EPIPE}};
    for (int i = 1; i < argc; ++i) {
        for (const auto &error : known) {
            if (std::strcmp(argv[i], error.name) == 0) {
                std::puts(std::strerror(error.code));
            }
        }
    }
    return 0;
}
