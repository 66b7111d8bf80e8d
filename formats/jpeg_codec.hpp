// Baseline JPEG coding core: float AAN transforms, quantisation tables and
// their quality scaling, Huffman tables both ways, block coding and decoding,
// the bit writer with byte stuffing and the bit reader with marker detection.
// Internal to the JPEG file driver.
#pragma once

#include <cstdint>
#include <cstring>

#include "qv_bufio.h"
#include "image/image_record.hpp"

namespace qv::jpeg {

using i16 = int16_t;

// Zig-zag position -> natural index, followed by 16 zeros (positions up to 79).
extern const u8 zagzig_order[80];
// a(0) = 1, a(k) = cos(k pi / 16) sqrt 2.
extern const double aanscalefactor[8];
// Annex K quantisation tables (natural order) and Huffman specifications.
extern const u32 std_luma8_dqt[64];
extern const u32 std_chroma8_dqt[64];
extern const u8 std_DcLuma8_DHTBits[17];
extern const u8 std_DcLuma8_DHTVal[12];
extern const u8 std_AcLuma8_DHTBits[17];
extern const u8 std_AcLuma8_DHTVal[162];
extern const u8 std_DcChroma8_DHTBits[17];
extern const u8 std_DcChroma8_DHTVal[12];
extern const u8 std_AcChroma8_DHTBits[17];
extern const u8 std_AcChroma8_DHTVal[162];

// Forward DCT in place; the output carries the scale 8 a(r) a(c).
void fftBlockFloat(float *blk);
// The same for a block given transposed (block[8c + r] holds row r, column c);
// the output is in natural order.
void fftTransposedBlockFloat(float *blk);
// Inverse DCT in place of a block dequantised with the decoder multipliers;
// the output is the sample minus 128, not rounded.
void ifftBlockFloat(float *blk);
// Grey samples of a decoded block (transform output) into 8 rows of out:
// truncated towards zero, plus 128, limited to 0 ... 255.
void storeGreyBlock(const float *blk, u8 *out, u64 stride);
// Red, green, blue samples of decoded Y, Cb, Cr blocks into 8 rows of out
// (3 bytes a pixel): each component + 128 limited to 0 ... 255 as a real,
// then R = Y + 1.402 Cr, G = Y - 0.34414 Cb - 0.71414 Cr, B = Y + 1.772 Cb
// (Cb and Cr less 128 again), each limited to 0 ... 255 and truncated.
void storeColourBlock(const float *yb, const float *cb, const float *cr, u8 *out, u64 stride);
// storeColourBlock for Cb and Cr blocks holding one value each throughout.
void storeColourBlockFlatChroma(const float *yb, float cb, float cr, u8 *out, u64 stride);
// Dequantises coef (natural order) with the decoder multipliers dq and
// inverts the transform: ifftBlockFloat of the products, in registers.
void idctBlockFloat(const i16 *coef, const float *dq, float *blk);
// idctBlockFloat, then storeGreyBlock.
void decodeGreyBlock(const i16 *coef, const float *dq, u8 *out, u64 stride);
// The zig-zag positions of the first row of coefficients (0, 1, 5, 6, 14, 15, 27, 28).
constexpr u64 first_row_marks = 1ull | 1ull << 1 | 1ull << 5 | 1ull << 6 | 1ull << 14 | 1ull << 15 | 1ull << 27 |
                                1ull << 28;
// idctBlockFloat and decodeGreyBlock told by the marks of decodeBlockMarked which
// coefficients may be nonzero, instead of looking (the coefficients just
// written are not read back at once).
void idctBlockFloatMarked(const i16 *coef, const float *dq, float *blk, u64 marks);
void decodeGreyBlockMarked(const i16 *coef, const float *dq, u8 *out, u64 stride, u64 marks);
// The forward transform (fftBlockFloat) of the grey samples at column x of
// eight rows, less 128, in registers.
void forwardGreyBlock(const u8 *const rows[8], u64 x, float *blk);
// The forward transforms of the Y, Cb and Cr blocks of the 8 x 8 pixels (red,
// green, blue bytes) at column x of eight rows: Y = 0.299 R + 0.587 G +
// 0.114 B - 128, Cb = -0.1687 R - 0.3313 G + 0.5 B, Cr = 0.5 R - 0.4187 G -
// 0.0813 B in single precision, then the transform.
void forwardColourBlocks(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr);
// The plain forms of the two above (generic vector code): the oracle of their
// quicker forms, which must give the same floats.
void forwardGreyBlockPlain(const u8 *const rows[8], u64 x, float *blk);
void forwardColourBlocksPlain(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr);
// forwardColourBlocks of pixels stored blue, green, red (the same floats as of
// the same pixels stored red first), quick and plain.
void forwardColourBlocksBgr(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr);
void forwardColourBlocksBgrPlain(const u8 *const rows[8], u64 x, float *yb, float *cb, float *cr);
// block[8r + c] = rows[r][x + c] - 128.
void loadMono8BlockFloat(const u8 *const rows[8], float *blk, u64 x);
void buildQuantTableFloat(const u32 *q, float *m);
void buildDequantTableFloat(const u32 *q, float *d);
// Quality <= 0 scales by 5000 %, above 100 as 100; entries limited to 1..255.
void scaleQuantTable(const u32 *base, u32 *out, int quality);
void quantizeBlockFloat(const float *blk, const float *m, i16 *coef);

// Encoder Huffman table: code and length per symbol value.
struct ehuff {
    u16 code[256];
    u8 len[256];
};
int buildEncodeHuffmanTables(const u8 *counts, const u8 *values, ehuff *t);

// Decoder Huffman table: largest code per length (-1 when none), the offset
// from a code to its value index, a 9-bit look-ahead table and the values.
constexpr int lookbits = 9;
struct dhuff {
    i32 maxcode[17];
    i32 valoff[17];
    u16 look[1 << lookbits];  // length << 8 | symbol; length 0: longer code
    u8 vals[256];
    i32 nvals;
    // AC tables: for a 9-bit prefix holding a code with a nonzero size and
    // all its extra bits, the coefficient ready made: value (16 bits) << 16 |
    // run << 8 | code length << 4 | size; 0 otherwise.
    u32 fastac[1 << lookbits];
};
// 0, or -1 for more than 255 codes, a code that does not fit its length, or
// (dc nonzero) a value above 15.
int buildDecodeHuffmanTables(const u8 *counts, const u8 *values, int nvals, dhuff *t, int dc);

// Bit writer: bits gathered in a 64-bit accumulator, bytes (0xFF followed by
// 0x00) in an output buffer written to the file in blocks.
struct bitwriter {
    u64 acc;
    i32 n;  // bits held in the low end of acc
    u32 fill;
    bufio *io;
    u8 buf[4096];
};

inline void flushBuffer(bitwriter *w)
{
    if (w->fill) bufio_io(w->io, w->buf, w->fill, 'w');
    w->fill = 0;
}

inline void emitBytes(bitwriter *w)
{
    if (w->n >= 32) {
        // Four bytes at once when none of them is 0xFF (no stuffing).
        const u32 four = static_cast<u32>(w->acc >> (w->n - 32));
        const u32 ones = ~four;
        if (((ones - 0x01010101u) & ~ones & 0x80808080u) == 0) {
            w->n -= 32;
            const u8 b[4] = {static_cast<u8>(four >> 24), static_cast<u8>(four >> 16), static_cast<u8>(four >> 8),
                             static_cast<u8>(four)};
            std::memcpy(w->buf + w->fill, b, 4);
            w->fill += 4;
        }
    }
    while (w->n >= 8) {
        w->n -= 8;
        const u8 b = static_cast<u8>(w->acc >> w->n);
        w->buf[w->fill++] = b;
        if (b == 0xFF) w->buf[w->fill++] = 0;
    }
    if (w->fill >= sizeof w->buf - 16) flushBuffer(w);
}

// Adds the low n bits of value (n <= 32).
inline void codeBits(bitwriter *w, u32 value, int n)
{
    if (n <= 0) return;
    const u64 mask = (u64{1} << n) - 1;
    w->acc = (w->acc << n) | (value & mask);
    w->n += n;
    if (w->n >= 32) emitBytes(w);
}
// Pads the last byte with 1-bits and writes the buffer out.
void finishBits(bitwriter *w);
// Header bytes go straight to the file (only while no bits are held).
void codeMarker(bitwriter *w, int marker);
void codeByte(bitwriter *w, int v);
void code2Byte(bitwriter *w, int v);
void codeDQT(bitwriter *w, const u32 *table, int number);
void codeDHT(bitwriter *w, const u8 *counts, const u8 *values, int number, int ac);

void encodeBlock(bitwriter *w, const i16 *coef, const ehuff *dc, const ehuff *ac, int prevdc);

// Bit reader over the entropy-coded data [pos, end) of a file: bits
// left-aligned in a 64-bit buffer; a marker (0xFF, any number of further 0xFF
// fill bytes, and a byte other than 0x00) stops the feed (zeros follow) and is
// remembered. 0xFF bytes followed by 0x00 give one data byte 0xFF.
struct bitreader {
    u64 bits;
    i32 n;
    i32 stopped;     // a marker or the end of the data was met
    i32 marker;      // the marker byte met (-1: end of the data)
    u64 markerpos;   // file offset of its first 0xFF
    u64 resume;      // file offset just past its marker byte
    bufio *io;
    u64 pos;         // file offset of the first byte after the chunk
    u64 end;
    u32 at, len;     // read position and fill of the chunk
    u8 chunk[4096];
    u64 zeros;       // zero bytes fed since the reader stopped
};

// Sets the reader to file offset pos with nothing held.
void seekBits(bitreader *r, u64 pos);
// File offset of the next byte the reader takes in (after its chunk's bytes
// taken so far).
inline u64 bytePos(const bitreader *r) { return r->pos - (r->len - r->at); }
// Loads bytes until more than 56 bits are held.
void fillBits(bitreader *r);
// Drops the held bits and steps over the next restart marker (RST0-7), if
// one follows, answering its marker byte (0xD0 ... 0xD7); a different marker
// stays ahead of the reader and the answer is -1 (also at the data's end).
int restartBits(bitreader *r);
// The data bits left unused before the next marker once a scan or a restart
// interval has been decoded: the bits held that came from the data plus 8 for
// each data byte up to the marker (0xFF 0x00 is one byte, fill bytes count
// nothing); *ones tells whether every one of them is a 1. The reader passes
// over those bytes and stops at the marker, which stays ahead of it
// (restartBits then steps over it).
u64 leftoverBits(bitreader *r, bool *ones);
// leftoverBits, answering whether the bits left are data a coder did not
// write (the data are corrupt). Fewer than 8 are the padding of the last
// byte, whatever they hold. At the scan's end (scan_end), exactly 8 1-bits
// are padding too: a whole stuffed 0xFF byte, which some encoders write when
// the last MCU ends on a byte boundary. Anything else is corrupt: 8 bits
// holding a 0, 8 bits before a restart marker, more than 8 bits (a second
// stuffed 0xFF byte, or one after a partly padded byte) - where djpeg counts
// extraneous bytes before the marker.
bool dataLeftOver(bitreader *r, bool scan_end);

// 0, or -1 for an undecodable code, a value index beyond the values read,
// or a coefficient position beyond 63. The coefficients read so far stay.
// dc_undecodable when the DC code itself does not decode: no bit is taken
// and every coefficient is 0.
constexpr int dc_undecodable = -2;
int decodeBlock(bitreader *r, i16 *coef, const dhuff *dc, const dhuff *ac, int prevdc);
// decodeBlock, also setting in marks bit k for each zig-zag position k given a
// coefficient (nonzero), bit 0 always.
int decodeBlockMarked(bitreader *r, i16 *coef, const dhuff *dc, const dhuff *ac, int prevdc, u64 *marks);

}  // namespace qv::jpeg
