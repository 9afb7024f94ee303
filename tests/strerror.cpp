// Prints the C library's own text for each errno named on the command line, one a line, so that
// the tests expect a failure's reason in the words of the C library the program is linked with. A
// name it does not know is an error, not a line the test would then look for empty.
#include <cerrno>
#include <cstdio>
#include <cstring>

int main(int argc, char **argv)
{
    struct known_error {
        const char *name;
        int code;
    };
    static const known_error known[] = {{"EBADF", EBADF},   {"EFBIG", EFBIG},   {"EIO", EIO},
                                        {"ENOSPC", ENOSPC}, {"ENXIO", ENXIO},   {"EPIPE", EPIPE},
                                        {"EROFS", EROFS},   {"EACCES", EACCES}, {"EPERM", EPERM},
                                        {"EINVAL", EINVAL}, {"EAGAIN", EAGAIN}, {"EINTR", EINTR}};
    for (int i = 1; i < argc; ++i) {
        const known_error *found = nullptr;
        for (const auto &error : known) {
            if (std::strcmp(argv[i], error.name) == 0) {
                found = &error;
            }
        }
        if (found == nullptr) {
            std::fprintf(stderr, "circle-strerror: %s is not in its table; add it there\n",
                         argv[i]);
            return 2;
        }
        std::puts(std::strerror(found->code));
    }
    return 0;
}
