// The rows of a plain memory image written straight by the drawing paths, and the bytes its
// own block transfer stores, learnt once.
#include "regions/draw_rows.hpp"

#include <cstring>

#include "image/image_record.hpp"
#include "qv_point_queue.h"

namespace qv::draw {

bool direct_rows::open(qvimage *img)
{
    const qvxywind &w = img->window, &e = img->extent;
    const int p = img->data.pixies, ps = img->facts.pixsize;
    if (p < 1 || ps < 1 || w.nw.x < e.nw.x || w.nw.y < e.nw.y || w.se.x > e.se.x || w.se.y > e.se.y ||
        w.se.x <= w.nw.x || w.se.y <= w.nw.y)
        return false;
    const int64_t width = int64_t{w.se.x} - w.nw.x, height = int64_t{w.se.y} - w.nw.y;
    if (width > UINT32_MAX || height > UINT32_MAX) return false;
    // A memory image (not a view passing the query on to its parent) with its maps in row
    // order: set them so, in the image's own form, where they are not.
    line_pitch lp{};
    if (img->aeiou(img, query_line_pitch, 0, 0, &lp) != 1 || lp.image != img) {
        const uint32_t own = static_cast<uint32_t>(img->data.pixtype) | img->data.readmask | img->data.writemask |
                             static_cast<uint32_t>(img->data.place.justify);
        const int ms = img->imapset(img, 0, own, all_pixies(p));
        if (ms <= 0 || !(ms & 1)) return false;
        lp = line_pitch{};
        if (img->aeiou(img, query_line_pitch, 0, 0, &lp) != 1 || lp.image != img) return false;
    }
    if (lp.ylo != 0 || lp.yhi != height) return false;
    qvimap map{};
    const int r = img->imap(img, &map, 0, 0);
    const bool whole = r > 0 && map.count != 0 && map.increment == ps && map.length >= static_cast<uint64_t>(width);
    if (r > 0 && map.count != 0) {
        base = static_cast<unsigned char *>(map.address);
        // The memory stays where it is: the image's maps hold nothing to release.
        img->imapr(img, &map);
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
