// Linked into a copy of circle, to prove that the hardening test finds a segment, and a mapping,
// that is both writable and executable: this section is both, and kept though nothing uses it.
asm(".section .planted,\"awxR\"\n.byte 0\n.previous");
