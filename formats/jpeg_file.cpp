// JPEG files: the baseline JFIF writer, the reader that opens a JFIF file as
// a file image decoded band by band (8 rows) as rows are asked for, and the
// information record.
#include "primitives/target_clones.hpp"
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "formats/file_image.hpp"
#include "formats/file_patch.hpp"
#include "formats/jpeg_codec.hpp"
#include "formats/jpeg_file.hpp"
#include "qv_jpeg.h"
#include "qv_memory.h"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"

namespace qv::jpeg {
namespace {

constexpr size_t max_comment = 65533;  // a COM segment's length field holds text + 2

// ---------------------------------------------------------------- writer

struct writer {
    bitwriter bw;
    ehuff dc[2], ac[2];
    u32 qt[2][64];
    float qm[2][64];
    alignas(32) float blk[3][64];
    alignas(32) i16 coef[64];
    int prev[3];
};

void put_segment_header(bitwriter *w, int marker, int length)
{
    codeMarker(w, marker);
    code2Byte(w, length);
}

// ---------------------------------------------------------------- reader

using handle = read_handle;

void free_handle(handle *h)
{
    if (!h) return;
    bufio_done(&h->hc.io);
    qvfree(h->rows);
    qvfree(h->marks);
    for (char *&c : h->comments) qvfreep(&c);
    qvfree(h);
}


// True when every coefficient but the first is zero.
inline bool dc_only(const i16 *coef)
{
    u64 w[16];
    std::memcpy(w, coef, sizeof w);
    u64 any = w[0] & ~u64{0xFFFF};
    for (int i = 1; i < 16; ++i) any |= w[i];
    return any == 0;
}

void rewind(handle *h)
{
    seekBits(&h->br, h->data_begin);
    h->br.end = h->data_end;
    h->prev[0] = h->prev[1] = h->prev[2] = 0;
    h->mcu = 0;
    h->band = -1;
    h->next_restart = static_cast<u64>(h->interval);
    h->skip_interval = false;
    h->data_done = false;
    h->stuck = false;
    h->faults = 0;
}

// The decoding leaves the error pending.
inline void fault(handle *h)
{
    h->pending = QV_EDATA;
    ++h->faults;
}

// Whether the MCU just decoded took bits past the last byte of its data: the
// reader feeds zero bytes once it meets a marker or the end of the data, and
// the bits it holds that came from the data are the bits held less those
// zeros (its look-ahead fetches zeros that need not be used).
inline bool overran(const bitreader &r)
{
    return r.stopped && static_cast<i64>(r.n) < 8 * static_cast<i64>(r.zeros);
}

// Samples 0 in MCU columns [lo, hi) of the band rows.
void clear_columns(handle *h, u64 lo, u64 hi)
{
    if (lo < h->dirty_lo) lo = h->dirty_lo;
    if (hi > h->dirty_hi) hi = h->dirty_hi;
    if (lo >= hi) return;
    const u64 bytes = 8 * static_cast<u64>(h->ncomp);
    for (int r = 0; r < 8; ++r)
        std::memset(h->rows + r * h->stride + lo * bytes, 0, static_cast<size_t>((hi - lo) * bytes));
    // Columns left on one side only stay marked.
    if (lo == h->dirty_lo) h->dirty_lo = hi;
    else if (hi == h->dirty_hi) h->dirty_hi = lo;
    if (h->dirty_lo >= h->dirty_hi) h->dirty_lo = h->dirty_hi = 0;
}

// The samples of the stuck MCU in MCU columns [lo, hi) of the band rows.
void repeat_stuck(handle *h, u64 lo, u64 hi)
{
    const u64 bytes = 8 * static_cast<u64>(h->ncomp);
    for (int r = 0; r < 8; ++r) {
        u8 *row = h->rows + r * h->stride;
        for (u64 x = lo; x < hi; ++x) std::memcpy(row + x * bytes, h->stuck_block[r], static_cast<size_t>(bytes));
    }
    if (h->dirty_lo >= h->dirty_hi) {
        h->dirty_lo = lo;
        h->dirty_hi = hi;
    } else {
        if (lo < h->dirty_lo) h->dirty_lo = lo;
        if (hi > h->dirty_hi) h->dirty_hi = hi;
    }
}

// The start of a restart interval: the next marker must be the restart
// marker RSTn numbered (intervals done - 1) mod 8. A restart marker of
// another number leaves the error pending and is taken as the interval's; a
// missing one (any other marker or the end of the data) leaves the error
// pending and ends the decoding: the rest of the picture reads as 0.
void start_interval(handle *h)
{
    const int m = restartBits(&h->br);
    h->prev[0] = h->prev[1] = h->prev[2] = 0;
    h->skip_interval = false;
    h->stuck = false;
    if (m < 0) {
        fault(h);
        h->data_done = true;
        return;
    }
    const u64 n = h->mcu / static_cast<u64>(h->interval) - 1;
    if (m != 0xD0 + static_cast<int>(n & 7)) fault(h);
}

// Decodes the band after the one held into the row buffers. Data that run
// out cost nothing: an MCU that needs bits past the end of its restart
// interval's data (or of the whole data without intervals) leaves the error
// pending and the rest of the interval (of the picture) reads as 0 without
// being decoded, so the work follows the file's bytes, not its declared size.
// An MCU none of whose DC codes decodes takes no bits: every MCU after it in
// its restart interval (in the picture without intervals) would decode the
// same way, to the same samples and the same error, so they are its copies,
// not decoded. Data left over after an interval's or the scan's last MCU
// leave the error pending too; the rows decoded stay.
//
// A band passed on the way to a later one (fill false) is decoded for its
// state alone: its copies of a stuck MCU and its zeros are counted, not
// written, so that a band of them costs the same few steps at any width and
// a far row read over a run of them costs nothing a band. MCUs decoded are
// still stored (the band rows may then hold parts of several bands, which the
// dirty columns keep track of): the band read in the end writes every column.
void decode_band(handle *h, bool fill)
{
    const i64 band = h->band < 0 ? 0 : h->band + 8;
    const u64 mcux = static_cast<u64>(h->width + 7) / 8;
    const u64 interval = static_cast<u64>(h->interval);
    const u64 total = mcux * ((static_cast<u64>(h->height) + 7) / 8);
    alignas(32) i16 coef[3][64];
    alignas(32) float blk[3][64];
    bool flat[3] = {};
    float dcv[3] = {};
    h->band = band;
    u64 mx = 0;
    while (mx < mcux) {
        if (h->data_done) {
            if (fill) {
                clear_columns(h, mx, mcux);
                h->placed += mcux - mx;
            }
            h->mcu += mcux - mx;
            fault(h);
            return;
        }
        if (interval && h->mcu == h->next_restart) {
            start_interval(h);
            h->next_restart += interval;
            continue;
        }
        if (h->skip_interval) {
            const u64 left = h->next_restart - h->mcu;
            const u64 k = left < mcux - mx ? left : mcux - mx;
            if (fill) {
                clear_columns(h, mx, mx + k);
                h->placed += k;
            }
            h->mcu += k;
            mx += k;
            continue;
        }
        if (h->stuck) {
            const u64 end = interval && h->next_restart < total ? h->next_restart : total;
            const u64 left = end - h->mcu;
            const u64 k = left < mcux - mx ? left : mcux - mx;
            if (fill) {
                repeat_stuck(h, mx, mx + k);
                h->placed += k;
            }
            fault(h);
            h->mcu += k;
            mx += k;
            if (h->mcu == end && dataLeftOver(&h->br, end == total)) fault(h);
            continue;
        }
        bool took_none = true;
        if (h->plain) {
            // Each block decoded, then transformed, the coefficients looked at.
            for (int c = 0; c < h->ncomp; ++c) {
                i16 *const cf = coef[0];
                const int d = decodeBlock(&h->br, cf, &h->dec[h->cdc[c]], &h->dec[h->cac[c]], h->prev[c]);
                if (d < 0) fault(h);
                if (d != dc_undecodable) took_none = false;
                h->prev[c] = cf[0];
                const float *dq = h->dq[h->cq[c]];
                flat[c] = dc_only(cf);
                if (flat[c]) {
                    // The inverse transform of a DC-only block is its DC term
                    // everywhere (every other term adds exact zeros).
                    dcv[c] = static_cast<float>(cf[0]) * dq[0];
                    if (c == 0) {
                        for (float &b : blk[0]) b = dcv[0];
                        if (h->ncomp == 1) storeGreyBlock(blk[0], h->rows + 8 * mx, h->stride);
                    }
                } else if (h->ncomp == 1) {
                    decodeGreyBlock(cf, dq, h->rows + 8 * mx, h->stride);
                } else {
                    idctBlockFloat(cf, dq, blk[c]);
                }
            }
        } else {
            // The MCU's blocks decoded first, then transformed as the plain steps
            // do, told by the decoder which coefficients it gave: the transform
            // of one block does not wait on the stores of its coefficients.
            u64 given[3];
            for (int c = 0; c < h->ncomp; ++c) {
                const int d =
                    decodeBlockMarked(&h->br, coef[c], &h->dec[h->cdc[c]], &h->dec[h->cac[c]], h->prev[c], &given[c]);
                if (d < 0) fault(h);
                if (d != dc_undecodable) took_none = false;
                h->prev[c] = coef[c][0];
            }
            for (int c = 0; c < h->ncomp; ++c) {
                const float *dq = h->dq[h->cq[c]];
                flat[c] = given[c] == 1;
                if (flat[c]) {
                    dcv[c] = static_cast<float>(h->prev[c]) * dq[0];
                    if (c == 0) {
                        for (float &b : blk[0]) b = dcv[0];
                        if (h->ncomp == 1) storeGreyBlock(blk[0], h->rows + 8 * mx, h->stride);
                    }
                } else if (h->ncomp == 1) {
                    decodeGreyBlockMarked(coef[c], dq, h->rows + 8 * mx, h->stride, given[c]);
                } else {
                    idctBlockFloatMarked(coef[c], dq, blk[c], given[c]);
                }
            }
        }
        ++h->mcu;
        ++h->decoded;
        ++h->placed;
        if (h->ncomp == 3) {
            u8 *out = h->rows + 24 * mx;
            if (flat[1] && flat[2]) {
                storeColourBlockFlatChroma(blk[0], dcv[1], dcv[2], out, h->stride);
            } else {
                for (int c = 1; c < 3; ++c)
                    if (flat[c])
                        for (float &b : blk[c]) b = dcv[c];
                storeColourBlock(blk[0], blk[1], blk[2], out, h->stride);
            }
        }
        if (h->dirty_lo >= h->dirty_hi) h->dirty_lo = mx, h->dirty_hi = mx + 1;
        else if (mx < h->dirty_lo) h->dirty_lo = mx;
        else if (mx >= h->dirty_hi) h->dirty_hi = mx + 1;
        if (overran(h->br)) {
            fault(h);
            if (interval) h->skip_interval = true;
            else h->data_done = true;
        } else if ((interval && h->mcu == h->next_restart) || h->mcu == total) {
            // The interval's or the scan's last MCU: whole bytes left before
            // the next marker were not written by the coder (inserted or
            // shifted data), though every code decoded; the scan may end
            // with one whole byte of 1-bits, an encoder's padding.
            if (dataLeftOver(&h->br, h->mcu == total)) fault(h);
        } else if (took_none) {
            const u64 bytes = 8 * static_cast<u64>(h->ncomp);
            for (int r = 0; r < 8; ++r)
                std::memcpy(h->stuck_block[r], h->rows + r * h->stride + mx * bytes, static_cast<size_t>(bytes));
            h->stuck = true;
        }
        ++mx;
    }
}

void save_state(const handle *h, band_state *s)
{
    const bitreader &r = h->br;
    s->bits = r.bits;
    s->markerpos = r.markerpos;
    s->resume = r.resume;
    s->next_byte = bytePos(&r);
    s->zeros = r.zeros;
    s->n = r.n;
    s->stopped = r.stopped;
    s->marker = r.marker;
    s->mcu = h->mcu;
    s->next_restart = h->next_restart;
    s->faults = h->faults;
    for (int c = 0; c < 3; ++c) s->prev[c] = h->prev[c];
    s->skip_interval = h->skip_interval;
    s->data_done = h->data_done;
    s->stuck = h->stuck;
}

// Puts the decoding at the start of band index i as recorded. The error is
// left pending when the decoding from the top would have left it between
// the point the decoding has reached (which has seen `seen` faults) and that
// band.
void restore_state(handle *h, u64 i, u64 seen)
{
    const band_state &s = h->marks[i];
    bitreader &r = h->br;
    seekBits(&r, s.next_byte);
    r.end = h->data_end;
    r.bits = s.bits;
    r.n = s.n;
    r.stopped = s.stopped;
    r.marker = s.marker;
    r.markerpos = s.markerpos;
    r.resume = s.resume;
    r.zeros = s.zeros;
    h->mcu = s.mcu;
    h->next_restart = s.next_restart;
    for (int c = 0; c < 3; ++c) h->prev[c] = s.prev[c];
    h->skip_interval = s.skip_interval;
    h->data_done = s.data_done;
    h->stuck = s.stuck;
    if (s.faults > seen) h->pending = QV_EDATA;
    h->faults = s.faults;
    h->band = 8 * static_cast<i64>(i) - 8;
}

// Decodes up to the band whose first row is band (a multiple of 8). Bands are
// decoded forward: a band above the one held is reached from the top of the
// data again. The first time a read goes back, the state at the start of
// each band is recorded as the decoding from the top passes it (a hundred
// bytes a band), and later reads start from the recorded band nearest above
// the one asked for, so that rows read bottom to top cost about two
// decodings of the picture, not one a band. Without the memory for that
// record, every read back starts from the top. Only the band asked for is
// written out in full; the bands passed on the way are decoded for their
// state (decode_band with fill false).
void seek_band(handle *h, i64 band)
{
    const u64 want = static_cast<u64>(band) / 8;
    const u64 next = h->band < 0 ? 0 : static_cast<u64>(h->band) / 8 + 1;  // the band decode_band decodes
    const u64 from = h->nmarks ? (want < h->nmarks ? want : h->nmarks - 1) : 0;
    if (want < next) {
        if (!h->marks) {
            const u64 bands = (static_cast<u64>(h->height) + 7) / 8;
            h->marks = static_cast<band_state *>(qvmalloc(static_cast<size_t>(bands * sizeof(band_state))));
        }
        if (from > 0) restore_state(h, from, 0);
        else rewind(h);
    } else if (from > next) {
        restore_state(h, from, h->faults);
    }
    while (h->band < band) {
        const u64 i = h->band < 0 ? 0 : static_cast<u64>(h->band) / 8 + 1;
        if (h->marks && i == h->nmarks) save_state(h, &h->marks[h->nmarks++]);
        decode_band(h, 8 * static_cast<i64>(i) == band);
    }
}

void read_row(qvimage *img, void *buf, u32 n, i64 x, i64 y, i64)
{
    auto *h = reinterpret_cast<handle *>(fileimage::handle_of<2>(img));
    const i64 band = y & ~i64{7};
    if (h->band != band) seek_band(h, band);
    std::memcpy(buf, h->rows + static_cast<u64>(y & 7) * h->stride + static_cast<u64>(x) * h->ncomp,
                static_cast<size_t>(n) * h->ncomp);
}

// The file's error first, else the pending decoding error.
int pending_error(qvimage *img, int clear)
{
    auto *h = reinterpret_cast<handle *>(fileimage::handle_of<2>(img));
    if (!h) return 0;
    const int e = bufio_err(&h->hc.io);
    if (e) {
        if (clear) bufio_errclear(&h->hc.io);
        return e;
    }
    const int p = h->pending;
    if (clear) h->pending = 0;
    return p;
}

const fileimage::driver<2> jpeg_driver = {read_row, pending_error, 0x402002, 0x402001};

inline u32 be16(const u8 *p) { return u32{p[0]} << 8 | p[1]; }

// The end of the entropy-coded data that begins at pos: the first marker
// other than a restart marker (its first 0xFF: fill bytes of 0xFF may come
// before the marker byte), or the file's end. 0xFF bytes followed by 0x00 or
// by a restart marker belong to the data.
u64 find_data_end(bufio *io, u64 pos)
{
    constexpr u64 none = ~u64{0};
    const u64 len = io->max;
    u8 chunk[65536];
    u64 run = none;  // file offset of the 0xFF bytes being passed
    while (pos < len) {
        const u64 rest = len - pos;
        const size_t n = static_cast<size_t>(rest < sizeof chunk ? rest : sizeof chunk);
        fileimage::read_at(io, pos, chunk, n);
        size_t i = 0;
        while (i < n) {
            if (run == none) {
                const void *ff = std::memchr(chunk + i, 0xFF, n - i);
                if (!ff) break;
                i = static_cast<size_t>(static_cast<const u8 *>(ff) - chunk);
                run = pos + i++;
                continue;
            }
            const u8 b = chunk[i++];
            if (b == 0xFF) continue;
            if (b != 0x00 && (b < 0xD0 || b > 0xD7)) return run;
            run = none;
        }
        pos += n;
    }
    return run != none ? run : len;  // 0xFF bytes ending the file
}

// One segment's contents. Once the scan has been met, table and restart
// interval segments are checked but change nothing: the scan is decoded with
// the tables and interval in force at its start.
int parse_segment(handle *h, int marker, const u8 *p, u32 len)
{
    const bool after_scan = h->scans > 0;
    switch (marker) {
    case 0xC0: {
        if (after_scan || h->frames++) return QV_EDATA;
        if (len < 6) return QV_EDATA;
        const int nc = p[5];
        if (nc > 4 || len != 6 + 3u * nc) return QV_EDATA;
        h->precision = p[0];
        h->height = static_cast<i32>(be16(p + 1));
        h->width = static_cast<i32>(be16(p + 3));
        h->ncomp = nc;
        for (int i = 0; i < nc && i < 4; ++i) {
            h->fid[i] = p[6 + 3 * i];
            h->fsamp[i] = p[7 + 3 * i];
            h->fq[i] = p[8 + 3 * i];
        }
        return QV_OK;
    }
    case 0xC4: {
        u32 at = 0;
        while (at < len) {
            if (len - at < 17) return QV_EDATA;
            const int tc = p[at] >> 4, th = p[at] & 15;
            if (tc > 1 || th > 3) return QV_EDATA;
            const int idx = 2 * th + tc;
            u32 total = 0;
            for (int l = 1; l <= 16; ++l) total += p[at + l];
            if (total > 256 || total > len - at - 17) return QV_EDATA;
            if (!after_scan) {
                h->hcounts[idx][0] = 0;
                std::memcpy(h->hcounts[idx] + 1, p + at + 1, 16);
                std::memcpy(h->hvals[idx], p + at + 17, total);
                h->hnvals[idx] = static_cast<i32>(total);
                h->hdef[idx] = 1;
            }
            at += 17 + total;
        }
        return QV_OK;
    }
    case 0xDB: {
        u32 at = 0;
        while (at < len) {
            const int pq = p[at] >> 4, tq = p[at] & 15;
            if (pq > 1 || tq > 3) return QV_EDATA;
            const u32 need = 1 + 64u * (pq + 1);
            if (len - at < need) return QV_EDATA;
            if (!after_scan) {
                for (int k = 0; k < 64; ++k)
                    h->qt[tq][zagzig_order[k]] = pq ? be16(p + at + 1 + 2 * k) : p[at + 1 + k];
                h->qdef[tq] = 1;
            }
            at += need;
        }
        return QV_OK;
    }
    case 0xDA: {
        if (h->scans++) return QV_ENOTOFFERED;
        if (len < 1) return QV_EDATA;
        const int nc = p[0];
        if (nc > 4 || len != 4 + 2u * nc) return QV_EDATA;
        h->nscan = nc;
        for (int i = 0; i < nc && i < 4; ++i) {
            h->sid[i] = p[1 + 2 * i];
            h->ssel[i] = p[2 + 2 * i];
        }
        return QV_OK;
    }
    case 0xDD:
        if (len >= 2 && !after_scan) h->interval = static_cast<i32>(be16(p));
        return QV_OK;
    case 0xFE: {
        char *text = static_cast<char *>(qvmalloc(len + 1));
        if (!text) return QV_ENOMEM;
        std::memcpy(text, p, len);
        text[len] = 0;
        static const char key[] = "CompressionQuality=";
        if (len > 19 && std::memcmp(text, key, 19) == 0) {
            h->quality = std::atoi(text + 19);
            qvfree(text);
            return QV_OK;
        }
        for (char *&c : h->comments)
            if (!c) {
                c = text;
                return QV_OK;
            }
        qvfree(text);
        return QV_OK;
    }
    default: return QV_OK;  // APPn, DRI's kin: skipped by their length
    }
}

// Markers of the segments a JPEG file may open with right after SOI: frame
// headers (SOF0-SOF15 but the reserved 0xC8), tables (DHT, DAC, DQT), DRI,
// DHP, APPn and COM, and JPEG-LS's frame header (SOF55) and parameters (LSE).
bool opening_segment(int m)
{
    return (m >= 0xC0 && m <= 0xCF && m != 0xC8) || m == 0xDB || m == 0xDD || m == 0xDE || (m >= 0xE0 && m <= 0xEF) ||
           m == 0xF7 || m == 0xF8 || m == 0xFE;
}

int open_file(qvimage *img, handle *h, const char *path, const char *mode, int bufsize)
{
    const int r = bufio_init(&h->hc.io, path, mode ? mode : "rb", bufsize < 0 ? ~u64{0} : static_cast<u64>(bufsize), 0);
    if (r < 0) return r;
    bufio *io = &h->hc.io;
    const u64 flen = io->max;
    if (flen < 3) return QV_EDATA;
    u8 head[16];
    fileimage::read_at(io, 0, head, 3);
    if (head[0] != 0xFF || head[1] != 0xD8 || head[2] != 0xFF) return QV_EDATA;
    // The first segment's marker byte, after any fill bytes.
    io->pos = 3;
    int b;
    do b = bufio_getc(io);
    while (b == 0xFF);
    if (b < 0 || !opening_segment(b)) return QV_EDATA;
    const u64 app = io->pos;  // offset of the first segment's length
    if (flen - app < 2) return QV_EDATA;
    fileimage::read_at(io, app, head, 2);
    const u32 applen = be16(head);
    if (applen < 2 || flen - app < applen) return QV_EDATA;
    std::memset(head + 2, 0, sizeof head - 2);
    fileimage::read_at(io, app + 2, head + 2, applen < 16 ? applen - 2 : 14);
    // The JFIF APP0: identifier "JFIF" ended by a 0 byte (or by the segment).
    const bool jfif = b == 0xE0 && applen >= 6 && std::memcmp(head + 2, "JFIF", 4) == 0 && head[6] == 0;
    // Any other whole segment first (Exif APP1, COM, tables, a frame header,
    // an APP0 of another identifier) opens a JPEG that is not JFIF.
    if (!jfif) return QV_ENOTOFFERED;
    if (applen < 16) return QV_EDATA;
    h->units = head[9];
    h->xdensity = static_cast<u16>(be16(head + 10));
    h->ydensity = static_cast<u16>(be16(head + 12));
    u64 pos = app + applen;
    // Segments of a few KB (all but long comments and merged tables) are
    // read on the stack: a small file's open allocates nothing for them.
    u8 small_seg[4096];
    bool eoi = false;
    while (!eoi) {
        io->pos = pos;
        int c = bufio_getc(io);
        if (c != 0xFF) return QV_EDATA;  // not a marker, or the file ends before EOI
        int m;
        do m = bufio_getc(io);
        while (m == 0xFF);
        if (m < 0) return QV_EDATA;
        pos = io->pos;
        if (m == 0x01 || m == 0xC8 || (m >= 0xD0 && m <= 0xD7) || m == 0xDF || m == 0xF0 || m == 0xFD) continue;
        if (m == 0xD9) {
            eoi = true;
            break;
        }
        const bool other_frame = (m >= 0xC1 && m <= 0xC3) || (m >= 0xC5 && m <= 0xC7) || (m >= 0xC9 && m <= 0xCB) ||
                                 (m >= 0xCD && m <= 0xCF);
        // A frame header after the scan: the file is not one picture.
        if (other_frame && h->scans) return QV_EDATA;
        if (other_frame || m == 0xCC || m == 0xDC) return QV_ENOTOFFERED;
        const bool known = m == 0xC0 || m == 0xC4 || m == 0xDA || m == 0xDB || m == 0xDD || m == 0xDE ||
                           (m >= 0xE0 && m <= 0xEF) || m == 0xFE;
        if (!known) return QV_EDATA;
        if (flen - pos < 2) return QV_EDATA;
        u8 lb[2];
        fileimage::read_at(io, pos, lb, 2);
        const u32 len = be16(lb);
        if (len < 2 || flen - pos < len) return QV_EDATA;
        qv::block<u8> big;
        u8 *seg = small_seg;
        if (len - 2 > sizeof small_seg) {
            big = qv::block<u8>(len - 2);
            if (!big) return QV_ENOMEM;
            seg = big.get();
        }
        fileimage::read_at(io, pos + 2, seg, len - 2);
        const int e = parse_segment(h, m, seg, len - 2);
        if (e < 0) return e;
        pos += len;
        if (m == 0xDA) {
            h->data_begin = pos;
            h->data_end = find_data_end(io, pos);
            pos = h->data_end;
        }
    }
    if (const int e = bufio_err(io)) return e;
    if (!h->frames || h->width <= 0 || h->height <= 0 || h->precision <= 0) return QV_EDATA;
    if (h->precision != 8) return QV_ENOTOFFERED;
    for (int i = 0; i < h->ncomp; ++i)
        if (h->fsamp[i] != 0x11) return QV_ENOTOFFERED;
    if (h->ncomp != 1 && h->ncomp != 3) return QV_ENOTOFFERED;
    if (!h->scans) return QV_EDATA;
    // The one scan lists every frame component.
    if (h->nscan != h->ncomp) return QV_ENOTOFFERED;
    for (int i = 0; i < h->ncomp; ++i) {
        int s = -1;
        for (int j = 0; j < h->nscan; ++j)
            if (h->sid[j] == h->fid[i]) s = j;
        if (s < 0) return QV_ENOTOFFERED;
        const int dcs = h->ssel[s] >> 4, acs = h->ssel[s] & 15, q = h->fq[i];
        if (dcs > 3 || acs > 3 || q > 3) return QV_EDATA;
        h->cdc[i] = 2 * dcs;
        h->cac[i] = 2 * acs + 1;
        h->cq[i] = q;
        if (!h->hdef[h->cdc[i]] || !h->hdef[h->cac[i]] || !h->qdef[q]) return QV_EDATA;
    }
    // Only the tables the components use are built: one defined and not
    // used is no error, whatever it holds.
    bool used[8] = {};
    for (int i = 0; i < h->ncomp; ++i) used[h->cdc[i]] = used[h->cac[i]] = true;
    for (int t = 0; t < 8; ++t)
        if (used[t] && buildDecodeHuffmanTables(h->hcounts[t], h->hvals[t], h->hnvals[t], &h->dec[t], !(t & 1)) < 0)
            return QV_EDATA;
    for (int q = 0; q < 4; ++q)
        if (h->qdef[q]) buildDequantTableFloat(h->qt[q], h->dq[q]);

    const u64 mcux = (static_cast<u64>(h->width) + 7) / 8;
    h->stride = mcux * 8 * static_cast<u64>(h->ncomp);
    h->rows = static_cast<u8 *>(qvmallocz(8 * h->stride));
    if (!h->rows) return QV_ENOMEM;
    h->plain = codec_reference_path();

    qvimage_defnull(img);
    img->extent.se.x = img->window.se.x = h->width;
    img->extent.se.y = img->window.se.y = h->height;
    qviminitdata(&img->data, QVIM_UINT8, 8, h->ncomp, h->ncomp == 1 ? QVIM_HINT_GREY : QVIM_HINT_RGB);
    qviminitfacts(&img->facts, &img->data);
    const int unit = h->units == 0   ? QVIM_UNIT_RATIO
                     : h->units == 1 ? QVIM_UNIT_INCH
                     : h->units == 2 ? QVIM_UNIT_CENTIMETRE
                                     : 0;
    qviminithints(&img->hints, unit, unit, 0, h->xdensity ? 1.0f / h->xdensity : 0.0f,
                  h->ydensity ? 1.0f / h->ydensity : 0.0f, 0.0f);
    h->br.io = io;
    rewind(h);
    fileimage::install<2>(img, &jpeg_driver, &h->hc, "JPEG");
    return QV_OK;
}

}  // namespace
}  // namespace qv::jpeg

namespace qv::jpeg {
int write_file(qvabort *ab, qvimage *img, const char *path, const char *mode, int bufsize, const qvimfileinfo *parms,
               bool bgr)
{
    if (!img || !path) return QV_EARG;
    const i64 w = width_of(img), ht = height_of(img);
    if (w <= 0 || ht <= 0 || w > 65535 || ht > 65535) return QV_EARG;
    const int nc = img->data.pixies;
    if ((nc != 1 && nc != 3) || img->data.pixtype != QVIM_UINT8 || qv::used_bits(img) != 8) return QV_ETYPE;
    size_t comlen[max_comments] = {};
    if (parms)
        for (int k = 0; k < max_comments; ++k)
            if (parms->text[k] && (comlen[k] = std::strlen(parms->text[k])) > max_comment) return QV_ERANGE;
    // A quality field below 10 (none given) means the default 50.
    const int field = parms && parms->fmt.jpeg.quality >= 10 ? parms->fmt.jpeg.quality : 500;
    const int quality = field / 10;

    if (fileimage::ask_abort(ab, 0, 0)) return fileimage::ask_abort(ab, 0, 0);
    fileimage::writer_file out;
    int result = out.start(path, mode, "w+b", bufsize, true);
    if (result >= 0) {
        // The markers in front of the first band: under 700 bytes (the
        // quality comment, tables, frame and scan headers) and the comments.
        u64 head = 1024;
        for (size_t n : comlen) head += n + 4;
        result = out.keep_head(head);
    }
    if (result < 0) return out.finish(path, result);
    const u64 mcux = static_cast<u64>(w + 7) / 8;
    const u64 stride = mcux * 8 * static_cast<u64>(nc);
    qv::block<u8> rows(8 * stride, true);
    auto *s = static_cast<writer *>(qvmallocz(sizeof(writer)));
    if (!rows || !s) {
        qvfree(s);
        return out.finish(path, QV_ENOMEM);
    }
    bitwriter *bw = &s->bw;
    bw->io = &out.io;

    codeMarker(bw, 0xD8);
    put_segment_header(bw, 0xE0, 16);
    const u8 jfif[5] = {'J', 'F', 'I', 'F', 0};
    bufio_io(&out.io, const_cast<u8 *>(jfif), 5, 'w');
    codeByte(bw, 1);
    codeByte(bw, 2);
    codeByte(bw, parms ? parms->fmt.jpeg.densityunit : 0);
    code2Byte(bw, parms ? parms->fmt.jpeg.xdensity : 1);
    code2Byte(bw, parms ? parms->fmt.jpeg.ydensity : 1);
    codeByte(bw, 0);
    codeByte(bw, 0);
    if (parms) {
        for (int k = 0; k < max_comments; ++k) {
            if (!parms->text[k]) continue;
            put_segment_header(bw, 0xFE, static_cast<int>(comlen[k] + 2));
            bufio_io(&out.io, parms->text[k], comlen[k], 'w');
        }
        char q[40];
        const int n = std::snprintf(q, sizeof q, "CompressionQuality=%d", field);
        put_segment_header(bw, 0xFE, n + 2);
        bufio_io(&out.io, q, static_cast<size_t>(n), 'w');
    }
    scaleQuantTable(std_luma8_dqt, s->qt[0], quality);
    scaleQuantTable(std_chroma8_dqt, s->qt[1], quality);
    codeDQT(bw, s->qt[0], 0);
    if (nc == 3) codeDQT(bw, s->qt[1], 1);
    put_segment_header(bw, 0xC0, 8 + 3 * nc);
    codeByte(bw, 8);
    const u64 heightpos = out.io.pos;
    code2Byte(bw, static_cast<int>(ht));
    code2Byte(bw, static_cast<int>(w));
    codeByte(bw, nc);
    for (int i = 0; i < nc; ++i) {
        codeByte(bw, i + 1);
        codeByte(bw, 0x11);
        codeByte(bw, i ? 1 : 0);
    }
    codeDHT(bw, std_DcLuma8_DHTBits, std_DcLuma8_DHTVal, 0, 0);
    codeDHT(bw, std_AcLuma8_DHTBits, std_AcLuma8_DHTVal, 0, 1);
    if (nc == 3) {
        codeDHT(bw, std_DcChroma8_DHTBits, std_DcChroma8_DHTVal, 1, 0);
        codeDHT(bw, std_AcChroma8_DHTBits, std_AcChroma8_DHTVal, 1, 1);
    }
    put_segment_header(bw, 0xDA, 6 + 2 * nc);
    codeByte(bw, nc);
    for (int i = 0; i < nc; ++i) {
        codeByte(bw, i + 1);
        codeByte(bw, i ? 0x11 : 0x00);
    }
    codeByte(bw, 0);
    codeByte(bw, 63);
    codeByte(bw, 0);

    buildEncodeHuffmanTables(std_DcLuma8_DHTBits, std_DcLuma8_DHTVal, &s->dc[0]);
    buildEncodeHuffmanTables(std_AcLuma8_DHTBits, std_AcLuma8_DHTVal, &s->ac[0]);
    buildEncodeHuffmanTables(std_DcChroma8_DHTBits, std_DcChroma8_DHTVal, &s->dc[1]);
    buildEncodeHuffmanTables(std_AcChroma8_DHTBits, std_AcChroma8_DHTVal, &s->ac[1]);
    buildQuantTableFloat(s->qt[0], s->qm[0]);
    buildQuantTableFloat(s->qt[1], s->qm[1]);

    const int ir = img->ioset(img, 0, QVIM_UINT8 | 0x200u, nc == 1 ? 1u : 7u);
    if (ir < 0) {
        qvfree(s);
        return out.finish(path, ir);
    }
    const u8 *rowp[8];
    for (int r = 0; r < 8; ++r) rowp[r] = rows.get() + r * stride;
    // The plain forward transforms when the reference switch is on.
    const bool plain = codec_reference_path();
    auto *const forward_grey = plain ? forwardGreyBlockPlain : forwardGreyBlock;
    auto *const forward_colour = bgr ? (plain ? forwardColourBlocksBgrPlain : forwardColourBlocksBgr)
                                     : (plain ? forwardColourBlocksPlain : forwardColourBlocks);
    i64 y = 0;
    for (; y < ht; y += 8) {
        const int a = fileimage::ask_abort(ab, static_cast<int>(y), static_cast<int>(ht));
        if (a && y == 0) {
            // Stopped before the first band: the file would hold no image, so
            // it goes, or is put back as it was; the answer is the result.
            qvfree(s);
            const int e = out.drop(path);
            return e < 0 ? e : a;
        }
        if (a) {
            result = a;
            break;
        }
        if (y == 0) out.release_head();
        // Partial blocks are filled by repeating the last column and the last
        // row: a smooth edge costs few bits and decodes without the ringing
        // that zeros (black) would bring into the picture's last pixels.
        for (int r = 0; r < 8; ++r) {
            u8 *row = rows.get() + r * stride;
            if (y + r < ht) {
                img->ioread(img, 0, row, static_cast<u32>(w), 0, static_cast<int>(y + r));
                const u8 *last = row + (w - 1) * nc;
                for (u8 *p = row + w * nc; p < row + stride; p += nc) std::memcpy(p, last, static_cast<size_t>(nc));
            } else {
                std::memcpy(row, row - stride, static_cast<size_t>(stride));
            }
        }
        for (u64 mx = 0; mx < mcux; ++mx) {
            if (nc == 1) {
                forward_grey(rowp, 8 * mx, s->blk[0]);
                quantizeBlockFloat(s->blk[0], s->qm[0], s->coef);
                encodeBlock(bw, s->coef, &s->dc[0], &s->ac[0], s->prev[0]);
                s->prev[0] = s->coef[0];
            } else {
                forward_colour(rowp, 8 * mx, s->blk[0], s->blk[1], s->blk[2]);
                for (int c = 0; c < 3; ++c) {
                    const int t = c ? 1 : 0;
                    quantizeBlockFloat(s->blk[c], s->qm[t], s->coef);
                    encodeBlock(bw, s->coef, &s->dc[t], &s->ac[t], s->prev[c]);
                    s->prev[c] = s->coef[0];
                }
            }
        }
    }
    if (result >= 0) {
        finishBits(bw);
        codeMarker(bw, 0xD9);
        if (y < ht) {
            // Stopped: the file keeps the bands written, its height cut to them.
            const u8 hb[2] = {static_cast<u8>(y >> 8), static_cast<u8>(y)};
            fileimage::set_window_aside(&out.io);
            fileimage::put_direct(&out.io, heightpos, hb, 2);
        }
    }
    qvfree(s);
    return out.finish(path, result);
}
}  // namespace qv::jpeg

QV_EXPORT int qvimage_jpegwrite(qvabort *ab, qvimage *img, const char *path, const char *mode, int bufsize,
                                const qvimfileinfo *parms)
{
    return qv::jpeg::write_file(ab, img, path, mode, bufsize, parms, false);
}

QV_EXPORT int qvimage_jpegread(qvimage *img, void **phandle, const char *path, const char *mode, int bufsize)
{
    using namespace qv::jpeg;
    if (!img) return QV_EARG;
    qvimage_defnull(img);
    return qv::fileimage::open_reader_handle<handle>(
        phandle, path, [&](handle *h) { return open_file(img, h, path, mode, bufsize); }, free_handle, [&] { qvimage_defnull(img); });
}

QV_EXPORT int qvimage_jpegreaddone(qvimage *img, void **phandle)
{
    qv::fileimage::free_reader_handle<qv::jpeg::handle>(phandle, qv::jpeg::free_handle);
    if (img) qvimage_defnull(img);
    return QV_OK;
}

QV_EXPORT int qvimage_jpegreadinfo(void *phandle, qvimfileinfo *info)
{
    if (!phandle || !info) return QV_EARG;
    const auto *h = static_cast<const qv::jpeg::handle *>(phandle);
    qv::fileinfo::begin(info, &h->hc, 1, "jpg");
    info->fmt.jpeg.quality = h->quality;
    info->fmt.jpeg.xdensity = h->xdensity;
    info->fmt.jpeg.ydensity = h->ydensity;
    info->fmt.jpeg.densityunit = h->units;
    return qv::fileinfo::set_texts(info, h->comments, qv::jpeg::max_comments, qvimage_jpeginfodone);
}

QV_EXPORT int qvimage_jpeginfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize)
{
    if (!info || !path) return QV_EARG;
    qvimage img;
    void *h = nullptr;
    const int r = qvimage_jpegread(&img, &h, path, mode, bufsize);
    if (r < 0) return r;
    const int f = qvimage_jpegreadinfo(h, info);
    qvimage_jpegreaddone(&img, &h);
    return f;
}
