// Preloaded into a dynamically linked circle: fclose closes the stream as the C library's does,
// then reports a failure and leaves errno 0, which no C library here does, so that a test reaches
// the program's words for a failure that gives no reason.
#include <cerrno>
#include <cstdio>
#include <dlfcn.h>

extern "C" int fclose(FILE *stream)
{
    using fclose_function = int (*)(FILE *);
    static const auto real = reinterpret_cast<fclose_function>(dlsym(RTLD_NEXT, "fclose"));
    real(stream);
    errno = 0;
    return EOF;
}
