// Histograms of image windows through the line frames, statistics and
// percentiles of histograms, and difference histograms of two images.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "qv_histogram_ops.h"
#include "qv_sum_kernels.h"
#include "kernels/histogram.hpp"
#include "ops/frame.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

using K = qvip8pointfunc;
using P = qvip8pairfunc;

inline u32 floor_log2(u64 n)
{
    u32 b = 0;
    while (n > 1) {
        n >>= 1;
        ++b;
    }
    return b;
}

// The bits in use of an integer image (used_bits: 0 is the element's width,
// so that counting never puts a value past the bins); 0 for a real image.
inline u32 image_bits(const qvimage *img) { return is_integer(img) ? used_bits(img) : 0; }

// Statistics and percentiles of nbins bins; bin i stands for value i << shift.
int statistics(const uint32_t *bins, size_t nbins, u32 bits, qvhistmapfunc map, void *data, qvhiststat *st,
               uint32_t *pct)
{
    u32 b = nbins ? floor_log2(nbins) : 0;
    u32 shift = bits > b ? bits - b : 0;
    u64 count = 0;
    if (st) {
        double sum = 0.0, sumsq = 0.0;
        u64 largest = 0, smallest = ~u64{0};
        u32 lv = 0, sv = 0, first = 0xFFFFFFFFu, last = 0;
        for (size_t i = 0; i < nbins; ++i) {
            u64 c = bins[i];
            u32 v = shift >= 32 ? 0 : static_cast<u32>(i) << shift;
            if (c > largest) {
                largest = c;
                lv = v;
            }
            if (c < smallest) {
                smallest = c;
                sv = v;
            }
            if (c != 0) {
                last = v;
                if (first == 0xFFFFFFFFu) first = v;
            }
            count += c;
            double m = map ? map(data, nullptr, static_cast<double>(v)) : static_cast<double>(v);
            sum += static_cast<double>(c) * m;
            sumsq += m * (static_cast<double>(c) * m);
        }
        st->count = count;
        st->sum = sum;
        st->sumsq = sumsq;
        st->largest = largest;
        st->smallest = smallest;
        st->largestvalue = lv;
        st->smallestvalue = sv;
        st->first = first;
        st->last = last;
        if (count) {
            // In double, with the variance kept at 0 or above, so that a
            // constant image has a standard deviation of 0 and never NaN.
            double mean = sum / static_cast<double>(count);
            double var = sumsq / static_cast<double>(count) - mean * mean;
            if (!(var > 0.0)) var = 0.0;
            st->mean = static_cast<float>(mean);
            st->variance = static_cast<float>(var);
            st->stddev = static_cast<float>(std::sqrt(var));
            st->rms = static_cast<float>(std::sqrt(sumsq / static_cast<double>(count)));
        } else {
            st->mean = st->variance = st->stddev = st->rms = 0.0f;
        }
    }
    if (pct) {
        u64 total = 0;
        if (st) total = count;
        else
            for (size_t i = 0; i < nbins; ++i) total += bins[i];
        u64 s = 0;
        size_t i = 0;
        for (u64 k = 0; k <= 100; ++k) {
            u64 goal = static_cast<u64>((static_cast<unsigned __int128>(k) * total) / 100);
            while (s <= goal && i < nbins && s != total) s += bins[i++];
            u32 idx = static_cast<u32>(i) - 1u;
            pct[k] = shift >= 32 ? 0 : idx << shift;
        }
    }
    return 0;
}

// An 8-bit histogram walk: the values are counted into private tables over
// the whole walk and added into bins at the end, also when the walk stopped
// early (the lines it went through are counted).
int count8(qvabort *ab, qvimage *img, uint32_t *bins, u32 mask, u32 shift, u32 flags, int dtype, int c, int e)
{
    hist8_counter h;
    hist8_begin(h, mask, shift);
    point_kernels k;
    k.fk = k.nk = hist8_line;
    k.joinable = true;
    int r = point_walk(ab, img, nullptr, k, &h, flags, dtype, all_pixies_of(img), c, e);
    hist8_end(h, bins);
    return r;
}

}  // namespace

QV_EXPORT int qvip8_histab(qvabort *ab, qvimage *img, qvhistab *h)
{
    QV_ABORT_START(ab);
    if (!img || !h) return QV_EARG;
    std::memset(h->bins, 0, sizeof h->bins);
    h->n = 256;
    return count8(ab, img, h->bins, 0xFF, 0, 0xa0000, qvip8comptype(), 0, 0);
}

QV_EXPORT int qvip8_histab3(qvabort *ab, qvimage *img, uint32_t *bins, size_t nbins, uint32_t options)
{
    QV_ABORT_START(ab);
    if (!img || !bins || nbins == 0 || (nbins & (nbins - 1)) != 0) return QV_EARG;
    if (!(options & 0x100)) std::memset(bins, 0, nbins * sizeof *bins);
    const u32 type = img->data.pixtype & 0xFF;
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    const u32 bits = image_bits(img);
    const u32 b = floor_log2(nbins);
    const u32 shift = bits > b ? bits - b : 0;
    const bool full = bits == (type == QVIM_UINT8 ? 8u : 16u);
    K k;
    if (type == QVIM_UINT8)
        k = full ? (shift ? fn_cast<K>(npfpix1_histb) : fn_cast<K>(npfpix1_hist))
                 : (shift ? fn_cast<K>(npfpix1_histsb) : fn_cast<K>(npfpix1_hists));
    else
        k = full ? (shift ? fn_cast<K>(npfpix2_histb) : fn_cast<K>(npfpix2_hist))
                 : (shift ? fn_cast<K>(npfpix2_histsb) : fn_cast<K>(npfpix2_hists));
    const bool plain = full && !shift;
    const u32 flags = plain ? 0x80000u : 0x4080000u;
    const int dtype = type == QVIM_UINT8 ? 0x201 : 0x202;
    if (type == QVIM_UINT8) {
        const u32 mask = full ? 0xFFu : (0xFFFFFFFFu >> ((32u - bits) & 31u)) & 0xFFu;
        return count8(ab, img, bins, mask, shift, flags, dtype, static_cast<int>(shift),
                      full ? 0 : static_cast<int>(bits));
    }
    return qvip8_1byn(ab, img, nullptr, k, k, bins, flags, dtype, all_pixies_of(img), static_cast<int>(shift),
                      full ? 0 : static_cast<int>(bits));
}

QV_EXPORT int qvip8_histab2(qvabort *ab, qvimage *img, uint32_t *bins, size_t nbins)
{
    return qvip8_histab3(ab, img, bins, nbins, 0);
}

QV_EXPORT int qvip8_histabpair(qvabort *ab, qvimage *img1, qvimage *img2, uint32_t *bins, size_t nbins, uint32_t mode)
{
    QV_ABORT_START(ab);
    if (!img1 || !img2 || !bins || nbins == 0) return QV_EARG;
    const u32 type = img1->data.pixtype & 0xFF;
    if (type != QVIM_UINT8 && type != QVIM_UINT16) {
        if (!(mode & 0x100)) std::memset(bins, 0, nbins * sizeof *bins);
        return QV_ETYPE;
    }
    const u32 b = image_bits(img1) > 16 ? 16 : image_bits(img1);
    const u64 top = (u64{1} << b) - 1;
    const u32 m = mode & 0xFF;
    const u64 need = m == 24 ? top + 1 : m == 86 ? top * top + 1 : 2 * top + 1;
    if (nbins != need) return QV_EARG;
    if (!(mode & 0x100)) std::memset(bins, 0, nbins * sizeof *bins);
    const bool full = b == (type == QVIM_UINT8 ? 8u : 16u);
    P k;
    if (type == QVIM_UINT8) {
        if (m == 24) k = full ? fn_cast<P>(npfpix1_histdiffabs) : fn_cast<P>(npfpix1_histsdiffabs);
        else if (m == 86) k = full ? fn_cast<P>(npfpix1_histdiffsqr) : fn_cast<P>(npfpix1_histsdiffsqr);
        else k = full ? fn_cast<P>(npfpix1_histdiff) : fn_cast<P>(npfpix1_histsdiff);
    } else {
        if (m == 24) k = full ? fn_cast<P>(npfpix2_histdiffabs) : fn_cast<P>(npfpix2_histsdiffabs);
        else if (m == 86) k = full ? fn_cast<P>(npfpix2_histdiffsqr) : fn_cast<P>(npfpix2_histsdiffsqr);
        else k = full ? fn_cast<P>(npfpix2_histdiff) : fn_cast<P>(npfpix2_histsdiff);
    }
    uint32_t *binptr = (m == 24 || m == 86) ? bins : bins + (nbins >> 1);
    const u32 flags = full ? 0x80000u : 0x4080000u;
    const int dtype = type == QVIM_UINT8 ? 0x201 : 0x202;
    return qvip8run1by2(ab, img1, img2, nullptr, k, k, binptr, flags, dtype, img1->data.pixies, 0,
                        static_cast<int>(b), 0);
}

QV_EXPORT int qvip8_histstat(const qvhistab *h, qvhiststat *st, uint32_t *pct)
{
    if (!h) return QV_EARG;
    return statistics(h->bins, 256, 8, nullptr, nullptr, st, pct);
}
QV_EXPORT int qvip8_histstatf(const qvhistab *h, qvhistmapfunc map, void *data, qvhiststat *st, uint32_t *pct)
{
    if (!h) return QV_EARG;
    return statistics(h->bins, 256, 8, map, data, st, pct);
}
QV_EXPORT int qvip8_histstat2(const qvimage *img, const uint32_t *bins, size_t nbins, qvhiststat *st, uint32_t *pct)
{
    if (!img) return QV_EARG;
    return statistics(bins, bins ? nbins : 0, image_bits(img), nullptr, nullptr, st, pct);
}
QV_EXPORT int qvip8_histstat2f(const qvimage *img, const uint32_t *bins, size_t nbins, qvhistmapfunc map, void *data,
                               qvhiststat *st, uint32_t *pct)
{
    if (!img) return QV_EARG;
    return statistics(bins, bins ? nbins : 0, image_bits(img), map, data, st, pct);
}

// ---- Histogram refitting -------------------------------------------------------------

#include "qv_pixie_kernels.h"
#include "primitives/const_divide.hpp"
#include "primitives/memory.hpp"
#include "primitives/reference_switch.hpp"

namespace {

// The switch that sends the refit's pass 3 to the walk of each sub-class's list.
constexpr const char *kHistfitReference = "QV_HISTFIT_REFERENCE";

// The pair table (below) from this many pixels on. Zeroing and reading its 64 Ki counters
// costs what the second pass over about 2^15 pixels costs: smaller images take the two passes.
constexpr u64 kPairTableFrom = u64{1} << 15;

// Images whose lines hold fewer bytes than this in all keep the lines pass 1 reads in the call's
// block, so that pass 2 takes them from there rather than through the frame again (a small
// image's line costs about what counting it does). For an 8-bit grey image this is the pair
// table's first size, from which there is no pass 2 over the image.
constexpr u64 kKeepLinesBelow = u64{1} << 15;

// 8-bit grey images of fewer pixels than this pick list by list (see pass 3). From about 100 x 100
// on, sorting the pixels by sub-class costs what it saves: they pick line by line.
constexpr u64 kListByListBelow = u64{1} << 13;

// Images of fewer pixels than half their value classes (2^15 for 16 bits in use, 128 for 8)
// hold only the classes their pixels take, numbered densely in ascending value from 1 through
// a table of every value's class (0 for a value not seen): a small 16-bit image would otherwise
// spend about a millisecond laying out and passing over its 65,536 classes' records and lists,
// a tiny 8-bit one most of its time on its 256. From there on the classes in use are many, and
// looking each pixel's class up in the table (three times) costs more than the records it
// saves: the image counts by value. (The class numbers, below 2^15, fit the table's 16 bits.)
inline bool dense_classes(u64 N, u64 area) { return area < N / 2; }

struct node {
    u64 count;
    u32 value;
    node *next;
};

struct value_class {
    u64 lower;  // pixels of the lower sub-class
    u64 upper;  // first the sum of neighbour values, then the upper sub-class
    node *lowlist, *uplist;
    u32 mean;
};

// Per-pixel values of one line (component averages for several pixies) and
// their neighbour values; has_nb false for a line of width 1.
// The pixie count is a constant of each loop, so that the average is a
// multiplication rather than a division per pixel.
template <typename T, int P>
void pixel_values(const T *s, i64 w, u32 *val)
{
    for (i64 x = 0; x < w; ++x) {
        u32 sum = 0;
        for (int c = 0; c < P; ++c) sum += s[x * P + c];
        val[x] = sum / static_cast<u32>(P);
    }
}

template <typename T>
void line_values(const void *line, int p, i64 w, u32 *val, u32 *nb)
{
    const T *s = static_cast<const T *>(line);
    switch (p) {
    case 1: pixel_values<T, 1>(s, w, val); break;
    case 2: pixel_values<T, 2>(s, w, val); break;
    case 3: pixel_values<T, 3>(s, w, val); break;
    default: pixel_values<T, 4>(s, w, val); break;
    }
    for (i64 x = 0; x < w; ++x) {
        if (w == 1) nb[x] = 0;
        else if (x == 0) nb[x] = val[1];
        else if (x == w - 1) nb[x] = val[w - 2];
        else nb[x] = (val[x - 1] + val[x + 1]) >> 1;
    }
}

template <typename T>
void write_pixel(void *line, int p, i64 x, u32 avg, u32 chosen, u32 maxval)
{
    T *d = static_cast<T *>(line);
    if (p == 1) {
        d[x] = static_cast<T>(chosen);
        return;
    }
    for (int c = 0; c < p; ++c) {
        u32 v = d[x * p + c];
        u32 out = avg == 0 ? 0u : static_cast<u32>(static_cast<u32>(v * chosen) / avg);
        d[x * p + c] = static_cast<T>(out < maxval ? out : maxval);
    }
}

u32 pick(node *list, u32 seed, u32 fallback)
{
    i32 n = 0;
    for (node *k = list; k; k = k->next)
        if (k->count) ++n;
    if (n == 0) return fallback;
    i32 idx = static_cast<i32>(seed ^ static_cast<u32>(n)) % n;
    if (idx < 0) idx = -idx;
    for (node *k = list; k; k = k->next) {
        if (!k->count) continue;
        if (idx-- == 0) {
            --k->count;
            return k->value;
        }
    }
    return fallback;
}

// The per-line values of the quick path: what line_values and the mask give,
// in loops that vectorise (the ends of the line apart, each neighbour value a
// plain sum of two unmasked values, as there).
template <typename T, int P>
void quick_values(const T *s, i64 w, u32 maxval, u32 *val, u32 *nb)
{
    pixel_values<T, P>(s, w, val);
    if (w == 1) {
        nb[0] = 0;
    } else {
        nb[0] = val[1];
        for (i64 x = 1; x + 1 < w; ++x) nb[x] = (val[x - 1] + val[x + 1]) >> 1;
        nb[w - 1] = val[w - 2];
    }
    for (i64 x = 0; x < w; ++x) val[x] &= maxval;
}

template <typename T>
void quick_line_values(const void *line, int p, i64 w, u32 maxval, u32 *val, u32 *nb)
{
    const T *s = static_cast<const T *>(line);
    switch (p) {
    case 1: quick_values<T, 1>(s, w, maxval, val, nb); break;
    case 2: quick_values<T, 2>(s, w, maxval, val, nb); break;
    case 3: quick_values<T, 3>(s, w, maxval, val, nb); break;
    default: quick_values<T, 4>(s, w, maxval, val, nb); break;
    }
}

// Each pixel of a line as f(x, value, neighbour value) for the quick path:
// one-pixie lines straight from the line (the same sums as line_values, the
// neighbour value from unmasked values), others through the value arrays.
template <typename T, typename F>
void grey_pixels(const void *line, i64 w, u32 maxval, F &f)
{
    const T *s = static_cast<const T *>(line);
    if (w == 1) {
        f(0, s[0] & maxval, 0u);
        return;
    }
    f(0, s[0] & maxval, u32{s[1]});
    for (i64 x = 1; x + 1 < w; ++x) f(x, s[x] & maxval, (u32{s[x - 1]} + u32{s[x + 1]}) >> 1);
    f(w - 1, s[w - 1] & maxval, u32{s[w - 2]});
}

template <typename F>
void for_pixels(const void *line, u32 type, int p, i64 w, u32 maxval, u32 *val, u32 *nb, F &&f)
{
    if (p == 1) {
        if (type == QVIM_UINT8) grey_pixels<u8>(line, w, maxval, f);
        else grey_pixels<u16>(line, w, maxval, f);
        return;
    }
    if (type == QVIM_UINT8) quick_line_values<u8>(line, p, w, maxval, val, nb);
    else quick_line_values<u16>(line, p, w, maxval, val, nb);
    for (i64 x = 0; x < w; ++x) f(x, val[x], nb[x]);
}

// An array inside a block laid out by `layout` (it owns nothing).
template <typename T>
struct array {
    T *p = nullptr;
    T *get() const { return p; }
    T &operator[](size_t i) const { return p[i]; }
};

// Several arrays carved out of one block of library memory, each at a
// multiple of 16 bytes: `take` notes each array and its length, `place`
// makes the block and points the arrays into it (false without memory or
// past size_t, the arrays then null).
class layout {
public:
    template <typename T>
    layout &take(array<T> &a, size_t n)
    {
        static_assert(alignof(T) <= 16, "an array of the block is 16-byte aligned at most");
        if (count_ == kMost || n > (SIZE_MAX >> 1) / sizeof(T) || bytes_ > (SIZE_MAX >> 1)) {
            bad_ = true;
            return *this;
        }
        a.p = nullptr;
        parts_[count_] = part{reinterpret_cast<void **>(&a.p), bytes_};
        ++count_;
        bytes_ += (n * sizeof(T) + 15) & ~size_t{15};
        return *this;
    }
    bool place(block<unsigned char> &memory)
    {
        if (bad_ || !memory.allocate(bytes_ ? bytes_ : 1)) return false;
        for (size_t i = 0; i < count_; ++i) *parts_[i].p = memory.get() + parts_[i].at;
        return true;
    }

private:
    static constexpr size_t kMost = 16;
    struct part {
        void **p;
        size_t at;
    };
    part parts_[kMost] = {};
    size_t count_ = 0, bytes_ = 0;
    bool bad_ = false;
};

// The pick's reciprocals floor((2^64 - 1) / n) + 1 of the live node counts
// below 256, made once: a list's form is made again each time a node runs out,
// and a small image's lists are many and short, where a 64-bit division per
// form would cost more than the picks.
struct reciprocals {
    u64 r[256];
    constexpr reciprocals() : r{}
    {
        for (u32 n = 1; n < 256; ++n) r[n] = ~u64{0} / n + 1;  // 0 for n = 1 (it wraps)
    }
};
constexpr reciprocals kReciprocal{};

// The pick over the sub-classes' lists held as arrays, each list's nodes in
// list order (front first) with their counts. A short list keeps only its
// nodes that still hold a count, closing up when one runs out, so that the
// idx-th such node is at position idx; a long one keeps all its nodes with a
// Fenwick tree of those still holding a count over them, which finds the
// idx-th in log steps. It picks what `pick` picks, node for node.
// Sub-class s = 2 v + (upper).
//
// The pick's modulo: the seed is y ^ (w - 1 - x), below 2^31 while the
// line's width and the image's height are at most 2^31 (the caller's
// condition), and so is seed ^ n for n live nodes: C's signed remainder is
// the unsigned one, |(seed ^ n) mod n| = (seed ^ n) mod n. A short list's
// form holds n's 64-bit reciprocal r = floor((2^64 - 1) / n) + 1, made again
// when n changes: x mod n is the high half of (r x mod 2^64) n, exact for
// every 32-bit x and n, n = 1 too (r wraps to 0). A long or empty list's
// form gives `aside` for every seed (first slot `aside`, r = 0), so that
// finding where a pick lands has no branch; the takes look those up in order.
struct picker {
    // Lists of up to short_list nodes are short. Closing up costs at most a
    // short list's length a node, so the bound follows the number of nodes
    // there can be (3 N + 2): all lists of an 8-bit image are short, and a
    // 16-bit one's are short up to 21 nodes.
    u32 short_list = 16;
    static constexpr u32 aside = u32{1} << 31;  // a pick found when it is taken
    static constexpr u32 none = ~u32{0};        // no live node left
    // A node's count and value (counts below 2^32: the caller's condition).
    struct slot {
        u32 count, value;
    };
    // Where a pick with this seed lands: off + (seed ^ n) mod n.
    struct form {
        u32 off, n;
        u64 r;  // the reciprocal of n
        u32 at(u32 seed) const
        {
            using u128 = unsigned __int128;
            const u32 x = seed ^ n;
            return off + static_cast<u32>((static_cast<u128>(r * x) * n) >> 64);
        }
    };
    static_assert(sizeof(form) == 16, "a list's form is 16 bytes");
    // All the arrays below in one block of library memory (one request: a small image's
    // call would otherwise spend more on a dozen requests than on its picks).
    block<unsigned char> memory;
    array<slot> slots;
    array<u32> trees;  // long lists: live nodes over the list positions each tree entry covers
    array<form> forms;  // as the takes' look-ups see them (long and empty lists aside)
    array<form> exact;  // a long list's own (a short one's is its form while it has live nodes)
    // Each list's first slot, live nodes, nodes and last line token where a node ran out, in
    // one record (what a node's running out reads and writes, together).
    struct list_state {
        u32 off, live, len, mark;
    };
    array<list_state> states;
    array<u32> means;  // each value class's mean neighbour value
    array<u32> subs;   // a line's sub-classes
    array<u32> lands;  // where a line's picks land
    array<u32> own;    // a line's values (classes held densely: the pick where a list has none left)
    u32 line_token = 0;  // one for each line picked (the marks start at 0)
    // Lists of up to four live nodes of counts below 2^16 of a small 8-bit image, held whole in
    // one record each (when asked for): the live nodes' counts in 16-bit lanes and values in
    // 8-bit lanes, in list order from the lowest lane, and how many are live. A pick from one
    // finds its lane from the seed and the live count alone and closes up over a node that runs
    // out with shifts: no slots, forms, landing array or marks, and the least work between
    // loading the record and knowing whether the node ran out (at these sizes it does every few
    // picks, a branch no guess gets right). Such a list's slots, state and form are not laid out
    // or read. An empty list's record says 0 live nodes; a list of more nodes, `held`.
    struct tiny_list {
        u64 counts;
        u32 values, live;
    };
    static_assert(sizeof(tiny_list) == 16, "a small list's record is 16 bytes");
    static constexpr u32 kTinyMost = 4;
    static constexpr u32 held = ~u32{0};  // a list in slots
    array<tiny_list> tiny;

    // The pick from a small list with `live` (1 to kTinyMost) live nodes for this seed, below
    // 2^15 (an image of fewer pixels). The lane is (seed ^ n) mod n for n live nodes: for n a
    // power of two, seed's low bits; for n = 3, x mod 3 of x = seed ^ 3 below 2^16 is the high
    // half of (m x mod 2^32) 3 with m = floor(2^32 / 3) + 1, exact for every such x (no table
    // look-up or 64-bit product in the way of the take: a pick's node runs out every few picks,
    // and the sooner that is known, the less a wrong guess of it costs).
    static u32 take_tiny(tiny_list &t, u32 seed)
    {
        const u32 n = t.live, x = seed ^ n;
        const u32 by3 = static_cast<u32>((u64{0x55555556u * x} * 3) >> 32);
        const u32 idx = n == 3 ? by3 : seed & (n - 1);
        const u32 sh16 = 16 * idx, sh8 = 8 * idx;
        const u32 value = t.values >> sh8 & 255u;
        const u64 counts = t.counts - (u64{1} << sh16);
        t.counts = counts;
        if ((counts >> sh16 & 0xFFFFu) == 0) {
            // The node ran out: the lanes past idx move down one.
            const u64 from16 = ~u64{0} << sh16;
            const u32 from8 = ~u32{0} << sh8;
            t.counts = (counts & ~from16) | (counts >> 16 & from16);
            t.values = (t.values & ~from8) | (t.values >> 8 & from8);
            t.live = n - 1;
        }
        return value;
    }

    void set_form(u32 s, const list_state &ls)
    {
        const u32 n = ls.live != 0 ? ls.live : 1;
        const form f{ls.off, n, n < 256 ? kReciprocal.r[n] : ~u64{0} / n + 1};
        if (ls.len > short_list) {
            exact.get()[s] = f;
            forms.get()[s] = form{aside, 1, 0};
        } else {
            forms.get()[s] = ls.live == 0 ? form{aside, 1, 0} : f;
        }
    }

    // False without memory (the caller then walks the lists).
    // `present` lists the value classes that hold pixels, ascending (the others' lists are empty);
    // N classes in all, `most_nodes` the nodes there can be.
    // `small`: an 8-bit image whose lists of few nodes are held whole (see tiny_list), which then
    // picks through pick_direct alone.
    bool build(const value_class *c, u64 N, u64 most_nodes, size_t nodes, i64 w, const u32 *present,
               size_t classes, bool dense, bool small = false)
    {
        const size_t lists = static_cast<size_t>(2 * N), slotted = nodes ? nodes : 1;
        layout parts;
        parts.take(forms, lists).take(exact, lists).take(slots, slotted).take(trees, slotted);
        parts.take(states, lists);
        parts.take(means, static_cast<size_t>(N)).take(subs, static_cast<size_t>(w));
        parts.take(lands, static_cast<size_t>(w)).take(own, dense ? static_cast<size_t>(w) : 0);
        parts.take(tiny, small ? lists : 0);
        if (!parts.place(memory)) return false;
        // (small: an empty list is known by its record, 0 live nodes; the states and forms of
        // lists held in slots alone are read)
        if (small) std::memset(tiny.get(), 0, lists * sizeof(tiny_list));
        else std::memset(states.get(), 0, lists * sizeof(list_state));
        std::memset(means.get(), 0, static_cast<size_t>(N) * sizeof(u32));
        const u64 reach = (u64{1} << 22) / most_nodes;
        short_list = reach > 16 ? static_cast<u32>(reach) : 16;
        // An empty list is known by its live count (0) and its form (aside) alone: only the
        // lists that hold nodes are laid out, the many empty ones of a small image skipped.
        // (the fill by doubling copies: a loop of 16-byte stores costs more than the copies)
        form *fs = forms.get();
        fs[0] = form{aside, 1, 0};
        for (size_t done = 1; !small && done < lists;) {
            const size_t more = done < lists - done ? done : lists - done;
            std::memcpy(fs + done, fs, more * sizeof(form));
            done += more;
        }
        u32 off = 0;
        for (size_t i = 0; i < classes; ++i) {
            const u32 v = present[i];
            means.get()[v] = c[v].mean;
            for (int half = 0; half < 2; ++half) {
                const node *head = half == 0 ? c[v].lowlist : c[v].uplist;
                if (!head) continue;
                const u32 s = static_cast<u32>(2 * v) + static_cast<u32>(half);
                if (small) {
                    // Held whole where it has up to kTinyMost live nodes, counts below 2^16.
                    tiny_list t{0, 0, 0};
                    bool fits = true;
                    for (const node *k = head; k && t.live <= kTinyMost; k = k->next) {
                        if (!k->count) continue;
                        fits = fits && k->count < 0x10000u;
                        if (t.live < kTinyMost) {
                            t.counts |= k->count << (16 * t.live);
                            t.values |= (k->value & 255u) << (8 * t.live);
                        }
                        ++t.live;
                    }
                    if (fits && t.live <= kTinyMost) {
                        tiny.get()[s] = t;
                        continue;
                    }
                    tiny.get()[s].live = held;
                }
                slot *seg = slots.get() + off;
                u32 *tree = trees.get() + off;
                u32 len = 0, live = 0;
                for (const node *k = head; k; k = k->next) {
                    seg[len] = slot{static_cast<u32>(k->count), k->value};
                    live += k->count != 0 ? 1 : 0;
                    ++len;
                }
                if (len > short_list) {
                    std::memset(tree, 0, sizeof(u32) * len);
                    for (u32 i = 1; i <= len; ++i)
                        if (seg[i - 1].count != 0)
                            for (u32 j = i; j <= len; j += j & (0u - j)) tree[j - 1] += 1;
                } else if (live != len) {
                    u32 kept = 0;
                    for (u32 i = 0; i < len; ++i)
                        if (seg[i].count != 0) seg[kept++] = seg[i];
                }
                states.get()[s] = list_state{off, live, len, 0};
                set_form(s, states.get()[s]);
                off += len;
            }
        }
        return true;
    }

    // The slot the next pick from list s with this seed takes, or `none`.
    u32 locate(u32 s, u32 seed) const
    {
        const list_state &ls = states.get()[s];
        if (ls.live == 0) return none;
        const u32 off = ls.off, len = ls.len;
        if (len <= short_list) return forms.get()[s].at(seed);
        const u32 at = exact.get()[s].at(seed);
        // The idx-th live node through the tree, without branches (the steps
        // go either way alike often).
        const u32 *tree = trees.get() + off;
        u32 pos = 0, rank = at - off + 1;
        for (u32 step = u32{1} << (31 - __builtin_clz(len)); step; step >>= 1) {
            const u32 next = pos + step;
            const u32 t = tree[(next <= len ? next : len) - 1];
            const u32 go = 0u - static_cast<u32>(next <= len && t < rank);
            pos += step & go;
            rank -= t & go;
        }
        return off + pos;
    }

    // The node at slot `at` of list s runs out: a short list closes up over
    // it, a long one takes it out of its tree.
    void empty(u32 s, u32 at)
    {
        list_state &ls = states.get()[s];
        const u32 off = ls.off, len = ls.len, i0 = at - off;
        u32 &live = ls.live;
        if (len <= short_list) {
            slot *seg = slots.get() + off;
            // (a few slots in place: a call to memmove costs more than the move of a short list)
            if (live - i0 <= 5) {
                for (u32 i = i0; i + 1 < live; ++i) {
                    seg[i] = seg[i + 1];
                    asm("" ::: "memory");  // kept a loop of slot moves
                }
            } else {
                std::memmove(seg + i0, seg + i0 + 1, sizeof(slot) * (live - i0 - 1));
            }
        } else {
            u32 *tree = trees.get() + off;
            for (u32 j = i0 + 1; j <= len; j += j & (0u - j)) tree[j - 1] -= 1;
        }
        --live;
        set_form(s, ls);
    }

    // The picks of one line, in pixel order, into dest (the pixel's own value
    // where a list has none left). First each pixel's sub-class and where its
    // pick lands, from the lists' forms as the line finds them (look-ups
    // independent of one another); then the takes in order. A pick only
    // moves where the next picks from its list land when it empties its node:
    // the list is then marked with the line's token, and its later pixels of
    // the line look again when they are taken (a look-up where the pixel is,
    // rather than a walk over the rest of the line at each node that runs
    // out, which small images, whose nodes hold few pixels, do often).
    // `pixels` hands each pixel of the line to a function as (x, value,
    // neighbour value). With classes held densely, `index` gives each value's
    // class (0, whose lists are empty, for a value the counts never saw).
    template <bool Dense, typename T, typename Pixels>
    void pick_line(Pixels &&pixels, u32 y, i64 w, T *dest, const u16 *index)
    {
        const u32 last = static_cast<u32>(w - 1);
        const u32 wide = w > 1 ? 1 : 0;
        u32 *__restrict sub = subs.get();
        u32 *__restrict land = lands.get();
        const u32 *__restrict mean = means.get();
        const form *fs = forms.get();  // (written by empty too)
        u32 *__restrict value = own.get();
        if constexpr (Dense) {
            pixels([&](i64 x, u32 v, u32 n) {
                const u32 k = index[v];
                const u32 s = 2 * k + (static_cast<u32>(n > mean[k]) & wide);
                sub[x] = s;
                value[x] = v;
                land[x] = fs[s].at(y ^ (last - static_cast<u32>(x)));
            });
        } else {
            pixels([&](i64 x, u32 v, u32 n) {
                const u32 s = 2 * v + (static_cast<u32>(n > mean[v]) & wide);
                sub[x] = s;
                land[x] = fs[s].at(y ^ (last - static_cast<u32>(x)));
            });
        }
        take_line<Dense>(sub, y, w, dest);
    }

    // The picks of one line of an 8-bit image built with its small lists held whole, from its
    // pixels' sub-classes: each pick from a small list in its record, each from another where
    // its form lands at the time (no marks: the forms are those of the take).
    void pick_direct(const u16 *__restrict sub, u32 y, i64 w, u8 *dest)
    {
        const u32 last = static_cast<u32>(w - 1);
        tiny_list *__restrict tl = tiny.get();
        for (i64 x = 0; x < w; ++x) {
            const u32 s = sub[x], seed = y ^ (last - static_cast<u32>(x));
            tiny_list &t = tl[s];
            if (t.live - 1 < kTinyMost) [[likely]] {
                dest[x] = static_cast<u8>(take_tiny(t, seed));
                continue;
            }
            if (t.live == 0) {
                dest[x] = static_cast<u8>(s >> 1);
                continue;
            }
            u32 at = forms.get()[s].at(seed);
            if (at & aside) {
                at = locate(s, seed);
                if (at == none) {
                    dest[x] = static_cast<u8>(s >> 1);
                    continue;
                }
            }
            slot &hit = slots.get()[at];
            dest[x] = static_cast<u8>(hit.value);
            if (--hit.count == 0) empty(s, at);
        }
    }

    // The takes of a line in pixel order, where its picks were found to land (`lands`): a pixel of a
    // list whose node ran out earlier in the line looks again.
    template <bool Dense, typename S, typename T>
    void take_line(const S *__restrict sub, u32 y, i64 w, T *dest)
    {
        const u32 last = static_cast<u32>(w - 1);
        const u32 *__restrict land = lands.get();
        const form *fs = forms.get();  // (written by empty too)
        const u32 *__restrict value = own.get();
        slot *__restrict sl = slots.get();
        list_state *st = states.get();  // (written by empty too)
        const u32 token = ++line_token;
        bool emptied = false;  // a node of the line ran out: marks to look at
        for (i64 x = 0; x < w; ++x) {
            const u32 s = sub[x];
            u32 at = land[x];
            if (emptied && st[s].mark == token) at = fs[s].at(y ^ (last - static_cast<u32>(x)));
            if (at & aside) [[unlikely]] {
                at = locate(s, y ^ (last - static_cast<u32>(x)));
                if (at == none) {
                    dest[x] = static_cast<T>(Dense ? value[x] : s >> 1);
                    continue;
                }
            }
            slot &hit = sl[at];
            dest[x] = static_cast<T>(hit.value);
            if (--hit.count == 0) [[unlikely]] {
                empty(s, at);
                st[s].mark = token;
                emptied = true;
            }
        }
    }
};

// A pixel of the list-by-list pick is its place in the image, y w + x, below the image's pixels,
// fewer than 2^16 (2 bytes a pixel: the sort's scattered stores reach a small array, and a list
// of one node, most of them, needs no seed). A pick from several nodes finds the pixel's seed
// y ^ (w - 1 - x) from the place: y is the high half of the place times floor(2^32 / w) + 1,
// exact for every place below 2^16 (the product's excess over place / w is below 2^-16, less
// than 1 / w).
static_assert(kListByListBelow <= u64{1} << 16, "a list-by-list pixel's place is 16-bit");
struct place_seeds {
    u64 per_w;
    u32 w, last;
    explicit place_seeds(u32 width) : per_w((u64{1} << 32) / width + 1), w(width), last(width - 1) {}
    u32 operator()(u32 at) const
    {
        const u32 y = static_cast<u32>((at * per_w) >> 32);
        return y ^ (last - (at - y * w));
    }
};
// A live node of the list being picked from.
struct list_node {
    u32 count, value;
};

// The picks of one sub-class's `count` pixels, in the order the lines take them at px, px + Step,
// ... (the sort puts an upper sub-class's pixels in reverse). Its pixels hold the places `first`
// to first + count - 1 in the assignment's order (sub-classes in ascending class, lower first),
// whose target values `value_at` gives (ascending): its list's nodes are those values, each
// with the number of its places, the highest first (the assignment puts each new node at the
// front). The picks are what `pick` picks, node for node: the live nodes in list order, closing
// up when one runs out, the remainder through the reciprocal as the picker's short lists find
// it. A list of one node (most of a small image's) gives its value to every pixel; so does the
// last node left.
template <int Step>
void pick_run(const u8 *value_at, u32 first, u32 count, const u16 *px, const place_seeds &seed_of, list_node *live,
              u8 *picked)
{
    const u8 lowest = value_at[first], highest = value_at[first + count - 1];
    if (lowest == highest) {
        for (u32 i = 0; i < count; ++i) picked[px[static_cast<i64>(i) * Step]] = lowest;
        return;
    }
    u32 n = 0;
    for (u32 end = first + count; end > first;) {
        const u8 v = value_at[end - 1];
        u32 from = end - 1;
        while (from > first && value_at[from - 1] == v) --from;
        live[n++] = list_node{end - from, v};
        end = from;
    }
    if (n == 2) {
        // Two nodes (a sub-class across one boundary of the target's values, the most common case
        // after one node): (seed ^ 2) mod 2 is the seed's low bit, and each pick counts down one
        // of two counts with no branch on which, until one runs out and the other node takes the
        // rest.
        const u8 first_value = static_cast<u8>(live[0].value), second_value = static_cast<u8>(live[1].value);
        u32 first_left = live[0].count, second_left = live[1].count;
        u32 i = 0;
        for (;;) {
            const u32 at = px[static_cast<i64>(i) * Step];
            const u32 b = seed_of(at) & 1u;
            picked[at] = b ? second_value : first_value;
            first_left -= 1u - b;
            second_left -= b;
            ++i;
            if ((first_left == 0) | (second_left == 0)) break;
        }
        const u8 rest = first_left == 0 ? second_value : first_value;
        for (; i < count; ++i) picked[px[static_cast<i64>(i) * Step]] = rest;
        return;
    }
    // (a sub-class of 256 or more pixels can take all 256 values)
    auto reciprocal = [](u32 m) { return m < 256 ? kReciprocal.r[m] : ~u64{0} / m + 1; };
    u64 r = reciprocal(n);
    for (u32 i = 0;; ++i) {
        const u32 at = px[static_cast<i64>(i) * Step];
        using u128 = unsigned __int128;
        const u32 x = seed_of(at) ^ n;
        const u32 idx = static_cast<u32>((static_cast<u128>(r * x) * n) >> 64);
        list_node &hit = live[idx];
        picked[at] = static_cast<u8>(hit.value);
        if (--hit.count == 0) [[unlikely]] {
            for (u32 j = idx; j + 1 < n; ++j) live[j] = live[j + 1];
            if (--n == 1) {
                const u8 rest = static_cast<u8>(live[0].value);
                for (u32 k = i + 1; k < count; ++k) picked[px[static_cast<i64>(k) * Step]] = rest;
                return;
            }
            r = reciprocal(n);
        }
    }
}

// The picks of a small 8-bit grey image list by list, from its pixels sorted by sub-class in
// pass 2 (see there): each class's pixels at the places it holds in the assignment's order, its
// lower sub-class's first in line order, its upper one's after them in reverse line order.
// `value_at` gives the target value of each place; each class's count of pixels is in `lower`
// and `upper` as pass 2 leaves them.
__attribute__((noinline)) void pick_by_list(const value_class *c, const u32 *held, size_t classes,
                                            const u8 *value_at, const u16 *px, u32 w, list_node *live, u8 *picked)
{
    const place_seeds seed_of(w);
    u32 start = 0;
    for (size_t i = 0; i < classes; ++i) {
        const u32 k = held[i];
        const u32 low = static_cast<u32>(c[k].lower), up = static_cast<u32>(c[k].upper);
        if (low) pick_run<1>(value_at, start, low, px + start, seed_of, live, picked);
        if (up) pick_run<-1>(value_at, start + low, up, px + start + low + up - 1, seed_of, live, picked);
        start += low + up;
    }
}

}  // namespace

QV_EXPORT int qvip8_histfit(qvabort *ab, qvimage *src, qvimage *dst, const qvhistab *target)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const u32 type = src->data.pixtype & 0xFF;
    const int p = src->data.pixies;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, 0xa0003, 3, static_cast<int>(type | 0x200), all_pixies_of(src));
    if (r < 0) return r;
    struct guard_t {
        qvip8state *s;
        ~guard_t() { qvip8initr(s); }
    } guard{&st};
    if (type != QVIM_UINT8 && type != QVIM_UINT16) return QV_ETYPE;
    if (p < 1 || p > 4) return QV_EPIXIES;
    const u32 bits = used_bits(src) > 16 ? 16 : used_bits(src);
    const u32 maxval = (u32{1} << bits) - 1;
    const u64 N = u64{maxval} + 1;
    qvimage *sio = st.block[0].ioimage, *dio = st.block[2].ioimage;
    const i64 w = st.block[0].width, h = st.block[0].height;
    const u64 area = static_cast<u64>(w) * static_cast<u64>(h);
    // The plain path (the switch on) keeps its own value loops and walks the lists.
    const bool plain = reference_switch(kHistfitReference);
    // Classes held densely (see dense_classes): C records, class 0 that of the values the
    // counts never saw (no pixels, no lists), classes 1 to K those seen; a second C records take
    // them in ascending value. Otherwise a class for each value.
    const bool dense = !plain && dense_classes(N, area);
    const u64 C = dense ? area + 1 : N;
    // The nodes there can be: each node ends a sub-class's pixels or a target value's count.
    const u64 most_nodes = dense ? 3 * area + 2 : 3 * N + 2;
    // Small 8-bit grey images pick list by list (see pass 3; their lines, of fewer bytes than
    // kKeepLinesBelow in all, are kept).
    const bool small_grey = !plain && p == 1 && type == QVIM_UINT8 && area < kListByListBelow;
    // The flat target's counts are worked out as the assignment (or the list-by-list pick)
    // reaches them where the classes are dense or the image picks list by list (see below): no
    // array of every value's count.
    const bool counted_target = (!dense && !small_grey) || target;
    // The target counts, value classes, a line's values and neighbour values, the lists' nodes,
    // the value classes that hold pixels and (dense) every value's class, in one block.
    block<unsigned char> memory;
    array<u64> g;
    array<value_class> cls;
    array<u32> val, nb, present;
    array<node> pool;
    array<u16> index;
    layout parts;
    parts.take(g, counted_target ? static_cast<size_t>(N) : 0)
        .take(cls, static_cast<size_t>(dense ? 2 * C : C))
        .take(pool, static_cast<size_t>(most_nodes));
    parts.take(val, static_cast<size_t>(w)).take(nb, static_cast<size_t>(w)).take(present, static_cast<size_t>(C));
    parts.take(index, dense ? static_cast<size_t>(N) : 0);
    const u64 line_bytes = static_cast<u64>(w) * static_cast<u64>(p) * (type == QVIM_UINT8 ? 1u : 2u);
    const bool keep = !plain && line_bytes < kKeepLinesBelow && static_cast<u64>(h) < kKeepLinesBelow &&
                      line_bytes * static_cast<u64>(h) < kKeepLinesBelow;
    array<unsigned char> kept;
    if (keep) parts.take(kept, static_cast<size_t>(line_bytes * static_cast<u64>(h)));
    // Small 8-bit grey images pick list by list (see pass 3): where pass 2 puts each sub-class's
    // next pixel, the pixels sorted by sub-class (their places), the target value of each
    // place in the assignment's order (and a word's slack), the picks, one list's nodes (one for
    // each target value, or each pixel, at most).
    const bool by_list = keep && small_grey;
    array<u32> sorted_at;
    array<u16> sorted;
    array<u8> value_at, picked;
    array<list_node> one_list;
    if (by_list)
        parts.take(sorted_at, static_cast<size_t>(2 * C))
            .take(sorted, static_cast<size_t>(area))
            .take(value_at, static_cast<size_t>(area) + 8)
            .take(picked, static_cast<size_t>(area))
            .take(one_list, static_cast<size_t>(area < N ? area : N));
    // 8-bit grey images that pick line by line from kept lines: each pixel's sub-class as the
    // second pass finds it, for the last pass to take where it reads the line the counts read.
    const bool stored_subs = keep && !by_list && !dense && p == 1 && type == QVIM_UINT8 && w > 1;
    array<u16> subclass;
    if (stored_subs) parts.take(subclass, static_cast<size_t>(area));
    if (!parts.place(memory)) return QV_ENOMEM;
    // (dense: each class's record is cleared when its value is first seen)
    std::memset(cls.get(), 0, sizeof(value_class) * static_cast<size_t>(dense ? 1 : C));
    u16 *const ix = dense ? index.get() : nullptr;
    if (dense) std::memset(ix, 0, sizeof(u16) * static_cast<size_t>(N));
    void *line = st.bufs[0];
    // Line y of the source in passes 1 and 2 (nothing is written before pass 3): through the
    // frame, or (kept) from where pass 1 left it.
    auto source_line = [&](i64 y, bool first) -> void * {
        if (!keep) {
            sio->ioread(sio, 0, line, static_cast<u32>(w), 0, static_cast<int>(y));
            return line;
        }
        void *at = kept.get() + static_cast<size_t>(line_bytes) * static_cast<size_t>(y);
        if (first) sio->ioread(sio, 0, at, static_cast<u32>(w), 0, static_cast<int>(y));
        return at;
    };
    auto values = [&](int y) {
        sio->ioread(sio, 0, line, static_cast<u32>(w), 0, y);
        if (type == QVIM_UINT8) line_values<u8>(line, p, w, val.get(), nb.get());
        else line_values<u16>(line, p, w, val.get(), nb.get());
        for (i64 x = 0; x < w; ++x) val.get()[x] &= maxval;
    };
    value_class *c = cls.get();
    // An 8-bit image's pixels counted by value and neighbour value at once (both below 256):
    // the value classes' counts, neighbour sums and upper sub-classes all follow from that
    // table, so the second pass over the image only marks its progress. Below kPairTableFrom
    // pixels, without the table's memory or past 2^32 - 1 pixels (which its counters could
    // not hold) the two passes count as the plain path does.
    block<u32> pairs;
    const bool paired = !plain && type == QVIM_UINT8 && area >= kPairTableFrom && area <= 0xFFFFFFFFu &&
                        pairs.allocate(size_t{1} << 16, true);
    // Pass 1: counts and neighbour sums.
    size_t classes = 0;  // (dense: the classes seen so far)
    stage(ab, 1, 3);
    for (i64 y = 0; y < h; ++y) {
        if (int a = abort_check(ab, y, h)) return a;
        if (paired) {
            const void *in = source_line(y, true);
            u32 *pv = pairs.get();
            for_pixels(in, type, p, w, maxval, val.get(), nb.get(), [pv](i64, u32 v, u32 n) __attribute__((always_inline)) { ++pv[v << 8 | n]; });
            continue;
        }
        if (stored_subs) {
            // Each pixel's value and neighbour value (both below 256), counted below.
            u16 *to = subclass.get() + static_cast<size_t>(y) * static_cast<size_t>(w);
            auto note = [to](i64 x, u32 v, u32 n) __attribute__((always_inline)) { to[x] = static_cast<u16>(v << 8 | n); };
            grey_pixels<u8>(source_line(y, true), w, maxval, note);
            continue;
        }
        if (dense) {
            // Classes numbered as their values are first seen here, put in value order below.
            const void *in = source_line(y, true);
            u32 *seen = present.get();
            for_pixels(in, type, p, w, maxval, val.get(), nb.get(), [c, ix, seen, &classes](i64, u32 v, u32 n) __attribute__((always_inline)) {
                u32 k = ix[v];
                if (k == 0) [[unlikely]] {
                    seen[classes] = v;
                    k = static_cast<u32>(++classes);
                    ix[v] = static_cast<u16>(k);
                    c[k] = value_class{};
                }
                c[k].lower += 1;
                c[k].upper += n;
            });
            continue;
        }
        if (!plain) {
            const void *in = source_line(y, true);
            for_pixels(in, type, p, w, maxval, val.get(), nb.get(), [c](i64, u32 v, u32 n) __attribute__((always_inline)) {
                c[v].lower += 1;
                c[v].upper += n;  // 0 on a line of width 1
            });
            continue;
        }
        values(static_cast<int>(y));
        for (i64 x = 0; x < w; ++x) {
            u32 v = val.get()[x];
            c[v].lower += 1;
            c[v].upper += w > 1 ? nb.get()[x] : 0;
        }
    }
    if (stored_subs) {
        // Each value's count and neighbour sum in one word, the count from bit 32 (two tables
        // in turn: an update does not wait on the last one's store).
        u64 acc[2][256] = {};
        const u16 *pv = subclass.get();
        size_t i = 0;
        for (; i + 2 <= area; i += 2) {
            acc[0][pv[i] >> 8] += u64{1} << 32 | (pv[i] & 255u);
            acc[1][pv[i + 1] >> 8] += u64{1} << 32 | (pv[i + 1] & 255u);
        }
        if (i < area) acc[0][pv[i] >> 8] += u64{1} << 32 | (pv[i] & 255u);
        for (u64 v = 0; v < N; ++v) {
            const u64 both = acc[0][v] + acc[1][v];
            c[v].lower = both >> 32;
            c[v].upper = both & 0xFFFFFFFFu;
        }
    }
    if (paired) {
        // Each value's count and neighbour sum from its row of the table, then the pixels whose
        // neighbour value passes the mean (the row's entries past it).
        for (u64 v = 0; v < N; ++v) {
            const u32 *row = pairs.get() + (v << 8);
            u64 count = 0, sum = 0;
            for (u32 n = 0; n < 256; ++n) {
                count += row[n];
                sum += u64{row[n]} * n;
            }
            c[v].lower = count;
            c[v].upper = sum;
        }
    }
    // The value classes that hold pixels, ascending: the rest have no pixels, neighbour sums,
    // sub-classes or nodes, so that the quick path passes them by (a small image holds few
    // values); the plain path takes every class.
    if (dense) {
        // The classes seen, renumbered 1 to K in ascending value into the second C records: the
        // values seen sorted where they are few, else read off the table in order.
        u32 *seen = present.get();
        if (classes * 128 < N) {
            std::sort(seen, seen + classes);
        } else {
            // (4 classes a word, words of 0 passed by; within a word each value is written and
            // kept when seen, without a branch: whether a value was seen is as good as random)
            size_t k = 0;
            for (u64 i = 0; i < N && k < classes; i += 4) {
                u64 word;
                std::memcpy(&word, ix + i, sizeof word);
                if (!word) continue;
                for (u32 v = static_cast<u32>(i); v < i + 4; ++v) {
                    seen[k] = v;
                    k += ix[v] != 0 ? 1 : 0;
                }
            }
        }
        value_class *sorted = c + C;
        std::memset(sorted, 0, sizeof(value_class));
        for (size_t k = 0; k < classes; ++k) {
            const u32 v = seen[k];
            sorted[k + 1] = c[ix[v]];
            ix[v] = static_cast<u16>(k + 1);
            seen[k] = static_cast<u32>(k + 1);
        }
        c = sorted;
    } else {
        for (u64 v = 0; v < N; ++v) {
            present.get()[classes] = static_cast<u32>(v);
            classes += plain || c[v].lower != 0 ? 1 : 0;
        }
    }
    const u32 *held = present.get();
    u64 total = 0;
    for (size_t i = 0; i < classes; ++i) {
        const u32 v = held[i];
        const u64 count = c[v].lower, sum = c[v].upper;
        if (!plain && count < 256) {
            // A class of fewer than 256 pixels (a small image's are all such): its neighbour sum
            // is below 2^24, and floor(sum / count) is the high half of the sum times the
            // reciprocal floor((2^64 - 1) / count) + 1, exact for every 32-bit sum and count
            // from 2 (count 1, whose reciprocal wraps to 0, is the sum itself; an empty class
            // keeps mean 0). A multiplication in place of a division for each class.
            const u32 q = static_cast<u32>((static_cast<unsigned __int128>(kReciprocal.r[count]) * sum) >> 64);
            c[v].mean = count == 1 ? static_cast<u32>(sum) : q;
        } else if (count) {
            // (a 32-bit division where both fit: the common case, and quicker)
            c[v].mean = (sum | count) >> 32 == 0 ? static_cast<u32>(sum) / static_cast<u32>(count)
                                                 : static_cast<u32>(sum / count);
        }
        c[v].upper = 0;
        total += count;
    }
    if (paired)
        for (size_t i = 0; i < classes; ++i) {
            const u32 v = held[i];
            const u32 *row = pairs.get() + (v << 8);
            u64 up = 0;
            for (u32 n = c[v].mean + 1; n < 256; ++n) up += row[n];
            c[v].upper = up;
        }
    pairs.reset();
    // Pass 2: split every value class at its mean neighbour value. A small 8-bit grey image
    // (picking list by list) sorts its pixels by sub-class here as it splits them: each class
    // holds the places of the assignment's order that its pixels take (classes ascending), its
    // lower sub-class's pixels from the first place on, its upper one's from the last place back;
    // the sub-classes' counts are read off where the two ends meet.
    u32 *const cursor = sorted_at.get();
    u16 *const px = sorted.get();
    if (by_list) {
        u32 start = 0;
        for (size_t i = 0; i < classes; ++i) {
            const u32 k = held[i];
            cursor[2 * k] = start;
            start += static_cast<u32>(c[k].lower);
            cursor[2 * k + 1] = start - 1;
        }
    }
    u32 mean_of[256];
    if (stored_subs)
        for (u64 v = 0; v < N; ++v) mean_of[v] = c[v].mean;
    stage(ab, 2, 3);
    for (i64 y = 0; y < h; ++y) {
        if (int a = abort_check(ab, y, h)) return a;
        if (paired) continue;
        if (by_list) {
            const u32 row = static_cast<u32>(y) * static_cast<u32>(w), wide = w > 1 ? 1 : 0;
            auto place = [=](i64 x, u32 k, u32 n) __attribute__((always_inline)) {
                const u32 up = static_cast<u32>(n > c[k].mean) & wide;
                const u32 s = 2 * k + up, at = cursor[s];
                cursor[s] = at + 1 - 2 * up;
                px[at] = static_cast<u16>(row + static_cast<u32>(x));
            };
            auto by_class = [=](i64 x, u32 v, u32 n) __attribute__((always_inline)) { place(x, ix[v], n); };
            const void *in = source_line(y, false);
            if (dense) grey_pixels<u8>(in, w, maxval, by_class);
            else grey_pixels<u8>(in, w, maxval, place);
            continue;
        }
        if (dense) {
            if (w > 1)
                for_pixels(source_line(y, false), type, p, w, maxval, val.get(), nb.get(), [c, ix](i64, u32 v, u32 n) __attribute__((always_inline)) {
                    value_class &k = c[ix[v]];
                    k.upper += n > k.mean ? 1 : 0;
                });
            continue;
        }
        if (stored_subs) {
            u16 *to = subclass.get() + static_cast<size_t>(y) * static_cast<size_t>(w);
            for (i64 x = 0; x < w; ++x) {
                const u32 v = to[x] >> 8;
                to[x] = static_cast<u16>(2 * v + ((to[x] & 255u) > mean_of[v] ? 1 : 0));
            }
            continue;
        }
        if (!plain) {
            if (w > 1)
                for_pixels(source_line(y, false), type, p, w, maxval, val.get(), nb.get(), [c](i64, u32 v, u32 n) __attribute__((always_inline)) {
                    c[v].upper += n > c[v].mean ? 1 : 0;
                });
            continue;
        }
        values(static_cast<int>(y));
        if (w > 1)
            for (i64 x = 0; x < w; ++x) {
                u32 v = val.get()[x];
                c[v].upper += nb.get()[x] > c[v].mean ? 1 : 0;  // a select: the test is seldom predictable
            }
    }
    if (stored_subs && !paired) {
        // The sub-classes counted two tables in turn (a pixel's count does not wait on the last's).
        u32 tally[2][512] = {};
        const u16 *sc = subclass.get();
        size_t i = 0;
        for (; i + 2 <= area; i += 2) {
            ++tally[0][sc[i]];
            ++tally[1][sc[i + 1]];
        }
        if (i < area) ++tally[0][sc[i]];
        for (size_t k = 0; k < classes; ++k) {
            const u32 v = held[k];
            c[v].upper = tally[0][2 * v + 1] + tally[1][2 * v + 1];
        }
    }
    if (by_list) {
        u32 start = 0;
        for (size_t i = 0; i < classes; ++i) {
            value_class &k = c[held[i]];
            const u32 count = static_cast<u32>(k.lower), low = cursor[2 * held[i]] - start;
            k.lower = low;
            k.upper = count - low;
            start += count;
        }
    } else {
        for (size_t i = 0; i < classes; ++i) c[held[i]].lower -= c[held[i]].upper;
    }
    // Target counts.
    u64 *gv = g.get();
    if (!counted_target) {
        // (the counts are worked out in the assignment)
    } else if (!target && total <= u64{1} << 36) {
        // The flat target's counts below in integers: (v + 1) total stays below 2^53, so the
        // products, the division by N (a power of two) and the floors below are exact there.
        for (u64 v = 0; v < N; ++v) gv[v] = ((v + 1) * total >> bits) - (v * total >> bits);
    } else if (!target) {
        for (u64 v = 0; v < N; ++v) {
            double a = std::floor(static_cast<double>(v + 1) * static_cast<double>(total) / static_cast<double>(N));
            double b = std::floor(static_cast<double>(v) * static_cast<double>(total) / static_cast<double>(N));
            gv[v] = static_cast<u64>(a - b);
        }
    } else {
        double tsum = 0.0;
        for (int i = 0; i < 256; ++i) tsum += target->bins[i];
        if (tsum == 0.0) return QV_EARG;  // no shape to fit
        if (N == 256 && tsum == static_cast<double>(total)) {
            for (u64 v = 0; v < N; ++v) gv[v] = target->bins[v];
        } else {
            double scale = (static_cast<double>(total) * 256.0) / (static_cast<double>(N) * tsum);
            for (u64 v = 0; v < N; ++v) {
                double x = maxval ? static_cast<double>(v) * 255.0 / maxval : 0.0;
                double fl = std::floor(x), ce = std::ceil(x + 1e-6);
                int lo = static_cast<int>(fl), hi = static_cast<int>(std::ceil(x));
                if (hi > 255) hi = 255;
                double t = target->bins[lo] * (ce - x) + target->bins[hi] * (x - fl);
                gv[v] = static_cast<u64>(t * scale);
            }
        }
    }
    // Balance to the pixel count; bins already empty are not taken from. (The flat target's
    // counts in integers add up to the pixel count: their sum is (N total >> bits) - 0.)
    u64 gsum = total;
    if (plain || target || total > u64{1} << 36) {
        gsum = 0;
        for (u64 v = 0; v < N; ++v) gsum += gv[v];
    }
    for (u64 v = 0; counted_target && gsum != total; v = (v + 1) % N) {
        if (gsum < total) {
            ++gv[v];
            ++gsum;
        } else if (gv[v]) {
            --gv[v];
            --gsum;
        }
    }
    // The flat target's cumulative count below value m, m total >> bits (exact, as above: the
    // classes are dense, or the image picks list by list, only below 2^15 pixels), and the count left at the assignment's value j.
    auto below = [total, bits](u64 m) { return m * total >> bits; };
    u64 left = counted_target ? 0 : below(1);
    // x / total for x below 2^32 (total is then below 2^15): the high half of x times the
    // reciprocal floor((2^64 - 1) / total) + 1, exact for 32-bit x and total (total 1 apart,
    // whose reciprocal wraps to 0). A multiplication for each target value in place of a division.
    const u64 per_total = total > 1 ? ~u64{0} / total + 1 : 0;
    auto by_total = [total, per_total](u64 x) {
        return total == 1 ? x : static_cast<u64>((static_cast<unsigned __int128>(per_total) * x) >> 64);
    };
    // Assignment of target values to the sub-classes, lowest first. `next` moves j to the
    // next value whose count is not 0 and gives that count, to take from.
    node *free_node = pool.get();
    node *pool_end = pool.get() + most_nodes;
    u64 j = 0;
    auto assign = [&](auto &&next) __attribute__((always_inline)) -> int {
        for (size_t i = 0; i < classes; ++i) {
            const u32 v = held[i];
            for (int half = 0; half < 2; ++half) {
                u64 L = half == 0 ? c[v].lower : c[v].upper;
                node *&head = half == 0 ? c[v].lowlist : c[v].uplist;
                while (L > 0) {
                    u64 &count = next();
                    if (j >= N) return QV_ESTATE;
                    if (free_node == pool_end) return QV_ENOMEM;
                    u64 k = L < count ? L : count;
                    *free_node = node{k, static_cast<u32>(j), head};
                    head = free_node++;
                    count -= k;
                    L -= k;
                }
            }
        }
        return 0;
    };
    // The lists of nodes, made once. A small 8-bit grey image picking list by list needs none
    // (see pass 3) unless a line read there differs from the line counted. (The assignment's
    // failures are out of reach: the target counts add up to the pixel count, and the pool holds
    // every node there can be.)
    auto next_counted = [&]() -> u64 & {
        while (j < N && gv[j] == 0) ++j;
        return j < N ? gv[j] : left;
    };
    auto next_flat = [&]() -> u64 & {
        if (left == 0) {
            // The next value whose count is not 0: the least m past j with below(m) >
            // below(j + 1), then value m - 1 (whose count is below(m) - that).
            const u64 q = below(j + 1);
            const u64 m = by_total(((q + 1) << bits) + total - 1);
            j = m - 1 < N ? m - 1 : N;
            left = j < N ? below(m) - q : 0;
        }
        return left;
    };
    bool lists_made = false;
    auto make_lists = [&]() -> int {
        if (lists_made) return 0;
        lists_made = true;
        return counted_target ? assign(next_counted) : assign(next_flat);
    };
    if (!by_list) {
        // (in the call's own body rather than through make_lists: the assignment's loop then
        // keeps its cursors in registers)
        lists_made = true;
        if (int a = counted_target ? assign(next_counted) : assign(next_flat)) return a;
    }
    // The lists as arrays for the pick, unless the plain walk is asked for
    // (or the arrays find no memory: the walk gives the same picks).
    picker fast;
    const bool quick_fits = !plain && w <= (i64{1} << 31) && h <= (i64{1} << 31) && total <= 0xFFFFFFFFu;
    bool quick = false, built = false;
    auto build = [&] {
        if (!built)
            quick = quick_fits && fast.build(c, C, most_nodes, static_cast<size_t>(free_node - pool.get()), w, held,
                                             classes, dense, stored_subs && !paired);
        built = true;
    };
    // Pass 3: every pixel takes a target value from its sub-class.
    stage(ab, 3, 3);
    // A list's picks depend only on its own pixels' seeds, in line order. A small 8-bit grey
    // image has its pixels sorted by sub-class (in line order within each) from the lines pass 1
    // counted, and each list picks for its pixels in one run: no per-line look-ups of where the
    // picks land, no marks, and one list's few nodes at hand. That gives the image's picks so
    // long as each line pass 3 reads is the line pass 1 counted (the output can overwrite lines
    // still to be read, in place one line down): each line read is checked against the kept
    // one, and at the first that differs the lists start again from their nodes, the lines
    // before it are picked again in order from the kept lines, and the rest go line by line.
    // (such an image's sizes are far within quick_fits)
    const bool listed = by_list;
    if (listed) {
        // The target value of each place in the assignment's order, ascending. Fewer places than
        // values to a flat target: each place's value m - 1 for the least m with below(m) past
        // it (as the assignment finds them). Else each value over its count of places (0 too), a
        // word at a time, the next value's word written over the excess of the last (the
        // array's slack takes the last word).
        u8 *const to = value_at.get();
        if (!target && total < N) {
            for (u64 q = 0; q < total; ++q) to[q] = static_cast<u8>(by_total(((q + 1) << bits) + total - 1) - 1);
        } else {
            u64 at = 0;
            for (u64 v = 0; v < N; ++v) {
                const u64 count = counted_target ? gv[v] : below(v + 1) - below(v);
                const u64 word = u64{0x0101010101010101} * v;
                std::memcpy(to + at, &word, sizeof word);
                for (u64 k = 8; k < count; k += 8) std::memcpy(to + at + k, &word, sizeof word);
                at += count;
            }
        }
        pick_by_list(c, held, classes, to, px, static_cast<u32>(w), one_list.get(), picked.get());
    }
    // The walk of the lists for line y, whose pixels are at `in` (the picks written there).
    auto walk = [&](i64 y, void *in) {
        if (type == QVIM_UINT8) line_values<u8>(in, p, w, val.get(), nb.get());
        else line_values<u16>(in, p, w, val.get(), nb.get());
        for (i64 x = 0; x < w; ++x) val.get()[x] &= maxval;
        for (i64 x = 0; x < w; ++x) {
            u32 v = val.get()[x];
            const value_class &k = c[dense ? ix[v] : v];
            const bool up = w > 1 && nb.get()[x] > k.mean;
            u32 seed = static_cast<u32>(y) ^ static_cast<u32>(w - 1 - x);
            u32 chosen = pick(up ? k.uplist : k.lowlist, seed, v);
            if (type == QVIM_UINT8) write_pixel<u8>(in, p, x, v, chosen, maxval);
            else write_pixel<u16>(in, p, x, v, chosen, maxval);
        }
    };
    // Lines from `first` on, line by line (line `first`, read and checked above, is read again:
    // nothing was written since).
    i64 first = 0, checked = -1;
    if (listed) {
        for (; first < h; ++first) {
            if (int a = abort_check(ab, first, h)) return a;
            sio->ioread(sio, 0, line, static_cast<u32>(w), 0, static_cast<int>(first));
            const size_t row = static_cast<size_t>(first) * static_cast<size_t>(w);
            if (std::memcmp(line, kept.get() + row, static_cast<size_t>(w)) != 0) break;
            std::memcpy(line, picked.get() + row, static_cast<size_t>(w));
            dio->iorite(dio, 0, line, static_cast<u32>(w), 0, static_cast<int>(first));
        }
        if (first == h) return 0;
        checked = first;
        // The lines before read what pass 1 counted: their picks again, in order, from the lists
        // as the nodes hold them (the kept lines take the picks; they are read no more).
        if (int a = make_lists()) return a;
        build();
        for (i64 j = 0; j < first; ++j) {
            u8 *in = kept.get() + static_cast<size_t>(j) * static_cast<size_t>(w);
            if (quick) {
                auto earlier = [&](auto &&f) { for_pixels(in, type, p, w, maxval, val.get(), nb.get(), f); };
                if (dense) fast.pick_line<true>(earlier, static_cast<u32>(j), w, in, ix);
                else fast.pick_line<false>(earlier, static_cast<u32>(j), w, in, ix);
            } else {
                walk(j, in);
            }
        }
    } else {
        build();
    }
    const bool fast_picks = quick;
    for (i64 y = first; y < h; ++y) {
        if (y != checked)
            if (int a = abort_check(ab, y, h)) return a;
        if (fast_picks) {
            sio->ioread(sio, 0, line, static_cast<u32>(w), 0, static_cast<int>(y));
            auto pixels = [&](auto &&f) { for_pixels(line, type, p, w, maxval, val.get(), nb.get(), f); };
            auto pick_line = [&](auto *dest) {
                if (dense) fast.pick_line<true>(pixels, static_cast<u32>(y), w, dest, ix);
                else fast.pick_line<false>(pixels, static_cast<u32>(y), w, dest, ix);
            };
            const size_t row = static_cast<size_t>(y) * static_cast<size_t>(w);
            if (stored_subs && !paired) {
                // The line's sub-classes as the second pass found them where it is the line the
                // counts read; else (in place lines down) found here, over them (line y's are
                // read no more).
                u16 *sc = subclass.get() + row;
                if (std::memcmp(line, kept.get() + row, static_cast<size_t>(w)) != 0) {
                    auto split = [sc, &mean_of](i64 x, u32 v, u32 n) __attribute__((always_inline)) {
                        sc[x] = static_cast<u16>(2 * v + (n > mean_of[v] ? 1 : 0));
                    };
                    grey_pixels<u8>(line, w, maxval, split);
                }
                fast.pick_direct(sc, static_cast<u32>(y), w, static_cast<u8 *>(line));
            } else if (p == 1 && type == QVIM_UINT8) {
                pick_line(static_cast<u8 *>(line));
            } else if (p == 1) {
                pick_line(static_cast<u16 *>(line));
            } else {
                // The neighbour values are spent once the picks are found: the picks go there.
                u32 *chosen = nb.get();
                pick_line(chosen);
                for (i64 x = 0; x < w; ++x) {
                    if (type == QVIM_UINT8) write_pixel<u8>(line, p, x, val.get()[x], chosen[x], maxval);
                    else write_pixel<u16>(line, p, x, val.get()[x], chosen[x], maxval);
                }
            }
        } else {
            sio->ioread(sio, 0, line, static_cast<u32>(w), 0, static_cast<int>(y));
            walk(y, line);
        }
        dio->iorite(dio, 0, line, static_cast<u32>(w), 0, static_cast<int>(y));
    }
    return 0;
}
