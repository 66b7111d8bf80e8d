// Switches that send a component down its plain path: the straightforward code that
// its quicker paths must match byte for byte, kept for the tests and fuzz targets that
// run both and compare. A switch is an environment variable, on when set to anything
// but "" or "0". The environment is read once per process, when a switch is first
// asked for: every switch is read then, and a call costs the same whatever the
// environment holds (and never reads it beside a setenv of another thread). A program
// that changes the variables afterwards has them read again by qvinternal_reread_switches
// (an entry point of the library's own tests, declared in no public header), which the
// tests' helpers call after each change.
#pragma once

#include <cstdlib>

namespace qv {

// True when the environment variable `name` was set to anything but "" or "0" when
// the switches were read.
bool reference_switch(const char *name);

// The value the variable `name` had when the switches were read (null when unset):
// for a switch that chooses among forms. The text stays valid until the switches are
// read again.
const char *reference_value(const char *name);

// The codecs' switch (LZW and JPEG): QV_CODEC_REFERENCE.
inline bool codec_reference_path() { return reference_switch("QV_CODEC_REFERENCE"); }

// Bit-packed binary erosion and dilation give way to the byte-line engine.
inline constexpr const char *kMorphReference = "QV_MORPH_REFERENCE";
// The region grower inserts every run from the start of its row's list and
// walks every row's runs in every sweep.
inline constexpr const char *kGrowReference = "QV_GROW_REFERENCE";
// The real convolution computes every pixel alone.
inline constexpr const char *kConvReference = "QV_CONV_REFERENCE";
// The polynomial warp samples through the source's block transfers pixel by pixel.
inline constexpr const char *kWarpReference = "QV_WARP_REFERENCE";
// The integer convolution applies a kernel that is an outer product of two vectors
// (and a box) as one NxN pass.
inline constexpr const char *kSeparableReference = "QV_SEPARABLE_REFERENCE";
// Binary opening and closing by a rectangle mark each fitting placement's footprint
// in a ring of byte lines.
inline constexpr const char *kOpenReference = "QV_OPEN_REFERENCE";
// The nearest rotation of one-pixie 8-bit images samples pixel by pixel.
inline constexpr const char *kRotateReference = "QV_ROTATE_REFERENCE";

}  // namespace qv
