# Code alignment of the optimised library. Every function starts on a 64-byte boundary, the
# width of the blocks the processors' instruction fetch and decoded-operation cache work in,
# so that a change elsewhere in the library (a function added before another, in its file or
# in a file linked earlier) moves no function's code within those blocks; every loop starts on
# a 32-byte boundary, so that a short loop's body takes as few fetch blocks as it can wherever
# its function's code puts it. docs/ARCHITECTURE.md ("Choices that depend on the processor")
# gives the measures and the size it costs (about 4% of the library's code).
set(QV_CODE_ALIGN_FLAGS -falign-functions=64 -falign-loops=32)
