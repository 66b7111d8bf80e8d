// The rows of a plain memory image written straight by the drawing paths, and the bytes its
// own block transfer stores, learnt once.
#include "regions/draw_rows.hpp"

#include <cstring>

#include "image/image_record.hpp"
#include "qv_converter.h"
#include "qv_point_queue.h"

namespace qv::draw {

bool direct_rows::open(const qvimage *img)
{
    // The answer follows from the record alone: a record as the last one answered in this
    // thread (a run of draws into one image) has its rows.
    thread_local qvimage last_record;
    thread_local direct_rows last_rows;
    thread_local bool held = false;
    if (held && std::memcmp(&last_record, img, sizeof last_record) == 0) {
        *this = last_rows;
        return true;
    }
    if (!ask(img)) return false;
    std::memcpy(&last_record, img, sizeof last_record);
    last_rows = *this;
    held = true;
    return true;
}

bool direct_rows::ask(const qvimage *img)
{
    // Memory images only: the others' rows are not theirs (a view passes the questions below
    // on to its parent, whose record they would change).
    if (!tag_is(img->tag, "QVIMMEM")) return false;
    const qvxywind &w = img->window, &e = img->extent;
    const int p = img->data.pixies, ps = img->facts.pixsize;
    if (p < 1 || ps < 1 || w.nw.x < e.nw.x || w.nw.y < e.nw.y || w.se.x > e.se.x || w.se.y > e.se.y ||
        w.se.x <= w.nw.x || w.se.y <= w.nw.y)
        return false;
    const int64_t width = int64_t{w.se.x} - w.nw.x, height = int64_t{w.se.y} - w.nw.y;
    if (width > UINT32_MAX || height > UINT32_MAX) return false;
    // Maps in row order answer the rows. Where the image's are not so (unset, or in column
    // order as the caller set them), a copy of the record (the same memory, described
    // alike) is asked for them in the image's own form: the caller's record stays as it is.
    qvimage copy;
    qvimage *rec = const_cast<qvimage *>(img);  // asked only, as its answers leave it
    line_pitch lp{};
    if (rec->aeiou(rec, query_line_pitch, 0, 0, &lp) != 1 || lp.image != rec) {
        std::memcpy(&copy, img, sizeof copy);
        rec = &copy;
        const uint32_t own = static_cast<uint32_t>(img->data.pixtype) | img->data.readmask | img->data.writemask |
                             static_cast<uint32_t>(img->data.place.justify);
        const int ms = rec->imapset(rec, 0, own, all_pixies(p));
        if (ms <= 0 || !(ms & 1)) return false;
        lp = line_pitch{};
        if (rec->aeiou(rec, query_line_pitch, 0, 0, &lp) != 1 || lp.image != rec) return false;
    }
    if (lp.ylo != 0 || lp.yhi != height) return false;
    qvimap map{};
    const int r = rec->imap(rec, &map, 0, 0);
    const bool whole = r > 0 && map.count != 0 && map.increment == ps && map.length >= static_cast<uint64_t>(width);
    if (r > 0 && map.count != 0) {
        base = static_cast<unsigned char *>(map.address);
        // The memory stays where it is: the image's maps hold nothing to release.
        rec->imapr(rec, &map);
    }
    if (!whole) return false;
    this->ps = ps;
    pitch = lp.pitch;
    x0 = w.nw.x;
    y0 = w.nw.y;
    this->w = static_cast<uint32_t>(width);
    h = static_cast<uint32_t>(height);
    return true;
}

void direct_rows::queue_set_up(qvimage *img, uint32_t flags)
{
    // The set-up is the same again on the record it leaves: a record as the last one set up
    // in this thread (a run of draws into one image) needs none, which saves the converter
    // view's set-up on short outlines.
    thread_local qvimage last_record;
    thread_local uint32_t last_flags = 0;
    thread_local bool held = false;
    if (held && last_flags == flags && std::memcmp(&last_record, img, sizeof last_record) == 0) return;
    // As qvimbltq_init sets its target up: the values as uint32 at their own bits or as
    // doubles, for every pixie or the first.
    const uint32_t code = (flags & QVIMBLTQ_DOUBLES) ? uint32_t{QVIM_DOUBLE} : uint32_t{QVIM_DT_LOW | QVIM_UINT32};
    const int p = img->data.pixies;
    if (p < 1 || p > 32) return;
    const uint32_t mask = (flags & QVIMBLTQ_ALLPIXIES) ? all_pixies(p) : 1u;
    if (img->bxts(img, 0, code, mask) < 0) {
        qvimage conv;
        qvimage_converter(&conv, img, nullptr, 1, 0, 0, 0);
        conv.bxts(&conv, 0, code, mask);
    }
    std::memcpy(&last_record, img, sizeof last_record);
    last_flags = flags;
    held = true;
}

namespace {

struct kept {
    bool valid = false;
    qvimdata data{};
    int mode = 0;
    uint32_t constants[4] = {};
    uint32_t flags = 0;
    direct_rows::answer a{};
};

// A few answers kept a thread (a thin and a thick outline in 'x' alternating ask twice, in
// 's' and in 'x'); the newest first in the search, the oldest replaced.
constexpr int kKept = 4;

// The bytes the block transfer leaves on a one-row memory image of img's description: n
// pixels, pixel i holding i in every byte, drawn in mode with the values and flags given.
bool probe(const qvimage *img, int mode, const uint32_t (&constants)[4], uint32_t flags, int n, unsigned char *buf)
{
    const int ps = img->facts.pixsize;
    const size_t bytes = static_cast<size_t>(n) * static_cast<size_t>(ps);
    for (int i = 0; i < n; ++i) std::memset(buf + static_cast<size_t>(i) * static_cast<size_t>(ps), i, static_cast<size_t>(ps));
    qvimage row;
    const qvxy dims{n, 1};
    if (qvimage_memdata(&row, buf, bytes, &dims, n * ps, &img->data, nullptr, 0) != 0) return false;
    qvimbltq q;
    if (qvimbltq_init(&q, &row, mode, constants, nullptr, nullptr, flags, 0) < 0) return false;
    for (int i = 0; i < n; ++i) q.pointabs_base(&q, i, 0);
    return qvimbltq_done(&q) == n;
}

}  // namespace

const direct_rows::answer *direct_rows::learn(const qvimage *img, int mode, const uint32_t (&constants)[4],
                                              uint32_t flags)
{
    thread_local kept cache[kKept];
    thread_local int newest = 0;
    for (int k = 0; k < kKept; ++k) {
        const kept &c = cache[(newest + k) % kKept];
        if (c.valid && c.mode == mode && c.flags == flags && std::memcmp(&c.data, &img->data, sizeof c.data) == 0 &&
            std::memcmp(c.constants, constants, sizeof c.constants) == 0)
            return &c.a;
    }
    const int p = img->data.pixies, ps = img->facts.pixsize;
    if (p < 1 || ps < 1) return nullptr;
    const bool set = mode == 's';
    if (!set && (img->data.pixtype != QVIM_UINT8 || ps != p || p > 4)) return nullptr;
    const int n = set ? 1 : 256;
    answer a{};
    if (static_cast<size_t>(n) * static_cast<size_t>(ps) > sizeof a.bytes) return nullptr;
    if (!probe(img, mode, constants, flags, n, a.bytes)) return nullptr;
    a.kind = kTable;
    if (!set) {
        bool is_xor = true, is_add = true;
        for (int k = 0; k < p; ++k) {
            const unsigned char v0 = a.bytes[k];
            a.value[k] = v0;
            for (int i = 0; i < 256; ++i) {
                const unsigned char got = a.bytes[i * p + k];
                is_xor = is_xor && got == static_cast<unsigned char>(i ^ v0);
                is_add = is_add && got == static_cast<unsigned char>(i + v0);
            }
        }
        a.kind = is_xor ? kXor : is_add ? kAdd : kTable;
    }
    newest = (newest + kKept - 1) % kKept;
    kept &c = cache[newest];
    c.valid = true;
    c.data = img->data;
    c.mode = mode;
    std::memcpy(c.constants, constants, sizeof c.constants);
    c.flags = flags;
    c.a = a;
    return &c.a;
}

}  // namespace qv::draw
