// AVI reader: one uncompressed bitmap video stream (the file's first video
// stream, wherever it stands among its streams) opened as a read-only
// three-dimensional file image, frame k being plane z = k. Frames are located
// through "idx1" (AVI 1.0) or through the "indx" super index and its "ix00"
// standard or field indexes (OpenDML); the information record.
//
// Every count and offset taken from the file is checked against the chunk
// that holds it and against the file's length before anything is allocated
// from it, so no buffer is sized from a header field alone. Every frame must
// lie within the file; its chunk header (the stream's identifier and a size
// that holds a whole frame) is checked the first time the frame is read, so
// no byte from outside a frame's chunk is ever delivered as its pixels.
#include <cstring>

#include "formats/avi_reader.hpp"
#include "formats/dib.hpp"
#include "formats/file_image.hpp"
#include "qv_avi.h"
#include "qv_bits.h"
#include "qv_memory.h"
#include "primitives/memory.hpp"

namespace qv::avi {
namespace {

using fileimage::le16;
using fileimage::le32;

inline u64 le64(const unsigned char *p) { return le32(p) | u64{le32(p + 4)} << 32; }
inline bool is(const unsigned char *p, const char *id) { return std::memcmp(p, id, 4) == 0; }

constexpr int max_levels = 8;
constexpr u64 max_frames = 0x7FFFFFFF;

struct level {
    u64 offset, size;
    u64 next;  // where the chunk after this level's chunk begins
};

struct handle {
    fileimage::handle_common hc;
    level levels[max_levels];
    int open;  // levels in use
    // Video stream header.
    unsigned char fcctype[4], handler[4];
    u32 flags, initial, scale, rate, start, length, bufsize, quality, samplesize;
    u16 priority, language;
    i32 rect[4];
    // Stream format: the bitmap header.
    dib::header bi;
    unsigned char palette[256 * 3];
    i32 grey;
    u32 dmltotal;  // OpenDML total frame count; 0 without "odml"
    unsigned char chunk[2];  // the video stream's number, two digits: its frames are chunks "NNdb" or "NNdc"
    unsigned char *indx;  // the video stream's "indx" chunk data, or null
    u64 indxsize;
    u64 *frames;  // file offset of each frame's first pixel byte
    u64 nframes;
    // Palette changes ("NNpc" chunks) the index lists among the frames, in its
    // order: a frame takes the palette of the stream format with every change
    // listed before it applied. Each change is kept as its first entry, its
    // count (two bytes) and the entries in the palette's order; every 64th
    // palette is kept whole, so that any frame's palette is at most 63 changes
    // away from one kept.
    u64 *changes;        // file offset of each change's data (while locating), then its place in changedata
    u64 nchanges;
    u64 *changesbefore;  // per frame: the changes listed before it (null without changes)
    unsigned char *changedata;
    unsigned char *kept;  // palettes after 0, 64, 128, ... changes, 768 bytes each
    u64 palettenow;       // the changes `palette` holds applied
    unsigned char *checked;  // per frame: 0 chunk header not read yet, 1 sound, 2 not the frame's chunk, 3 unreadable
    u64 framebytes;          // what a frame's chunk must hold; 0 for compressed frames (any size)
    bool unpadded;           // rows stored unpadded: every chunk holds exactly framebytes
    unsigned char *rowbuf;
    unsigned char *unpack;
    char *texts[4];  // ICMT, ICOP, ISFT, ICRD
    i32 pending;     // answered by aeiou 'e'
    bool rgb;        // palettes kept red first
};

#pragma pack(push, 4)
struct state {
    handle *h;
    dib::row_source src;
    u64 rowlen;
    i32 topdown;
};
#pragma pack(pop)

// Reads len bytes at pos into dst. Bottom-up frames are read from the last
// row up, against the file's order: each piece is then fetched window by
// window from its end, so that the window holding its first bytes, which
// also holds the end of the next row asked for, is the one left loaded.
void read_bytes(bufio *io, u64 pos, unsigned char *dst, u64 len, bool backwards)
{
    if (!backwards || io->size == 0) {
        fileimage::read_at(io, pos, dst, len);
        return;
    }
    u64 end = pos + len;
    while (end > pos) {
        u64 start = (end - 1) & ~(io->size - 1);
        if (start < pos) start = pos;
        fileimage::read_at(io, start, dst + (start - pos), end - start);
        end = start;
    }
}

bool is_frame_chunk(const handle *h, const unsigned char *id)
{
    return id[0] == h->chunk[0] && id[1] == h->chunk[1] && id[2] == 'd' && (id[3] == 'b' || id[3] == 'c');
}

// A palette change of a palette stream: "NNpc" of its stream number.
bool is_change_chunk(const handle *h, const unsigned char *id)
{
    return h->bi.bitcount <= 8 && id[0] == h->chunk[0] && id[1] == h->chunk[1] && id[2] == 'p' && id[3] == 'c';
}

// Whether frame z's chunk is the video stream's and holds a whole frame
// (in a file of unpadded rows, exactly one: a chunk the size of a padded
// frame is not one of its frames), read from its header once and remembered: 0, QV_EDATA for another chunk
// or one too short (damage), QV_EIO when the header cannot be read (the
// file changed since it was opened).
int frame_status(handle *h, u64 z)
{
    if (h->checked[z] == 0) {
        bufio *io = &h->hc.io;
        unsigned char head[8];
        fileimage::read_at(io, h->frames[z] - 8, head, sizeof head);
        if (bufio_err(io) != 0) {
            bufio_errclear(io);
            h->checked[z] = 3;
        } else {
            const u64 size = le32(head + 4);
            const bool whole = h->unpadded ? size == h->framebytes : size >= h->framebytes;
            h->checked[z] = is_frame_chunk(h, head) && whole ? 1 : 2;
        }
    }
    const int c = h->checked[z];
    return c == 1 ? QV_OK : c == 2 ? QV_EDATA : QV_EIO;
}

constexpr u64 kept_every = 64;

// Applies a kept change (its entries from the first it names) to a palette of 256 entries.
void apply_change(const unsigned char *c, unsigned char *palette)
{
    const u64 first = c[0], count = le16(c + 1);
    std::memcpy(palette + 3 * first, c + 3, static_cast<size_t>(3 * count));
}

// Makes `palette` the one frame z is shown with.
void select_palette(handle *h, u64 z)
{
    const u64 k = h->changesbefore[z];
    if (k == h->palettenow) return;
    u64 from = h->palettenow;
    if (k < from || k - from >= kept_every) {
        from = k / kept_every * kept_every;
        std::memcpy(h->palette, h->kept + from / kept_every * 768, 768);
    }
    for (u64 j = from; j < k; ++j) apply_change(h->changedata + h->changes[j], h->palette);
    h->palettenow = k;
}

void read_row(qvimage3 *img, void *buf, u32 n, i64 x, i64 y, i64 z)
{
    state *s = fileimage::format_state<state, 3>(img);
    handle *h = s->h;
    bufio *io = &h->hc.io;
    auto *out = static_cast<unsigned char *>(buf);
    if (static_cast<u64>(z) >= h->nframes) {
        std::memset(out, 0, u64{n} * static_cast<u64>(img->facts.pixsize));
        return;
    }
    if (const int e = frame_status(h, static_cast<u64>(z))) {
        std::memset(out, 0, u64{n} * static_cast<u64>(img->facts.pixsize));
        h->pending = e;
        return;
    }
    if (h->changesbefore) select_palette(h, static_cast<u64>(z));
    const i64 r = s->topdown ? y : img->extent.se.y - 1 - y;
    const u64 base = h->frames[z] + static_cast<u64>(r) * s->rowlen;
    dib::deliver(
        s->src, [&](u64 at, unsigned char *dst, u64 len) { read_bytes(io, base + at, dst, len, !s->topdown); }, x, n, out);
    if (bufio_err(io) != 0) {
        h->pending = QV_EIO;
        bufio_errclear(io);
    }
}

// Runs of whole rows of a frame straight from the file, where the frame's
// pixels are delivered as stored.
u32 read_rows(qvimage3 *img, void *buf, u32 n, u32 k, i64 x, i64 y, i64 z)
{
    state *s = fileimage::format_state<state, 3>(img);
    handle *h = s->h;
    if (static_cast<u64>(z) >= h->nframes) return 0;
    // A frame that is damaged or cannot be read: its rows are zeros, written at
    // once, with its status pending.
    if (const int e = frame_status(h, static_cast<u64>(z))) {
        std::memset(buf, 0, u64{n} * k * static_cast<u64>(img->facts.pixsize));
        h->pending = e;
        return k;
    }
    return dib::deliver_rows(s->src, &h->hc.io, h->frames[z], s->rowlen, s->topdown != 0, img->extent.se.y, x, n, k,
                             y, static_cast<unsigned char *>(buf))
               ? k
               : 0;
}

int pending(qvimage3 *img, int clear)
{
    handle *h = fileimage::format_state<state, 3>(img)->h;
    const int e = h->pending;
    if (clear) h->pending = 0;
    return e;
}

const fileimage::driver<3> avi_driver = {read_row, pending, 0x2002, 0x2001, read_rows};

void free_handle(handle *h)
{
    if (!h) return;
    bufio_done(&h->hc.io);
    qvfree(h->indx);
    qvfree(h->frames);
    qvfree(h->changes);
    qvfree(h->changesbefore);
    qvfree(h->changedata);
    qvfree(h->kept);
    qvfree(h->checked);
    qvfree(h->rowbuf);
    qvfree(h->unpack);
    for (char *&t : h->texts) qvfree(t);
    qvfree(h);
}

// ---- Chunk walk -----------------------------------------------------------------

enum class find { riff, list, chunk };

// Searches the innermost open level, from its first byte or from the chunk
// at `from` inside it, for a RIFF or LIST of type `id` or a chunk of
// identifier `id`; on success opens a level for its data (after the list
// type for lists) and answers the level's size. The search stays within the
// level and within the file, and always advances: a chunk it has to skip
// must end before the file does.
i64 descend(handle *h, find kind, const char *id, u64 from = 0)
{
    if (h->open >= max_levels) return QV_EDATA;
    const level cur = h->levels[h->open - 1];
    if (cur.size <= 4) return QV_EDATA;
    bufio *io = &h->hc.io;
    const u64 filesize = io->max;
    const u64 end = cur.offset + cur.size < filesize ? cur.offset + cur.size : filesize;
    u64 pos = from > cur.offset ? from : cur.offset;
    for (;;) {
        if (pos + 8 > end) return QV_EDATA;
        unsigned char head[12] = {};
        fileimage::read_at(io, pos, head, pos + 12 <= end ? 12 : 8);
        if (const int e = bufio_err(io)) return e;
        const u64 size = le32(head + 4);
        const u64 even = size + (size & 1);
        // What the chunk's data may hold: never more than the file has.
        const u64 room = filesize - (pos + 8);
        bool match = false;
        u64 dataoff = pos + 8, datasize = even;
        if (kind == find::riff) {
            if (pos == 0 && !is(head, "RIFF")) return QV_EDATA;
            match = is(head, "RIFF") && is(head + 8, id) && size >= 4;
        } else if (kind == find::list) {
            match = is(head, "LIST") && is(head + 8, id) && size >= 4;
        } else {
            match = is(head, id);
        }
        if (match) {
            if (kind != find::chunk) {
                dataoff = pos + 12;
                datasize = size - 4;
            }
            if (datasize > room) datasize = dataoff <= filesize ? filesize - dataoff : 0;
            h->levels[h->open++] = level{dataoff, datasize, pos + 8 + even};
            return static_cast<i64>(datasize);
        }
        const u64 next = pos + 8 + even;
        if (next >= filesize || next >= end) return QV_EDATA;
        pos = next;
    }
}

void ascend(handle *h) { --h->open; }

// Reads len bytes of the innermost level's data from its start + at.
void read_level(handle *h, u64 at, void *dst, size_t len)
{
    fileimage::read_at(&h->hc.io, h->levels[h->open - 1].offset + at, dst, len);
}

// ---- Frame location -------------------------------------------------------------

// OpenDML index layouts: an index begins with wLongsPerEntry (2 bytes),
// bIndexSubType, bIndexType.
constexpr int index_of_indexes = 0;  // AVI_INDEX_OF_INDEXES: the super index "indx"
constexpr int index_of_chunks = 1;   // AVI_INDEX_OF_CHUNKS: a standard index "ix00" (or "indx" itself)
constexpr int index_2field = 1;      // AVI_INDEX_2FIELD: entries of frames stored as two fields
constexpr u64 max_entry_bytes = 16;

// Bytes per entry of the index whose header begins at p, for the layouts
// this reader follows; 0 for any other (another entry size, sub-type or
// type). An index of indexes: 16-byte entries (offset of 8 bytes, size,
// duration) of standard or field indexes. An index of chunks: 8-byte
// entries (offset from the base, size), or for a field index 12-byte ones
// (offset, size, offset of the second field). Entries of other sizes are
// refused, not stepped over: their words beyond these would be guesses.
u64 index_entry_bytes(const unsigned char *p)
{
    const u64 longs = le16(p);
    const int sub = p[2], type = p[3];
    if (sub != 0 && sub != index_2field) return 0;
    if (type == index_of_indexes) return longs == 4 ? 16 : 0;
    if (type == index_of_chunks) return longs == (sub == index_2field ? 3u : 2u) ? 4 * longs : 0;
    return 0;
}

// Whether a chunk of identifier id begins at file offset pos, its header
// inside the "movi" list's data [movi, end).
bool chunk_at(handle *h, u64 pos, const unsigned char *id, u64 movi, u64 end)
{
    bufio *io = &h->hc.io;
    if (pos < movi || pos > end || end - pos < 8 || pos > io->max || io->max - pos < 8) return false;
    unsigned char head[4];
    fileimage::read_at(io, pos, head, sizeof head);
    const bool ok = bufio_err(io) == 0 && std::memcmp(head, id, 4) == 0;
    bufio_errclear(io);
    return ok;
}

// The palette changes met while an index is walked: where each one's data
// begin, and for every frame after the first change the changes before it.
struct change_notes {
    pod_list<u64> at;
    // Notes a change listed before frame `found` of at most `frames`.
    int add(handle *h, u64 pos, u64 frames)
    {
        if (!h->changesbefore) {
            h->changesbefore = static_cast<u64 *>(qvmallocz((frames ? frames : 1) * sizeof(u64)));
            if (!h->changesbefore) return QV_ENOMEM;
        }
        return at.push(pos) ? QV_OK : QV_ENOMEM;
    }
    void frame(handle *h, u64 found) const
    {
        if (h->changesbefore) h->changesbefore[found] = static_cast<u64>(at.size());
    }
    void hand_over(handle *h)
    {
        h->nchanges = static_cast<u64>(at.size());
        h->changes = at.release();
    }
};

// Frames through "idx1": the video stream's entries ("NNdb", "NNdc" for its
// stream number NN) in file order. Writers count the entries' offsets from
// the "movi" list's type or from the start of the file; the first video
// entry tells which: counted from "movi" where a chunk of its identifier
// stands there within the list, else from the start of the file where one
// stands there, else the index is not this file's. (Only chunks inside the
// list count: right after it "idx1" itself begins with entries that look
// like chunk headers.) A frame's data follow its chunk header. Up to `most`
// frames, all of them required where `exact`.
int locate_idx1(handle *h, u64 movi, u64 moviend, u64 most, bool exact)
{
    const i64 sz = descend(h, find::chunk, "idx1");
    if (sz < 0) return QV_EDATA;
    const u64 entries = static_cast<u64>(sz) / 16;
    if (exact && entries < most) return QV_EDATA;
    const u64 wanted = entries < most ? entries : most;
    h->frames = static_cast<u64 *>(qvmalloc((wanted ? wanted : 1) * sizeof(u64)));
    if (!h->frames) return QV_ENOMEM;
    unsigned char buf[16 * 256];
    unsigned char firstid[4] = {};
    u64 found = 0;
    change_notes changes;
    for (u64 e = 0; e < entries && found < wanted;) {
        const u64 piece = entries - e < 256 ? entries - e : 256;
        read_level(h, e * 16, buf, static_cast<size_t>(piece * 16));
        if (bufio_err(&h->hc.io)) return QV_EDATA;
        for (u64 i = 0; i < piece && found < wanted; ++i) {
            const unsigned char *p = buf + 16 * i;
            if (is_change_chunk(h, p)) {
                if (const int r = changes.add(h, le32(p + 8), wanted)) return r;
                continue;
            }
            if (!is_frame_chunk(h, p)) continue;
            if (found == 0) std::memcpy(firstid, p, 4);
            changes.frame(h, found);
            h->frames[found++] = le32(p + 8);
        }
        e += piece;
    }
    ascend(h);
    changes.hand_over(h);
    h->nframes = found;
    if (exact && found < most) return QV_EDATA;
    if (found == 0) return QV_OK;
    // movi is the offset just after the list type, 4 bytes past the origin.
    const u64 relative = movi - 4;
    u64 origin;
    if (chunk_at(h, relative + h->frames[0], firstid, movi, moviend)) {
        origin = relative;
    } else if (chunk_at(h, h->frames[0], firstid, movi, moviend)) {
        origin = 0;
    } else {
        return QV_EDATA;
    }
    for (u64 k = 0; k < found; ++k) h->frames[k] += origin + 8;
    for (u64 k = 0; k < h->nchanges; ++k) h->changes[k] += origin + 8;
    return QV_OK;
}

// Whether the chunk whose data begin at pos is a palette change of the stream.
bool change_chunk_at(handle *h, u64 pos)
{
    bufio *io = &h->hc.io;
    if (pos < 8 || pos > io->max) return false;
    unsigned char id[4];
    fileimage::read_at(io, pos - 8, id, sizeof id);
    const bool ok = bufio_err(io) == 0 && is_change_chunk(h, id);
    bufio_errclear(io);
    return ok;
}

// Notes the chunk an OpenDML index entry locates (its data at pos, the entry's
// size word `size`): a frame, or a palette change of a palette stream. Those
// indexes hold no chunk identifiers: the chunk's own is read where a change
// may stand, for entries not marked as key frames (bit 31 of the size) or in
// a stream whose header announces palette changes.
int odml_entry(handle *h, change_notes &changes, u64 pos, u64 size, u64 frames, u64 &found)
{
    constexpr u32 palette_changes_flag = 0x10000;
    if (h->bi.bitcount <= 8 && ((h->flags & palette_changes_flag) || (size & 0x80000000u)) && change_chunk_at(h, pos))
        return changes.add(h, pos, frames);
    changes.frame(h, found);
    h->frames[found++] = pos;
    return QV_OK;
}

// Frames through the "indx" copy: an index of chunks (type 1) directly, an
// index of indexes (type 0) through its "ix00" chunks, which must follow one
// another through the file (so the frames found never exceed what the file
// can index). At least `least` frames (the OpenDML total), and as many as the
// index locates up to `most` (the stream's length, or the largest count):
// some writers give the total of the first RIFF only. Every index of chunks
// is read by its own layout (index_entry_bytes); a field index's entry
// locates the frame's whole chunk, its second field's offset is not needed.
int locate_odml(handle *h, u64 least, u64 most)
{
    if (!h->indx) return QV_EDATA;
    if (most < least) most = least;
    const unsigned char *hd = h->indx;
    const int type = hd[3];
    const u64 inuse = le32(hd + 4);
    const u64 stride = index_entry_bytes(hd);  // open_file kept only layouts it reads
    bufio *io = &h->hc.io;
    const u64 filesize = io->max;
    change_notes changes;
    u64 found = 0;
    if (type == index_of_chunks) {
        const u64 n = inuse < most ? inuse : most;
        h->frames = static_cast<u64 *>(qvmalloc((n ? n : 1) * sizeof(u64)));
        if (!h->frames) return QV_ENOMEM;
        const u64 base = le64(hd + 12);
        for (u64 k = 0; k < inuse && found < n; ++k) {
            const unsigned char *e = hd + 24 + stride * k;
            if (const int r = odml_entry(h, changes, base + le32(e), le32(e + 4), n, found)) return r;
        }
        bufio_errclear(io);
        changes.hand_over(h);
        h->nframes = found;
        return found < least ? QV_EDATA : QV_OK;
    }
    // First pass: the entry counts, each bounded by its chunk and the file
    // (entries of palette changes among them). Standard indexes past the
    // total that cannot be followed, or whose layout is not one read here,
    // add no frames.
    u64 total = 0, after = 0, usable = 0;
    for (u64 j = 0; j < inuse; ++j) {
        const unsigned char *e = hd + 24 + stride * j;
        const u64 off = le64(e);
        unsigned char ix[32];
        bool ok = off >= after && off <= filesize && filesize - off >= 32;
        if (ok) {
            fileimage::read_at(io, off, ix, sizeof ix);
            ok = bufio_err(io) == 0;
            bufio_errclear(io);
        }
        const u64 per = ok && ix[8 + 3] == index_of_chunks ? index_entry_bytes(ix + 8) : 0;
        const u64 csize = ok ? le32(ix + 4) : 0;
        const u64 n = ok ? le32(ix + 8 + 4) : 0;
        if (per == 0 || csize < 24 || (csize - 24) / per < n || csize > filesize - off - 8) {
            if (total >= least) break;
            return QV_EDATA;
        }
        total += n;
        after = off + 8 + csize;
        usable = j + 1;
    }
    const u64 count = total < most ? total : most;
    h->frames = static_cast<u64 *>(qvmalloc((count ? count : 1) * sizeof(u64)));
    if (!h->frames) return QV_ENOMEM;
    constexpr u64 piece_entries = 512;
    unsigned char buf[max_entry_bytes * piece_entries];
    for (u64 j = 0; j < usable && found < count; ++j) {
        const u64 off = le64(hd + 24 + stride * j);
        unsigned char ix[32];
        fileimage::read_at(io, off, ix, sizeof ix);
        const u64 per = index_entry_bytes(ix + 8);
        const u64 n = le32(ix + 12);
        const u64 base = le64(ix + 8 + 12);
        for (u64 i = 0; i < n && found < count;) {
            const u64 piece = n - i < piece_entries ? n - i : piece_entries;
            fileimage::read_at(io, off + 32 + per * i, buf, static_cast<size_t>(piece * per));
            if (bufio_err(io)) return QV_EDATA;
            for (u64 k = 0; k < piece && found < count; ++k) {
                const unsigned char *e = buf + per * k;
                if (const int r = odml_entry(h, changes, base + le32(e), le32(e + 4), count, found)) return r;
            }
            i += piece;
        }
    }
    changes.hand_over(h);
    h->nframes = found;
    return found < least ? QV_EDATA : QV_OK;
}

// Locates the frames a file is opened with, h->nframes of them: the one
// count of a file's frames, which the information calls and identification
// report too (they open the file through here).
// - With an "indx" and a nonzero OpenDML total: the frames "indx" locates, at
//   least the total (fewer is damage) and, where it locates more (some
//   writers give the first RIFF's count as the total), up to the larger of
//   the total and the stream's length (no limit for a length of 0).
// - Otherwise the video entries of "idx1": the stream's length of them (fewer
//   is damage), or all it lists for a length of 0. An OpenDML total there
//   neither limits nor requires frames: those "idx1" does not list cannot be
//   located.
// The main header's total counts nothing.
int locate_frames(handle *h, u64 movi, u64 moviend)
{
    const u64 length = h->length < max_frames ? h->length : max_frames;
    int e;
    if (h->dmltotal != 0 && h->indx) {
        const u64 total = h->dmltotal < max_frames ? h->dmltotal : max_frames;
        e = locate_odml(h, total, length ? length : max_frames);
    } else {
        e = locate_idx1(h, movi, moviend, length ? length : max_frames, length != 0);
    }
    return e < 0 ? e : QV_OK;
}

// Reads the palette changes the index listed (AVIPALCHANGE: first entry,
// entry count (0: 256), flags, then per entry red, green, blue and flags)
// into the handle, and keeps the palette after every 64th. The chunks must
// follow one another through the file, so that they are read once each.
int read_changes(handle *h)
{
    bufio *io = &h->hc.io;
    const u64 filesize = io->max;
    block<unsigned char> kept((h->nchanges / kept_every + 1) * 768);
    if (!kept) return QV_ENOMEM;
    pod_list<unsigned char> data;
    i64 room = 0;  // bytes data holds room for
    unsigned char palette[768];
    std::memcpy(palette, h->palette, 768);
    std::memcpy(kept.get(), palette, 768);
    u64 after = 0;
    for (u64 j = 0; j < h->nchanges; ++j) {
        const u64 pos = h->changes[j];
        if (pos < 8 || pos - 8 < after || pos > filesize || filesize - pos < 4) return QV_EDATA;
        unsigned char head[12];
        fileimage::read_at(io, pos - 8, head, sizeof head);
        if (bufio_err(io)) return QV_EDATA;
        const u64 size = le32(head + 4);
        const u64 first = head[8], count = head[9] ? head[9] : 256;
        if (!is_change_chunk(h, head) || size < 4 + 4 * count || size > filesize - pos) return QV_EDATA;
        unsigned char entries[4 * 256];
        fileimage::read_at(io, pos + 4, entries, static_cast<size_t>(4 * count));
        if (bufio_err(io)) return QV_EDATA;
        // Entries past the table's 256 change nothing.
        const u64 n = count < 256 - first ? count : 256 - first;
        h->changes[j] = static_cast<u64>(data.size());
        // Grown geometrically: a reservation of just this change's bytes
        // would move the whole list once per change.
        const i64 need = data.size() + 3 + 3 * static_cast<i64>(n);
        if (need > room) {
            room = need > 2 * room ? need : 2 * room;
            if (!data.reserve(room)) return QV_ENOMEM;
        }
        data.push(static_cast<unsigned char>(first));
        data.push(static_cast<unsigned char>(n));
        data.push(static_cast<unsigned char>(n >> 8));
        for (u64 i = 0; i < n; ++i) {
            const unsigned char *e = entries + 4 * i;  // red, green, blue, flags
            const bool rgb = h->rgb;
            data.push(rgb ? e[0] : e[2]);
            data.push(e[1]);
            data.push(rgb ? e[2] : e[0]);
        }
        after = pos + size + (size & 1);
        apply_change(data.data() + h->changes[j], palette);
        if ((j + 1) % kept_every == 0) std::memcpy(kept.get() + (j + 1) / kept_every * 768, palette, 768);
    }
    h->changedata = data.release();
    h->kept = kept.release();
    h->palettenow = 0;
    return QV_OK;
}

// The text of an INFO chunk inside the open "INFO" list: its data (the size
// rounded up to even) and a NUL. Absent: null and 0.
int read_text(handle *h, const char *id, char **out)
{
    const i64 sz = descend(h, find::chunk, id);
    if (sz < 0) return QV_OK;
    const u64 n = static_cast<u64>(sz);
    char *t = static_cast<char *>(qvmalloc(n + 1));
    if (!t) {
        ascend(h);
        return QV_ENOMEM;
    }
    read_level(h, 0, t, n);
    t[n] = 0;
    ascend(h);
    *out = t;
    if (n && bufio_err(&h->hc.io)) return QV_EDATA;
    return QV_OK;
}

int open_file(qvimage3 *img, qvimage *pal, handle *h, const char *path, int bufsize, int rgb, int acceptcompressed)
{
    const int r = bufio_init(&h->hc.io, path, "rb", bufsize < 0 ? ~u64{0} : static_cast<u64>(bufsize), 0);
    if (r < 0) return r;
    h->rgb = rgb != 0;
    bufio *io = &h->hc.io;
    const u64 filesize = io->max;
    h->levels[0] = level{0, filesize, filesize};
    h->open = 1;

    if (descend(h, find::riff, "AVI ") < 0) return QV_EDATA;
    if (descend(h, find::list, "hdrl") < 0) return QV_EDATA;
    // The main header's frame count is not used: locate_frames counts.
    if (descend(h, find::chunk, "avih") < 56) return QV_EDATA;
    ascend(h);

    // The first video stream ("vids"), wherever it stands among the stream
    // lists: its number there names its chunks. A file without one is none
    // this reader takes.
    i64 strhsize = 0;
    unsigned char sh[64] = {};
    for (u64 stream = 0, from = 0;; ++stream) {
        if (stream > 99 || descend(h, find::list, "strl", from) < 0) return QV_EDATA;
        strhsize = descend(h, find::chunk, "strh");
        if (strhsize < 56) return QV_EDATA;
        read_level(h, 0, sh, strhsize >= 64 ? 64 : 56);
        ascend(h);
        if (is(sh, "vids")) {
            h->chunk[0] = static_cast<unsigned char>('0' + stream / 10);
            h->chunk[1] = static_cast<unsigned char>('0' + stream % 10);
            break;
        }
        from = h->levels[h->open - 1].next;
        ascend(h);  // strl
    }
    std::memcpy(h->fcctype, sh, 4);
    std::memcpy(h->handler, sh + 4, 4);
    h->flags = le32(sh + 8);
    h->priority = static_cast<u16>(le16(sh + 12));
    h->language = static_cast<u16>(le16(sh + 14));
    h->initial = le32(sh + 16);
    h->scale = le32(sh + 20);
    h->rate = le32(sh + 24);
    h->start = le32(sh + 28);
    h->length = le32(sh + 32);
    h->bufsize = le32(sh + 36);
    h->quality = le32(sh + 40);
    h->samplesize = le32(sh + 44);
    for (int i = 0; i < 4; ++i)
        h->rect[i] = strhsize >= 64 ? static_cast<i32>(le32(sh + 48 + 4 * i))
                                    : static_cast<int16_t>(le16(sh + 48 + 2 * i));
    const i64 strfsize = descend(h, find::chunk, "strf");
    if (strfsize < 40) return QV_EDATA;
    unsigned char bi[40];
    read_level(h, 0, bi, 40);
    h->bi = dib::parse(bi);
    const int bits = h->bi.bitcount;
    if (h->bi.size != 40) return QV_EDATA;
    if (h->bi.compression != 0 && !acceptcompressed) return QV_ENOTOFFERED;
    // 16-bit (RGB555) and 32-bit (BGRA) frames are valid, and not read.
    if (bits == 16 || bits == 32) return QV_ENOTOFFERED;
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return QV_EDATA;
    // INT32_MIN has no magnitude in 32 bits.
    if (h->bi.width == 0 || h->bi.height == 0 || h->bi.width == INT32_MIN || h->bi.height == INT32_MIN) return QV_EDATA;
    if (h->bi.colorsused > 256) return QV_EDATA;
    if (bits != 24) {
        const u64 n = dib::palette_entries(h->bi);
        // A compressed stream of 8 bits or fewer need not carry a palette
        // (grey codes such as Y800 do not): valid, and not read.
        if (static_cast<u64>(strfsize) < 40 + 4 * n) return h->bi.compression != 0 ? QV_ENOTOFFERED : QV_EDATA;
        unsigned char pe[256 * 4];
        read_level(h, 40, pe, static_cast<size_t>(4 * n));
        h->grey = dib::take_palette(pe, n, bits, rgb != 0, h->palette);
    }
    ascend(h);
    if (bufio_err(io)) return QV_EDATA;

    const i64 indxsize = descend(h, find::chunk, "indx");
    if (indxsize >= 24) {
        unsigned char ih[24];
        read_level(h, 0, ih, 24);
        const u64 entries = le32(ih + 4);
        // An index whose layout is not read here locates nothing for sure:
        // refused as any damaged index is, never read at another stride.
        const u64 per = index_entry_bytes(ih);
        if (per == 0 || (static_cast<u64>(indxsize) - 24) / per < entries) return QV_EDATA;
        h->indxsize = 24 + entries * per;
        h->indx = static_cast<unsigned char *>(qvmalloc(h->indxsize));
        if (!h->indx) return QV_ENOMEM;
        read_level(h, 0, h->indx, h->indxsize);
        if (bufio_err(io)) return QV_EDATA;
    }
    if (indxsize >= 0) ascend(h);
    bufio_errclear(io);
    ascend(h);  // strl

    // The extended header: its first word is the total frame count. Writers
    // make it 248 bytes long or just the words they fill (4 or 8 bytes); one
    // too short for the count, or none, says nothing.
    if (descend(h, find::list, "odml") >= 0) {
        const i64 dmlh = descend(h, find::chunk, "dmlh");
        if (dmlh >= 4) {
            unsigned char dm[4];
            read_level(h, 0, dm, 4);
            h->dmltotal = le32(dm);
        }
        if (dmlh >= 0) ascend(h);
        ascend(h);
    }
    bufio_errclear(io);
    ascend(h);  // hdrl

    if (descend(h, find::list, "movi") < 0) return QV_EDATA;
    const u64 movi = h->levels[h->open - 1].offset, moviend = movi + h->levels[h->open - 1].size;
    ascend(h);

    if (const int e = locate_frames(h, movi, moviend)) return e;
    bufio_errclear(io);
    if (h->nchanges) {
        // Index images with one palette cannot show frames of several.
        if (pal) return QV_ENOTOFFERED;
        if (const int e = read_changes(h)) return e;
    }

    if (descend(h, find::list, "INFO") >= 0) {
        static const char *const ids[4] = {"ICMT", "ICOP", "ISFT", "ICRD"};
        for (int k = 0; k < 4; ++k) {
            const int e = read_text(h, ids[k], &h->texts[k]);
            if (e < 0) return e;
        }
        ascend(h);
    }
    bufio_errclear(io);

    const u64 w = dib::magnitude(h->bi.width), ht = dib::magnitude(h->bi.height);
    u64 rowlen = dib::row_length(w, bits);
    // A stored row longer than the whole file cannot be a frame's row.
    if (rowlen > filesize) return QV_EDATA;
    if (h->bi.compression == 0) {
        // Rows are padded to 4 bytes; some writers leave them unpadded, and
        // their chunks hold exactly the unpadded rows. The first frame's
        // chunk tells which: the file's frames are all stored alike.
        const u64 tight = (w * static_cast<u64>(bits) + 7) / 8;
        u64 tightframe;
        if (tight != rowlen && h->nframes > 0 && h->frames[0] >= 8 &&
            !__builtin_mul_overflow(tight, ht, &tightframe)) {
            unsigned char head[8];
            fileimage::read_at(io, h->frames[0] - 8, head, sizeof head);
            h->unpadded = bufio_err(io) == 0 && is_frame_chunk(h, head) && le32(head + 4) == tightframe;
            if (h->unpadded) rowlen = tight;
            bufio_errclear(io);
        }
        // A frame larger than any file can be: no frame can lie within this one.
        if (__builtin_mul_overflow(rowlen, ht, &h->framebytes)) h->framebytes = ~u64{0};
    }
    // Every frame lies within the file: an index entry beyond it is damage.
    for (u64 k = 0; k < h->nframes; ++k)
        if (h->frames[k] < 8 || h->frames[k] > filesize || filesize - h->frames[k] < h->framebytes) return QV_EDATA;
    h->checked = static_cast<unsigned char *>(qvmallocz(h->nframes ? h->nframes : 1));
    if (!h->checked) return QV_ENOMEM;
    h->rowbuf = static_cast<unsigned char *>(qvmallocz(rowlen));
    h->unpack = static_cast<unsigned char *>(qvmallocz(w));
    if (!h->rowbuf || !h->unpack) return QV_ENOMEM;

    int pixies = 3, hint = rgb ? QVIM_HINT_RGB : QVIM_HINT_BGR, ebits = 8, f = dib::f24;
    if (bits != 24) {
        if (pal) {
            pixies = 1;
            ebits = bits;
            hint = h->grey ? QVIM_HINT_GREY : QVIM_HINT_PALETTE;
            f = bits == 8 ? dib::f8one : dib::fpackedone;
        } else {
            f = bits == 8 ? dib::f8lut : dib::fpackedlut;
        }
    }

    qvimage3_defnull(img);
    img->extent.se.x = img->window.se.x = static_cast<int32_t>(w);
    img->extent.se.y = img->window.se.y = static_cast<int32_t>(ht);
    img->extent.se.z = img->window.se.z = static_cast<int32_t>(h->nframes);
    qviminitdata(&img->data, QVIM_UINT8, ebits, pixies, hint);
    qviminitfacts(&img->facts, &img->data);
    const bool timed = h->scale != 0 && h->rate != 0;
    qviminithints(&img->hints, QVIM_UNIT_METRE, QVIM_UNIT_METRE, timed ? QVIM_UNIT_SECOND : 0,
                  h->bi.xppm ? 1.0f / static_cast<float>(h->bi.xppm) : 0.0f,
                  h->bi.yppm ? 1.0f / static_cast<float>(h->bi.yppm) : 0.0f,
                  timed ? static_cast<float>(static_cast<double>(h->scale) / h->rate) : 0.0f);
    state *s = fileimage::format_state<state, 3>(img);
    s->h = h;
    s->src = dib::row_source{h->rowbuf, h->unpack, h->palette, bits, f, rgb != 0};
    s->rowlen = rowlen;
    s->topdown = h->bi.height < 0;
    fileimage::install<3>(img, &avi_driver, &h->hc, "QVIMAVI");

    dib::palette_image(pal, h->palette, bits, rgb != 0, bits != 24);
    return QV_OK;
}

}  // namespace
}  // namespace qv::avi

QV_EXPORT int qvimage3_aviread(qvimage3 *img, qvimage *palette, void **phandle, const char *path, const char *,
                               int bufsize, int, int rgb, int acceptcompressed)
{
    using namespace qv::avi;
    if (palette) qvimage_defnull(palette);
    if (!img) return QV_EARG;
    qvimage3_defnull(img);
    return qv::fileimage::open_reader_handle<handle>(
        phandle, path, [&](handle *h) { return open_file(img, palette, h, path, bufsize, rgb, acceptcompressed); }, free_handle, [&] {
            qvimage3_defnull(img);
            if (palette) qvimage_defnull(palette);
        });
}

QV_EXPORT int qvimage3_avireaddone(qvimage3 *img, qvimage *palette, void **phandle)
{
    qv::fileimage::free_reader_handle<qv::avi::handle>(phandle, qv::avi::free_handle);
    if (img) qvimage3_defnull(img);
    if (palette) qvimage_defnull(palette);
    return QV_OK;
}

QV_EXPORT int qvimage_avireadinfo(void *phandle, qvimfileinfo *info)
{
    if (!phandle || !info) return QV_EARG;
    const auto *h = static_cast<const qv::avi::handle *>(phandle);
    // The frames the reader opened (locate_frames): never a header's count.
    const qv::u64 frames = h->nframes;
    qv::fileinfo::begin(info, &h->hc, static_cast<qv::i64>(frames), "avi");
    info->fmt.avi.rate = static_cast<int32_t>(h->rate);
    info->fmt.avi.scale = static_cast<int32_t>(h->scale);
    qv::dib::describe(info->fmt.avi, h->bi, h->grey != 0);
    info->fmt.avi.frames = static_cast<int64_t>(frames);
    info->fmt.avi.variant = h->dmltotal ? 2000 : 1000;
    // Text slots 344 ICRD, 352 ISFT, 360 ICMT, 368 ICOP.
    const char *const texts[4] = {h->texts[3], h->texts[2], h->texts[0], h->texts[1]};
    return qv::fileinfo::set_texts(info, texts, 4, qvimage_aviinfodone);
}

int qv::avi::describe(qvimfileinfo *info, const char *path, const char *mode, int bufsize, bool acceptcompressed)
{
    if (!info || !path) return QV_EARG;
    qvimage3 img;
    qvimage pal;
    void *h = nullptr;
    int r = qvimage3_aviread(&img, &pal, &h, path, mode, bufsize, 0, 0, acceptcompressed ? 1 : 0);
    // A palette file whose palette changes from frame to frame is not read as
    // index images, and is read as colour: it is described as that.
    if (r == QV_ENOTOFFERED) r = qvimage3_aviread(&img, nullptr, &h, path, mode, bufsize, 0, 0, acceptcompressed ? 1 : 0);
    if (r < 0) return r;
    const int d = qvimage_avireadinfo(h, info);
    qvimage3_avireaddone(&img, &pal, &h);
    return d < 0 ? d : QV_OK;
}

QV_EXPORT int qvimage_aviinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize)
{
    return qv::avi::describe(info, path, mode, bufsize, true);
}
