// Prints the precision that the x87 unit rounds to as main starts, in bits (24, 53 or 64): what the
// runtime's start-up code left in the control word's precision field, which the x87 variants of
// the program compute under.
#include <cstdio>

int main()
{
    unsigned short control = 0;
    asm("fnstcw %0" : "=m"(control));
    static const int bits[] = {24, 0, 53, 64};
    std::printf("%d\n", bits[(control >> 8) & 3]);
    return 0;
}
