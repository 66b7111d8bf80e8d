// The rows of a plain memory image written straight by the drawing paths, and the bytes its
// own block transfer stores, learnt once.
#include "regions/draw_rows.hpp"

#include <cstring>
#include <emmintrin.h>

#include "image/image_record.hpp"
#include "image/memory_image.hpp"
#include "primitives/seq_entries.hpp"
#include "qv_converter.h"
#include "qv_point_queue.h"

namespace qv::draw {

namespace {

// A record copied in 16-byte moves: a copy of this size as one block move costs more than
// its bytes, and it is made at every short outline.
void copy_record(qvimage &to, const qvimage &from)
{
    static_assert(sizeof(qvimage) % 4 == 0);
    auto *d = reinterpret_cast<unsigned char *>(&to);
    const auto *s = reinterpret_cast<const unsigned char *>(&from);
    size_t i = 0;
    for (; i + 16 <= sizeof(qvimage); i += 16) _mm_storeu_si128(reinterpret_cast<__m128i *>(d + i), _mm_loadu_si128(reinterpret_cast<const __m128i *>(s + i)));
    std::memcpy(d + i, s + i, sizeof(qvimage) - i);
}

}  // namespace

bool direct_rows::open(const qvimage *img) { return ask(img); }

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
    // A memory image's own record answers, as its maps in row order would.
    unsigned char *first = nullptr;
    int64_t rows_pitch = 0;
    if (memimage::window_rows(img, first, rows_pitch)) {
        base = first;
        this->ps = ps;
        pitch = rows_pitch;
        x0 = w.nw.x;
        y0 = w.nw.y;
        this->w = static_cast<uint32_t>(width);
        h = static_cast<uint32_t>(height);
        return true;
    }
    // Otherwise maps in row order answer the rows. Where the image's are not so (unset, or in column
    // order as the caller set them), a copy of the record (the same memory, described
    // alike) is asked for them in the image's own form: the caller's record stays as it is.
    qvimage copy;
    qvimage *rec = const_cast<qvimage *>(img);  // asked only, as its answers leave it
    line_pitch lp{};
    if (rec->aeiou(rec, query_line_pitch, 0, 0, &lp) != 1 || lp.image != rec) {
        copy_record(copy, *img);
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
    // As qvimbltq_init sets its target up: the values as uint32 at their own bits or as
    // doubles, for every pixie or the first.
    const uint32_t code = (flags & QVIMBLTQ_DOUBLES) ? uint32_t{QVIM_DOUBLE} : uint32_t{QVIM_DT_LOW | QVIM_UINT32};
    const int p = img->data.pixies;
    if (p < 1 || p > 32) return;
    const uint32_t mask = (flags & QVIMBLTQ_ALLPIXIES) ? all_pixies(p) : 1u;
    const bool memory = memimage::is_memory_image(img);
    // A memory image refuses a block transfer of another type than its own, having set its
    // transfers to none (which the set-up below replaces): the refusal is not asked for.
    if (!(memory && (code & 0xFF) != static_cast<uint32_t>(img->data.pixtype)) && img->bxts(img, 0, code, mask) >= 0)
        return;
    if (memory && (img->facts.flags & QVIM_FACT_INTEGER) && img->data.byteorder == 0 && (code & 0x800) == 0) {
        // A memory image of integers in the machine's byte order: the converter view's set-up
        // below comes to its window exchange (the image's window set again, which discards
        // its set-ups, maps included) and the image's block transfers set up for its own
        // values, with no byte swap. Made here directly, without the view's cost (its kernel
        // choice and own set-up), which a short outline would pay at every call.
        qvxywind w = img->window;
        img->xwind(img, &w, 's');
        const uint32_t own = static_cast<uint32_t>(img->data.pixtype) | img->data.readmask | img->data.writemask |
                             static_cast<uint32_t>(img->data.place.justify);
        img->bxts(img, 0, own, mask);
        return;
    }
    qvimage conv;
    qvimage_converter(&conv, img, nullptr, 1, 0, 0, 0);
    conv.bxts(&conv, 0, code, mask);
}

namespace {

// The answers found so far, kept for the whole process by value: the image's description,
// the mode, the values and the flags. Each pool is a few ways in each of its sets, a set
// chosen by a hash of the key, read without a lock and filled by one writer at a time; a
// full set gives up its oldest answer. So calls that take turns among images of a few descriptions and a few
// values (boxes in several class colours, an overlay and a mask) each find theirs, in any
// thread, and the memory kept is bounded (the pools below, about 72 KB).
struct key {
    uint64_t w[7];  // the description's 28 bytes and the mode, the four values, the flags
};
static_assert(sizeof(qvimdata) == 28, "the description fills the first three words and a half");

inline uint64_t load64(const void *p)
{
    uint64_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
inline uint32_t load32(const void *p)
{
    uint32_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Made of whole words read from where the values lie (no word read back from narrower
// stores, which would wait for them).
key key_of(const qvimdata &d, int mode, const uint32_t (&constants)[4], uint32_t flags)
{
    const auto *b = reinterpret_cast<const unsigned char *>(&d);
    return key{{load64(b), load64(b + 8), load64(b + 16),
                load32(b + 24) | uint64_t{static_cast<uint32_t>(mode)} << 32,
                constants[0] | uint64_t{constants[1]} << 32, constants[2] | uint64_t{constants[3]} << 32, flags}};
}

// Three products formed side by side (a chain of seven would cost more than the rest of
// the look-up), the high halves folded down onto the bits that choose the set.
uint64_t hash_of(const key &k)
{
    const uint64_t a = k.w[0] ^ k.w[1] ^ k.w[2], b = k.w[3] ^ k.w[5] ^ k.w[6], c = k.w[4];
    const uint64_t h = a * 0x9E3779B97F4A7C15ull ^ b * 0xC2B2AE3D27D4EB4Full ^ c * 0x165667B19E3779F9ull;
    return h ^ (h >> 29) ^ (h >> 47);
}

// Bytes kept of an answer: a pixel's in 's' (larger pixels are probed at each call), the
// tables of up to four pixies in the other modes.
constexpr int kSetBytes = 64;
constexpr int kTableBytes = 1024;

// An answer as whole words: the kind and the four values in the first, then the bytes.
template <int Bytes>
constexpr size_t answer_words = 1 + Bytes / 8;
static_assert(kSetBytes % 8 == 0 && kTableBytes % 8 == 0, "answers of whole words");

// A look-up writes no shared memory (entries under sequence numbers,
// primitives/seq_entries.hpp), so threads drawing with the same answer find it as fast as
// one thread; a thread that finds another keeping an answer in the same set leaves its own
// unkept (it finds it again by probing, and keeps it at a later call).
template <int Bytes, int Sets, int Ways>
struct pool {
    using entry = seq_entry<sizeof(key) / 8, answer_words<Bytes>>;
    struct set {
        alignas(64) entry e[Ways];
        try_writer writer;
        int next = 0;  // the way filled next
    };
    set sets[Sets];

    // Copies n bytes of the answer for k into a, where kept.
    bool find(const key &k, uint64_t h, int n, direct_rows::answer &a) const
    {
        const set &st = sets[h % Sets];
        uint64_t v[answer_words<Bytes>];
        const size_t words = 1 + (static_cast<size_t>(n) + 7) / 8;
        for (const entry &e : st.e)
            if (e.find(k.w, v, words)) {
                a.kind = static_cast<direct_rows::kind_t>(v[0] & 0xFF);
                for (int c = 0; c < 4; ++c) a.value[c] = static_cast<unsigned char>(v[0] >> (8 * (c + 1)));
                std::memcpy(a.bytes, v + 1, static_cast<size_t>(n));
                return true;
            }
        return false;
    }
    void keep(const key &k, uint64_t h, int n, const direct_rows::answer &a)
    {
        set &st = sets[h % Sets];
        if (!st.writer.try_lock()) return;
        bool held = false;
        for (const entry &e : st.e) held = held || e.holds(k.w);  // kept meanwhile by another thread
        if (!held) {
            uint64_t v[answer_words<Bytes>] = {};
            v[0] = static_cast<uint64_t>(a.kind) & 0xFF;
            for (int c = 0; c < 4; ++c) v[0] |= uint64_t{a.value[c]} << (8 * (c + 1));
            std::memcpy(v + 1, a.bytes, static_cast<size_t>(n));
            st.e[st.next].store(k.w, v, 1 + (static_cast<size_t>(n) + 7) / 8);
            st.next = (st.next + 1) % Ways;
        }
        st.writer.unlock();
    }
};

pool<kSetBytes, 64, 4> set_answers;     // 256 answers in 's'
pool<kTableBytes, 8, 4> table_answers;  // 32 in the other modes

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

bool direct_rows::learn(const qvimage *img, int mode, const uint32_t (&constants)[4], uint32_t flags, answer &a)
{
    const int p = img->data.pixies, ps = img->facts.pixsize;
    if (p < 1 || ps < 1) return false;
    const bool set = mode == 's';
    if (!set && (img->data.pixtype != QVIM_UINT8 || ps != p || p > 4)) return false;
    const int n = set ? 1 : 256;
    if (static_cast<size_t>(n) * static_cast<size_t>(ps) > sizeof a.bytes) return false;
    const int bytes = n * ps;
    const key k = key_of(img->data, mode, constants, flags);
    const uint64_t h = hash_of(k);
    const bool kept = set ? bytes <= kSetBytes : bytes <= kTableBytes;
    if (kept && (set ? set_answers.find(k, h, bytes, a) : table_answers.find(k, h, bytes, a))) return true;
    if (!probe(img, mode, constants, flags, n, a.bytes)) return false;
    a.kind = kTable;
    std::memset(a.value, 0, sizeof a.value);
    if (!set) {
        bool is_xor = true, is_add = true;
        for (int c = 0; c < p; ++c) {
            const unsigned char v0 = a.bytes[c];
            a.value[c] = v0;
            for (int i = 0; i < 256; ++i) {
                const unsigned char got = a.bytes[i * p + c];
                is_xor = is_xor && got == static_cast<unsigned char>(i ^ v0);
                is_add = is_add && got == static_cast<unsigned char>(i + v0);
            }
        }
        a.kind = is_xor ? kXor : is_add ? kAdd : kTable;
    }
    if (kept) {
        if (set) set_answers.keep(k, h, bytes, a);
        else table_answers.keep(k, h, bytes, a);
    }
    return true;
}

}  // namespace qv::draw
