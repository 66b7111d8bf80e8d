// The AVI reader over arbitrary files: open with and without a palette
// record, component order and compressed frames; read a few planes in every
// scan order (frame order too); fill the information record, whose frame
// count is the depth opened.
//
// Oracle of OpenDML frame location: for an uncompressed 24-bit stream whose
// frames the reader takes from "indx" (a nonzero "dmlh" total), a model
// written from the format alone walks the same chunks (the first of each
// kind where the reader looks for it), reads the standard and field indexes
// by their entry size (wLongsPerEntry words) and gives each frame's data
// offset. Every frame the reader opens that the model also locates, and
// that reads with status 0, holds the model's bytes: a frame read from a
// misread entry is caught, whatever status the others give.
#include <cstdlib>
#include <cstring>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_avi.h"
#include "qv_fileinfo.h"

namespace {

struct input {
    const uint8_t *d;
    uint64_t n;
    uint32_t le16(uint64_t at) const { return d[at] | uint32_t(d[at + 1]) << 8; }
    uint32_t le32(uint64_t at) const { return le16(at) | le16(at + 2) << 16; }
    uint64_t le64(uint64_t at) const { return le32(at) | uint64_t(le32(at + 4)) << 32; }
    bool is(uint64_t at, const char *id) const { return std::memcmp(d + at, id, 4) == 0; }
};

struct span {
    uint64_t off, size, next;  // the data, and where the chunk after it begins
};

// The chunk of identifier id (lists: "LIST" of type id) inside `in`, searched
// from its first chunk or from `from`, each skipped chunk stepped over by its
// even size; its data (after a list's type) cut at the end of the file.
bool find(const input &f, const span &in, bool list, const char *id, span &out, uint64_t from = 0)
{
    if (in.size <= 4) return false;
    const uint64_t end = in.off + in.size < f.n ? in.off + in.size : f.n;
    uint64_t pos = from > in.off ? from : in.off;
    for (;;) {
        if (pos + 8 > end) return false;
        const uint64_t size = f.le32(pos + 4), even = size + (size & 1);
        const bool match = list ? pos + 12 <= end && f.is(pos, "LIST") && f.is(pos + 8, id) && size >= 4 : f.is(pos, id);
        if (match) {
            out.off = pos + (list ? 12 : 8);
            out.size = list ? size - 4 : even;
            if (out.size > f.n - (pos + 8)) out.size = out.off <= f.n ? f.n - out.off : 0;
            out.next = pos + 8 + even;
            return true;
        }
        const uint64_t next = pos + 8 + even;
        if (next >= f.n || next >= end) return false;
        pos = next;
    }
}

// Bytes per entry of an OpenDML index with header at `at`: an index of
// indexes (type 0, 4 longs), a standard index (type 1, 2 longs, sub-type 0),
// a field index (type 1, 3 longs, sub-type 1); 0 for any other layout.
uint64_t entry_bytes(const input &f, uint64_t at, int type)
{
    const uint32_t longs = f.le16(at), sub = f.d[at + 2];
    if (f.d[at + 3] != type || sub > 1) return 0;
    if (type == 0) return longs == 4 ? 16 : 0;
    return longs == 2 + sub ? 4 * longs : 0;
}

struct model {
    int64_t w = 0, h = 0;
    bool topdown = false;
    char stream[2] = {};
    std::vector<uint64_t> frames;  // data offset of each frame, in index order
};

// Appends the frames of the index of chunks whose header is at `at` (its
// entries from at + 24), as far as they lie within the file.
void chunk_entries(const input &f, uint64_t at, model &m)
{
    const uint64_t per = entry_bytes(f, at, 1);
    if (per == 0) return;
    const uint64_t n = f.le32(at + 4), base = f.le64(at + 12);
    for (uint64_t i = 0; i < n && at + 24 + per * (i + 1) <= f.n; ++i) m.frames.push_back(base + f.le32(at + 24 + per * i));
}

// The model of a file whose frames come from "indx"; false where it does not
// apply (no such stream, compressed or not 24-bit, no total, no "indx").
bool locate(const input &f, model &m)
{
    if (f.n < 12 || !f.is(0, "RIFF") || !f.is(8, "AVI ") || f.le32(4) < 4) return false;
    span riff{12, f.le32(4) - 4, 0}, hdrl, strl, strh, strf, indx, odml, dmlh;
    if (riff.size > f.n - 12) riff.size = f.n - 12;
    if (!find(f, riff, true, "hdrl", hdrl)) return false;
    uint64_t from = 0;
    for (int s = 0;; ++s) {
        if (s > 99 || !find(f, hdrl, true, "strl", strl, from)) return false;
        if (!find(f, strl, false, "strh", strh) || strh.size < 56 || strh.off + 4 > f.n) return false;
        if (f.is(strh.off, "vids")) {
            m.stream[0] = char('0' + s / 10);
            m.stream[1] = char('0' + s % 10);
            break;
        }
        from = strl.next;
    }
    if (!find(f, strl, false, "strf", strf) || strf.size < 40) return false;
    const uint64_t bi = strf.off;
    if (f.le16(bi + 14) != 24 || f.le32(bi + 16) != 0) return false;
    const int32_t w = int32_t(f.le32(bi + 4)), h = int32_t(f.le32(bi + 8));
    if (w == 0 || h == 0 || w == INT32_MIN || h == INT32_MIN) return false;
    m.w = w < 0 ? -int64_t{w} : w;
    m.h = h < 0 ? -int64_t{h} : h;
    m.topdown = h < 0;
    if (!find(f, strl, false, "indx", indx) || indx.size < 24) return false;
    if (!find(f, hdrl, true, "odml", odml) || !find(f, odml, false, "dmlh", dmlh) || dmlh.size < 4 ||
        f.le32(dmlh.off) == 0)
        return false;
    const uint64_t inuse = f.le32(indx.off + 4);
    if (entry_bytes(f, indx.off, 1) != 0) {
        if (24 + entry_bytes(f, indx.off, 1) * inuse > indx.size) return false;
        chunk_entries(f, indx.off, m);
    } else if (entry_bytes(f, indx.off, 0) != 0) {
        if (24 + 16 * inuse > indx.size) return false;
        for (uint64_t j = 0; j < inuse; ++j) {
            const uint64_t ix = f.le64(indx.off + 24 + 16 * j);
            if (ix > f.n || f.n - ix < 32 || entry_bytes(f, ix + 8, 1) == 0) break;
            chunk_entries(f, ix + 8, m);
        }
    }
    return !m.frames.empty();
}

// Frames the reader opens from an OpenDML index hold the bytes the model
// locates for them, wherever they read with status 0.
void check_frames(const input &f, const char *path)
{
    model m;
    if (!locate(f, m)) return;
    const uint64_t tight = uint64_t(m.w) * 3, padded = (tight + 3) & ~uint64_t{3};
    if (tight * uint64_t(m.h) > (1u << 16)) return;
    qvimage3 img;
    void *h = nullptr;
    if (qvimage3_aviread(&img, nullptr, &h, path, nullptr, 12, 0, 0, 0) != 0) return;
    const int depth = img.window.se.z - img.window.nw.z;
    if (img.extent.se.x != m.w || img.extent.se.y != m.h) std::abort();
    // Rows unpadded where the first frame's chunk holds exactly the unpadded rows.
    uint64_t row = padded;
    const uint64_t first = m.frames[0];
    if (tight != padded && first >= 8 && first <= f.n && f.d[first - 8] == m.stream[0] &&
        f.d[first - 7] == m.stream[1] && f.d[first - 6] == 'd' && (f.d[first - 5] == 'b' || f.d[first - 5] == 'c') &&
        f.le32(first - 4) == tight * uint64_t(m.h))
        row = tight;
    std::vector<uint8_t> got(tight);
    for (int z = 0; z < depth && uint64_t(z) < m.frames.size() && z < 16; ++z) {
        const uint64_t at = m.frames[size_t(z)];
        if (at > f.n || f.n - at < row * uint64_t(m.h - 1) + tight) continue;
        if (img.ioset(&img, QVIM_SCAN_X, QVIM_UINT8 | QVIM_DT_LOW, 7) <= 0) std::abort();
        std::vector<uint8_t> frame;
        for (int y = 0; y < m.h; ++y) {
            if (img.ioread(&img, 0, got.data(), uint32_t(m.w), 0, y, z) != uint32_t(m.w)) std::abort();
            frame.insert(frame.end(), got.begin(), got.end());
        }
        if (img.aeiou(&img, QVIM_Q_ERROR, 1, 0, nullptr) != 0) continue;
        for (int y = 0; y < m.h; ++y) {
            const uint64_t r = m.topdown ? uint64_t(y) : uint64_t(m.h - 1 - y);
            if (std::memcmp(frame.data() + tight * uint64_t(y), f.d + at + r * row, tight) != 0) {
                std::fprintf(stderr, "avi_fuzz: frame %d row %d read with status 0 is not the chunk its index entry locates\n", z, y);
                std::abort();
            }
        }
    }
    qvimage3_avireaddone(&img, nullptr, &h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    qv_fuzz::memfile f(data, size);
    for (int opt = 0; opt < 8; ++opt) {
        qvimage3 img;
        qvimage pal;
        void *h = nullptr;
        const bool withpal = opt & 1;
        const int r = qvimage3_aviread(&img, withpal ? &pal : nullptr, &h, f.path.c_str(), nullptr, 12, 0, (opt >> 1) & 1,
                                       opt >> 2);
        if (r < 0) {
            if (h) std::abort();
            continue;
        }
        const int depth = img.window.se.z - img.window.nw.z;
        for (int z = 0; z < depth && z < 3; ++z) {
            qv_fuzz::read_some(&img, 4, [z](qvimage3 *im, void *buf, uint32_t n, int x, int y) {
                return im->ioread(im, 0, buf, n, x, y, z);
            });
        }
        // The last plane too: its frame offset comes last in the index.
        if (depth > 3) {
            qv_fuzz::read_some(&img, 0, [depth](qvimage3 *im, void *buf, uint32_t n, int x, int y) {
                return im->ioread(im, 0, buf, n, x, y, depth - 1);
            });
        }
        qvimfileinfo info{};
        if (qvimage_avireadinfo(h, &info) != 0) std::abort();
        // The record counts the frames the reader opened.
        if (info.fmt.avi.frames != depth || info.images != depth) std::abort();
        qvimage_aviinfodone(&info);
        qvimage3_avireaddone(&img, withpal ? &pal : nullptr, &h);
        if (h) std::abort();
    }
    qvimfileinfo info{};
    if (qvimage_aviinfo(&info, f.path.c_str(), nullptr, 0) == 0) qvimage_aviinfodone(&info);
    check_frames(input{data, size}, f.path.c_str());
    return 0;
}
