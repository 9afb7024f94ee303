// Linked into a copy of circle, to prove that the hardening test tells a stack protector guard
// that is the same in every run from a random one: before main, it sets the guard to a constant.
[[gnu::constructor]] static void constant_guard()
{
    asm volatile("movq %0, %%fs:0x28" : : "r"(0x0123456789abcdefUL));
}
