// The read handle of the JPEG file driver (formats/jpeg_file.cpp), given here
// so that tests can look at its work counters.
#pragma once

#include "formats/file_image.hpp"
#include "formats/jpeg_codec.hpp"

namespace qv::jpeg {

constexpr int max_comments = 3;

// The decoding state at the start of a band: enough to decode from that band
// on as a decoding from the top of the data would.
struct band_state {
    u64 bits, markerpos, resume, next_byte, zeros;  // the bit reader
    u64 mcu, next_restart;
    u64 faults;  // times the decoding from the top left the error pending before the band
    i32 n, stopped, marker;
    i32 prev[3];
    bool skip_interval, data_done, stuck;
};

struct read_handle {
    fileimage::handle_common hc;
    bitreader br;
    u64 data_begin, data_end;
    i32 width, height, precision, ncomp, nscan, frames, scans;
    u8 fid[4], fsamp[4], fq[4];
    u8 sid[4], ssel[4];
    u32 qt[4][64];
    u8 qdef[4];
    alignas(32) float dq[4][64];
    u8 hcounts[8][17];
    u8 hvals[8][256];
    i32 hnvals[8];
    u8 hdef[8];
    dhuff dec[8];
    i32 cdc[3], cac[3], cq[3];  // per component: decoder table and quantisation table
    i32 interval;                // restart interval in MCUs (0: none)
    i32 units;
    u16 xdensity, ydensity;
    i32 quality;
    char *comments[max_comments];
    i32 prev[3];
    u64 mcu;           // MCUs passed (decoded or skipped) since the start of the data
    u64 next_restart;  // the value of mcu at which the next restart interval starts
    i64 band;          // first row of the band held, -1 before the first
    u64 stride;        // bytes of one band row (width rounded up to 8)
    u8 *rows;          // eight band rows
    u64 dirty_lo;      // MCU columns [dirty_lo, dirty_hi) of the band rows may
    u64 dirty_hi;      // hold samples other than 0
    bool skip_interval;  // the rest of the restart interval is not decoded (samples 0)
    bool data_done;      // the rest of the picture is not decoded (samples 0)
    bool stuck;          // the rest of the restart interval (of the picture without
                         // intervals) repeats an MCU whose DC codes did not decode
    u8 stuck_block[8][24];  // that MCU's samples, row by row
    i32 pending;       // decoding error for aeiou 'e'
    u64 faults;        // times the decoding from the top of the data left the error pending
    band_state *marks;  // the state at the start of bands 0, 1, ... (recorded once a
    u64 nmarks;         // read goes back to a band above the one held), bands recorded
    u64 decoded;       // MCUs entropy-decoded since the open (the work done)
    u64 placed;        // MCUs whose samples were put in the band rows since the
                       // open: decoded, copies of a stuck MCU, or zeros
    bool plain;        // MCUs through the plain steps (the reference switch at the open)
};

// qvimage_jpegwrite; with bgr, a colour image's pixels are taken as blue, green,
// red (for the front end, which would otherwise put a view swapping them between).
int write_file(qvabort *ab, qvimage *img, const char *path, const char *mode, int bufsize, const qvimfileinfo *parms,
               bool bgr);

}  // namespace qv::jpeg
