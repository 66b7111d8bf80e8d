// Memory images in two and three dimensions: a pixel buffer presented as an
// image record, with direct access, line I/O and block transfers.
#pragma once

#include "image/image_record.hpp"
#include "image/kernel_selection.hpp"

namespace qv::memimage {

#pragma pack(push, 4)
// The kind's state in the private area of the record.
struct state {
    unsigned char *buffer;
    i64 pitch;       // line pitch in bytes (signed: bottom-up buffers are allowed)
    i64 framepitch;  // three dimensions only
    u32 access;      // construction access word (0 became 0x200)

    // Line I/O set-up.
    i32 first;      // first selected pixie
    i32 nsel;       // selected pixies
    i32 bufpix;     // bytes per buffer pixel
    i32 scan;       // 0 x, 1 y, 2 z
    u32 rcode, wcode;
    u32 rparam, wparam;
    select::copy_kernel radjust, wadjust;
    select::copy_kernel rswap, wswap;
    void *acclen;   // qvimacclenfn / qvim3acclenfn

    // Direct map set-up.
    i64 mapinc;
    void *mapacclen;
    u32 mapruns;    // the maps set up run on from line to line (row order)

    // Block-transfer set-up.
    i64 bxoffset;   // byte offset of the first selected pixie
    i32 bxn;
    u32 bxrparam, bxwparam;
    select::inplace_kernel bxread, bxwrite, bxswap;
};
#pragma pack(pop)
static_assert(sizeof(state) <= QVIM_PRIVATE_SIZE, "memory image state");

// Fills a record as a memory image over data (arguments already checked);
// -1 with a null image when datasize is given and too small.
template <int N>
int build(typename dim_traits<N>::image *img, void *data, size_t datasize, const i64 (&dims)[3], int pitch,
          int framepitch, const qvimdata *d, const qvimhints *h, int access);

unsigned char *buffer_of(const qvimage *img);
unsigned char *buffer_of(const qvimage3 *img);

// The rows of a two-dimensional memory image as its maps in row order give them, whatever
// maps the record has set up: the window's first pixel and the bytes from one row to the
// next. False for a record of another kind, or one whose own form cannot be mapped. The
// record is read only.
bool window_rows(const qvimage *img, unsigned char *&first, i64 &pitch);
// True for a record of a two-dimensional memory image (its own slots).
bool is_memory_image(const qvimage *img);
// True for a memory image with its own map set-up slot: declining maps that
// run on (an answer without QVIM_MAP_RUNSON), it has set up its plain maps,
// with the answer and state of asking for them.
bool declined_run_on_sets_plain_maps(const qvimage *img);
// The map set-up alone (answer in mapresult), where the line set-up in plain row
// order asked for later with dtype and iomask is sure to succeed with the answer 1
// (the record's own slots, its own type, no adjustment either way, the mask's
// pixies one run) and the maps are granted. False otherwise: the caller then sets
// up both as usual (a map set-up made here is made again).
bool set_up_maps_lines_later(qvimage *img, u32 mapmode, u32 dtype, u32 iomask, u32 mapmask, int &mapresult);
// The line set-up left for later above (ioset's answer).
int set_up_lines(qvimage *img, u32 dtype, u32 iomask);

// Bytes of a new buffer of dims over `axes` axes; 0 when refused.
size_t alloc_size(const i64 (&dims)[3], int axes, const qvimdata &d);

}  // namespace qv::memimage
