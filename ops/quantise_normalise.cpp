// Spatial quantisation, intensity normalisation and mean normalisation.
// Block sums run band by band: each row of a band is added into per-column
// sums (one vector pass), and at the band's end the columns of every block are
// summed. Sums are 64 bits wide for integer images, so no block sum wraps.
#include <cfloat>
#include <cstring>

#include "qv_memory.h"
#include "qv_point_kernels.h"
#include "qv_quantise_ops.h"
#include "kernels/box_means.hpp"
#include "ops/frame.hpp"
#include "primitives/memory.hpp"

using namespace qv;
using namespace qv::frame;

namespace {

// Declared right after a successful qvip8init, so that every later return, early or not, ends with
// qvip8initr; a failed init returns before this object exists.
struct released {
    qvip8state *st;
    ~released() { qvip8initr(st); }
};

// Column sums of one band: S is u32 where bh rows of the largest value fit,
// u64 otherwise, double for real images.
template <typename T, typename S>
void add_row(const T *row, S *cols, size_t n)
{
    for (size_t i = 0; i < n; ++i) cols[i] += static_cast<S>(row[i]);
}

// Block totals of the band from the column sums: blocks of bw pixels of p
// pixies (the last one narrower), one total per block and pixie.
template <typename S, typename A>
void block_totals(const S *cols, A *tot, i64 width, i64 bw, int p, i64 nbx)
{
    // With width 10 and bw 4, nbx is 3 and the blocks cover columns 0-3, 4-7 and 8-9. The
    // interleaved pixies of a pixel keep separate totals, at tot[j * p + k].
    for (i64 j = 0; j < nbx; ++j) {
        const i64 x0 = j * bw, x1 = x0 + bw < width ? x0 + bw : width;
        for (int k = 0; k < p; ++k) {
            // The total is held in the wider type A and each column sum is converted before it is
            // added, so 32-bit column sums cannot wrap across a block.
            A s = 0;
            for (i64 x = x0; x < x1; ++x) s += static_cast<A>(cols[x * p + k]);
            tot[j * p + k] = s;
        }
    }
}

// The band-sum reader: rows y0 .. y0 + bh - 1 of the source (fewer where the
// window ends), with the abort query (0, 0) before every row. Returns the
// rows read, or sets *stop to the abort answer.
struct band_reader {
    // May be null, or have a null f; then no query is made.
    qvabort *ab;
    qvimage *io;
    mapper m;
    // Receives a row through ioread where the mapper gives no address for it, so it has to hold
    // width pixels.
    void *buf;
    i64 width, height;
    i64 pixbytes;

    template <typename T, typename S>
    i64 read(i64 y0, i64 bh, S *cols, size_t n, int *stop)
    {
        // The column buffer is reused from band to band, so it must start from zero each time.
        std::memset(cols, 0, n * sizeof(S));
        return read_with<T>(y0, bh, stop, [&](const T *row, bool) { add_row(row, cols, n); });
    }

    // The same walk, handing each row (and whether it is the band's first) to add.
    template <typename T, typename Add>
    i64 read_with(i64 y0, i64 bh, int *stop, Add add)
    {
        // Counts the rows really added. Callers divide by it rather than by bh, so a last band
        // with fewer rows still averages correctly: height 10 and bh 4 give bands of 4, 4 and 2
        // rows.
        i64 h = 0;
        for (i64 r = 0; r < bh && y0 + r < height; ++r) {
            if (ab && ab->f) {
                // *stop is written only for a nonzero answer, so callers set it to 0 first and
                // must test it before using the sums, which are incomplete after a stop.
                if (int a = ab->f(ab, 0, 0)) {
                    *stop = a;
                    return h;
                }
            }
            const int y = static_cast<int>(y0 + r);
            const void *l = m.line(y, width, pixbytes);
            if (!l) {
                // A short read ends the band without setting *stop; the caller sees it only as a
                // smaller row count, possibly 0.
                if (io->ioread(io, 0, buf, static_cast<u32>(width), 0, y) < static_cast<u32>(width)) break;
                l = buf;
            }
            // The first-row flag lets an adder begin new sums without a separate clearing pass.
            // The 16-bit road of quantise relies on it, as its column buffer is not cleared here.
            add(static_cast<const T *>(l), h == 0);
            // Comes after add, because l may still point at the row that m.line handed out.
            m.release();
            ++h;
        }
        return h;
    }
};

// Chosen by element size alone, so it fits the four types used here: 8-bit and 16-bit integers,
// float and double.
template <typename T>
constexpr double type_max()
{
    if constexpr (sizeof(T) == 1) return 255.0;
    else if constexpr (sizeof(T) == 2) return 65535.0;
    else if constexpr (sizeof(T) == 4) return FLT_MAX;
    else return DBL_MAX;
}

// Works one band at a time: column sums, then block totals, then means or limited sums. With
// reduce a band becomes one output row with one pixel per block; without it the block values are
// spread back over the band's full area.
template <typename T>
int quantise(qvabort *ab, qvip8state &st, qvimage *src, qvimage *dst, i64 bw, i64 bh, int options, int p)
{
    constexpr bool real = sizeof(T) >= 4;
    const qvip8block &sb = st.block[0], &db = st.block[2];
    const i64 width = sb.width, height = sb.height;
    // A block larger than the window becomes the whole window, which also keeps the products bw *
    // h below within the window's area.
    if (bw > width) bw = width;
    if (bh > height) bh = height;
    // Rounded up, so a remainder gets its own smaller block: width 10 and bw 4 give (10 + 3) / 4 =
    // 3 blocks, the last 2 pixels wide.
    const i64 nbx = (width + bw - 1) / bw, nby = (height + bh - 1) / bh;
    const bool reduce = options & QVIP8_SQ_REDUCE, sums = options & QVIP8_SQ_SUMS;
    // Matters for sums only, since means cannot exceed the largest element. The default limit
    // comes from the source's maximum for real images, but from the destination's for integer
    // ones.
    double limit = type_max<T>();
    if (!(options & QVIP8_SQ_TYPEMAX))
        limit = real ? static_cast<double>(src->data.place.maximum) : static_cast<double>(max_of_image(dst));
    const size_t n = static_cast<size_t>(width) * p;
    // Column sums in 32 bits while a band of the largest elements fits (those
    // of the element type: an element may hold more bits than are in use).
    const bool narrow = !real && static_cast<u64>(bh) * static_cast<u64>(type_max<T>()) <= 0xFFFFFFFFu;
    // Just one of these three is allocated below. For 16-bit elements the 32-bit sums serve up to
    // 65537 rows, as 65537 * 65535 is exactly 0xFFFFFFFF.
    block<u32> c32;
    block<u64> c64;
    block<double> cd;
    using A = std::conditional_t<real, double, u64>;
    block<A> tot(static_cast<size_t>(nbx) * p);
    // When reducing, the destination may be wider than the source, and its row is padded in this
    // buffer; the box means may also write more blocks than the destination takes. The larger of
    // the two widths covers both.
    block<T> line(static_cast<size_t>(reduce ? (db.width > width ? db.width : width) : width) * p);
    if (!tot || !line) return QV_ENOMEM;
    if (real ? !cd.allocate(n) : narrow ? !c32.allocate(n) : !c64.allocate(n)) return QV_ENOMEM;
    band_reader rd{ab, sb.ioimage, mapper{sb.ioimage}, st.bufs[0], width, height,
                   static_cast<i64>(sizeof(T)) * p};
    qvimage *dio = db.ioimage;
    const i64 dh = db.height, dw = db.width;
    // Reducing 8-bit images to means: 16-bit column sums, and the whole blocks
    // of each band through the box means (the same rounded means).
    const bool boxes = std::is_same_v<T, u8> && reduce && !sums && bh <= 257 &&
                       static_cast<u64>(bw) * static_cast<u64>(bh) * 255 <= 0xFFFFFFFFu && !box::plain_only();
    // The bound of 257 rows comes from this element type: 257 * 255 = 65535, the most a 16-bit
    // column sum can hold. The second bound keeps a block's total within 32 bits.
    block<u16> c16;
    if (boxes && !c16.allocate(n)) return QV_ENOMEM;
    i64 outrow = 0;
    for (i64 band = 0; band < nby; ++band) {
        // Asks with real progress when the output row is a multiple of 8, besides the reader's own
        // query before each source row.
        if (outrow % 8 == 0 && ab && ab->f && outrow < dh)
            if (int a = ab->f(ab, static_cast<int>(outrow), static_cast<int>(dh))) return a;
        int stop = 0;
        i64 h;
        if constexpr (std::is_same_v<T, u8>) {
            if (boxes) {
                u16 *cs = c16.get();
                h = rd.template read_with<T>(band * bh, bh, &stop,
                                             [&](const T *row, bool first) { box::add_row(row, cs, n, first); });
                if (stop) return stop;
                // No rows means no area to divide by, so the loop ends here. When reducing without
                // QVIP8_SQ_KEEPROWS, the rows from outrow on are then filled with zeros below.
                if (h == 0) break;
                // whole counts the blocks of full width, g the blocks that fit in the destination
                // row.
                const i64 whole = width / bw, g = nbx < dw ? nbx : dw;
                T *ln = line.get();
                // The area uses h, the rows read, so a shorter last band is divided by its true
                // pixel count.
                box::means(cs, ln, static_cast<size_t>(whole), static_cast<size_t>(bw), p, static_cast<u32>(bw * h));
                if (whole < nbx) {
                    // The narrower last block.
                    const i64 x0 = whole * bw, l = (width - x0) * h;
                    for (int k = 0; k < p; ++k) {
                        u64 t = 0;
                        for (i64 x = x0; x < width; ++x) t += cs[x * p + k];
                        // Adding half the area rounds to nearest with halves upwards, as on the
                        // general road: 6 pixels summing to 15 give (3 + 15) / 6 = 3.
                        ln[whole * p + k] = static_cast<T>((static_cast<u64>(l) / 2 + t) / static_cast<u64>(l));
                    }
                }
                // Clears the destination pixels to the right of the last block; the loop is empty
                // when the destination is no wider than the blocks.
                for (i64 j = g * p; j < dw * p; ++j) ln[j] = 0;
                if (outrow < dh) dio->iorite(dio, 0, ln, static_cast<u32>(dw), 0, static_cast<int>(outrow));
                ++outrow;
                continue;
            }
        }
        if constexpr (real) {
            h = rd.template read<T>(band * bh, bh, cd.get(), n, &stop);
            if (!stop) block_totals(cd.get(), tot.get(), width, bw, p, nbx);
        } else if (narrow) {
            h = rd.template read<T>(band * bh, bh, c32.get(), n, &stop);
            if (!stop) block_totals(c32.get(), tot.get(), width, bw, p, nbx);
        } else {
            h = rd.template read<T>(band * bh, bh, c64.get(), n, &stop);
            if (!stop) block_totals(c64.get(), tot.get(), width, bw, p, nbx);
        }
        if (stop) return stop;
        if (h == 0) break;
        // Block values: limited sums, or averages over the pixels read.
        A *v = tot.get();
        for (i64 j = 0; j < nbx; ++j) {
            // The last block is narrower when bw does not divide the width, and must be divided by
            // its own size: 2 for width 10 and bw 4.
            const i64 bwj = (j == nbx - 1 && width % bw) ? width % bw : bw;
            for (int k = 0; k < p; ++k) {
                A &s = v[j * p + k];
                if (sums) {
                    // Limited while still in the wide type, before the cast to T could wrap: a 4
                    // by 4 block of 200s sums to 3200 and is stored as 255 when the limit is 255.
                    if (static_cast<double>(s) > limit) s = static_cast<A>(limit);
                } else if constexpr (real) {
                    s = s / static_cast<double>(bwj * h);
                } else {
                    const u64 l = static_cast<u64>(bwj * h);
                    // Rounds to nearest in integers; this must stay the same formula as on the box
                    // road, so that the choice of road does not change the output.
                    s = (l / 2 + s) / l;
                }
            }
        }
        T *ln = line.get();
        if (reduce) {
            const i64 g = nbx < dw ? nbx : dw;
            for (i64 j = 0; j < g; ++j)
                for (int k = 0; k < p; ++k) ln[j * p + k] = static_cast<T>(v[j * p + k]);
            for (i64 j = g * p; j < dw * p; ++j) ln[j] = 0;
            if (outrow < dh) dio->iorite(dio, 0, ln, static_cast<u32>(dw), 0, static_cast<int>(outrow));
            ++outrow;
        } else {
            // Pixel x takes the value of block x / bw, so with bw 4 pixel 9 takes block 2. The row
            // is built once and then written for every row of the band.
            for (i64 x = 0; x < width; ++x)
                for (int k = 0; k < p; ++k) ln[x * p + k] = static_cast<T>(v[(x / bw) * p + k]);
            // The bound on outrow cuts the last band short at the destination's bottom edge.
            for (i64 r = 0; r < bh && outrow < dh; ++r, ++outrow)
                dio->iorite(dio, 0, ln, static_cast<u32>(width), 0, static_cast<int>(outrow));
        }
    }
    // Rows below the last band are cleared unless the caller asked to keep them. Without reduce
    // the bands themselves fill the destination.
    if (reduce && !(options & QVIP8_SQ_KEEPROWS)) {
        std::memset(line.get(), 0, static_cast<size_t>(dw) * p * sizeof(T));
        for (; outrow < dh; ++outrow) {
            if (int a = abort_check(ab, outrow, dh)) return a;
            dio->iorite(dio, 0, line.get(), static_cast<u32>(dw), 0, static_cast<int>(outrow));
        }
    }
    return 0;
}

}  // namespace

// Checks the arguments, then runs quantise for the element type. Only with QVIP8_SQ_REDUCE may the
// destination differ in size, as its rows and columns then stand for blocks.
QV_EXPORT int qvip8_spatialquantize(qvabort *ab, qvimage *src, qvimage *dst, int bw, int bh, int options)
{
    QV_ABORT_START(ab);
    if (!src || !dst || bw <= 0 || bh <= 0) return QV_EARG;
    const int t = src->data.pixtype & 0xFF;
    if (t != QVIM_UINT8 && t != QVIM_UINT16 && t != QVIM_FLOAT && t != QVIM_DOUBLE) return QV_ETYPE;
    const bool reduce = options & QVIP8_SQ_REDUCE;
    qvip8state st;
    const u32 flags = QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_FLOAT | QVIP8_DOUBLE | (reduce ? QVIP8_ANYSIZE : 0);
    int r = qvip8init(&st, src, nullptr, dst, flags, 1, 0, all_pixies_of(src));
    if (r < 0) return r;
    released g{&st};
    // The pixies of a pixel are processed together as p interleaved values, so p must match the
    // mask given to qvip8init.
    const int p = popcount(all_pixies_of(src));
    switch (t) {
    case QVIM_UINT8: return quantise<std::uint8_t>(ab, st, src, dst, bw, bh, options, p);
    case QVIM_UINT16: return quantise<std::uint16_t>(ab, st, src, dst, bw, bh, options, p);
    case QVIM_FLOAT: return quantise<float>(ab, st, src, dst, bw, bh, options, p);
    default: return quantise<double>(ab, st, src, dst, bw, bh, options, p);
    }
}

// ---- Intensity normalisation -------------------------------------------------------

namespace {

// Evens out slow changes of brightness in two passes. The first takes block means on a coarse grid
// and extends them by a margin on each side; the second interpolates a background for every pixel
// from that grid, subtracts it and adds the overall mean.
template <typename T>
int normalise_intensity(qvabort *ab, qvip8state &st, qvimage *dst)
{
    const qvip8block &sb = st.block[0], &db = st.block[2];
    const i64 width = sb.width, height = sb.height;
    const i64 bw = width / 4, bh = height / 4;
    // A side under 4 pixels would give blocks of size 0 and a division by zero.
    if (bw == 0 || bh == 0) return QV_EARG;
    // The remainder is at most 3 pixels, so from 12 pixels up a side has four or five blocks.
    // Smaller sides can have more: 11 pixels give blocks of 2 and six of them, which is refused
    // below.
    const i64 nbx = (width + bw - 1) / bw, nby = (height + bh - 1) / bh;
    // The grid holds at most five blocks a side.
    if (nbx > 5 || nby > 5) return QV_EARG;
    const i64 mx = max_of_image(dst);
    block<u32> cols(static_cast<size_t>(width));
    block<T> line(static_cast<size_t>(width));
    if (!cols || !line) return QV_ENOMEM;
    band_reader rd{ab, sb.ioimage, mapper{sb.ioimage}, st.bufs[0], width, height, static_cast<i64>(sizeof(T))};
    // Nodes 1 to 4 in both directions hold block means; 0 and 5 are margins found by
    // extrapolation. There are at least four blocks a side, so the inner nodes are all filled.
    i64 grid[6][6] = {};
    i64 total = 0;
    stage(ab, 1, 2);
    u64 tot[5];
    for (i64 i = 1; i <= nby; ++i) {
        const i64 y0 = (i - 1) * bh;
        if (int a = abort_check(ab, y0, height)) return a;
        int stop = 0;
        const i64 h = rd.template read<T>(y0, bh, cols.get(), static_cast<size_t>(width), &stop);
        if (stop) return stop;
        // Without rows the block area would be 0 and the means below would divide by it.
        if (h == 0) return QV_EIO;
        block_totals(cols.get(), tot, width, bw, 1, nbx);
        i64 avg[5] = {};
        for (i64 j = 0; j < nbx; ++j) {
            const i64 bwj = (j == nbx - 1 && width % bw) ? width % bw : bw;
            const u64 l = static_cast<u64>(bwj * h);
            avg[j] = static_cast<i64>((l / 2 + tot[j]) / l);
            // Takes in the fifth block too, before it is merged into the fourth, and counts every
            // block equally whatever its size.
            total += avg[j];
        }
        for (int c = 1; c <= 4; ++c) grid[i][c] = avg[c - 1];
        // A fifth column is only the narrow remainder, so it is averaged into the fourth, leaving
        // index 5 free for the margin.
        if (nbx == 5) grid[i][4] = (grid[i][4] + avg[4]) >> 1;
        // Continues the slope of the two nearest nodes: means of 100 and 90 give a margin of 110.
        // The result may leave the value range and is clamped later.
        grid[i][0] = 2 * grid[i][1] - grid[i][2];
        grid[i][5] = 2 * grid[i][4] - grid[i][3];
    }
    for (int c = 1; c <= 4; ++c) {
        // Must come before the next line, which replaces the fifth row's means with the
        // extrapolated margin.
        if (nby == 5) grid[4][c] = (grid[4][c] + grid[5][c]) >> 1;
        grid[5][c] = 2 * grid[4][c] - grid[3][c];
        grid[0][c] = 2 * grid[1][c] - grid[2][c];
    }
    // A corner continues the plane through its three neighbours, with the sum of the two sides
    // made even first: sides 110 and 105 and inner node 100 give 214 - 100 = 114. It needs both
    // margins, so it follows the loops above.
    grid[0][0] = ((grid[1][0] + grid[0][1]) & ~i64{1}) - grid[1][1];
    grid[0][5] = ((grid[1][5] + grid[0][4]) & ~i64{1}) - grid[1][4];
    grid[5][0] = ((grid[4][0] + grid[5][1]) & ~i64{1}) - grid[4][1];
    grid[5][5] = ((grid[4][5] + grid[5][4]) & ~i64{1}) - grid[4][4];
    const i64 cells = nbx * nby;
    const i64 mean = (total + cells / 2) / cells;
    // Clamped only now, so that the corners were built from unclamped margins. Nodes from 0 to mx
    // also keep the interpolation below non-negative, which its rounding by adding half needs.
    for (auto &row : grid)
        for (i64 &g : row) g = g < 0 ? 0 : g > mx ? mx : g;
    stage(ab, 2, 2);
    qvimage *sio = sb.ioimage, *dio = db.ioimage;
    // Column index and weight of every x, taken once.
    block<int> xc(static_cast<size_t>(width));
    block<i64> xf(static_cast<size_t>(width));
    if (!xc || !xf) return QV_ENOMEM;
    for (i64 x = 0; x < width; ++x) {
        // Places node 1 at x = width / 8, about the middle of the first block. For width 80, bw is
        // 20: x = 0 gives X = 10, halfway between nodes 0 and 1, and x = 10 gives X = 20, node 1
        // itself. X is never negative, as width / 8 does not exceed bw.
        const i64 X = x + bw - width / 8;
        i64 c = X / bw, fx = X % bw;
        if (c >= 5) {  // past the grid: the last column with full weight
            c = 5;
            fx = 0;
        }
        xc.get()[x] = static_cast<int>(c);
        xf.get()[x] = fx;
    }
    T *ln = line.get();
    for (i64 y = 0; y < height; ++y) {
        if (int a = abort_check(ab, y, height)) return a;
        // The same mapping as for columns, with row node 1 at y = height / 8.
        const i64 Y = y + bh - height / 8;
        i64 r = Y / bh, fy = Y % bh;
        if (r >= 5) {
            r = 5;
            fy = 0;
        }
        sio->ioread(sio, 0, ln, static_cast<u32>(width), 0, static_cast<int>(y));
        // The clamp to 5 only keeps the index inside the grid: at r = 5 the weight fy is 0, so g1
        // adds nothing.
        const i64 *g0 = grid[r], *g1 = grid[r + 1 < 6 ? r + 1 : 5];
        for (i64 x = 0; x < width; ++x) {
            const int c = xc.get()[x];
            const i64 fx = xf.get()[x];
            const int c1 = c + 1 < 6 ? c + 1 : 5;
            // Interpolates along x on the upper node row, then the lower, and blends the two by
            // fy. With bw 20, fx 10 and nodes 100 and 110 this gives (10 + 1000 + 1100) / 20 =
            // 105.
            const i64 top = (bw / 2 + (bw - fx) * g0[c] + fx * g0[c1]) / bw;
            const i64 bottom = (bw / 2 + (bw - fx) * g1[c] + fx * g1[c1]) / bw;
            const i64 bg = ((bh - fy) * top + fy * bottom + bh / 2) / bh;
            // Signed arithmetic, since the difference can fall below 0: pixel 20, mean 100 and
            // background 130 give -10, stored as 0.
            const i64 v = static_cast<i64>(ln[x]) + mean - bg;
            ln[x] = static_cast<T>(v < 0 ? 0 : v > mx ? mx : v);
        }
        // The row is read afresh into ln on the next pass, so nothing here relies on its contents
        // after the write.
        dio->iorite(dio, QVIM_IO_SCRATCH, ln, static_cast<u32>(width), 0, static_cast<int>(y));
    }
    return 0;
}

}  // namespace

// Works on the first pixie only (mask 1) of 8-bit and 16-bit images, which is why the grid code
// handles single values.
QV_EXPORT int qvip8_normalizeintensity(qvabort *ab, qvimage *src, qvimage *dst)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int t = src->data.pixtype & 0xFF;
    if (t != QVIM_UINT8 && t != QVIM_UINT16) return QV_ETYPE;
    qvip8state st;
    int r = qvip8init(&st, src, nullptr, dst, QVIP8_UINT8 | QVIP8_UINT16, 1, 0, 1);
    if (r < 0) return r;
    released g{&st};
    return t == QVIM_UINT8 ? normalise_intensity<std::uint8_t>(ab, st, dst)
                           : normalise_intensity<std::uint16_t>(ab, st, dst);
}

// ---- Mean normalisation -------------------------------------------------------------

namespace {

// Passed to the line kernels as their data pointer. The kernels refill the table for each line, so
// one such block with a table can serve only one line at a time.
struct norm_parms {
    i64 num, den;  // den >= 0, num >= 0 when den > 0
    void *table;   // maxval + 1 entries, or null
    u32 maxval;
};

// Scales a line so that its mean becomes num / den, in integers. A line of 4 elements summing to
// 200 has mean 50; with num 100 and den 1 an element of 60 becomes 400 * 60 / 200 = 120.
void norm1(void *line, u64 n, i32, i32, const void *data)
{
    const auto *p = static_cast<const norm_parms *>(data);
    auto *l = static_cast<std::uint8_t *>(line);
    if (n == 0) return;
    u64 s = 0;
    for (u64 i = 0; i < n; ++i) s += l[i];
    // The mean in quarters, rounded down, to keep some fraction without floating point. A mean
    // below 0.25 gives 0 and the line is cleared, which also avoids dividing by zero.
    const u64 f = (4 * s) / n;
    if (p->den == 0 || f == 0) {
        std::memset(l, 0, n);
        return;
    }
    // num carries the same factor of 4 as f, so the two cancel. num4 stays below 2^33, and times
    // an 8-bit value it is far from wrapping 64 bits.
    const u64 num4 = static_cast<u64>(p->num) * 4, div = static_cast<u64>(p->den) * f;
    const u64 mx = p->maxval;
    auto value = [&](u64 v) {
        const u64 q = num4 * v / div;
        return static_cast<std::uint8_t>(q > mx ? mx : q);
    };
    if (auto *tab = static_cast<std::uint8_t *>(p->table)) {
        // Rebuilt for each line, because the scale depends on that line's own mean. Counting down
        // from mx + 1 with the test before the decrement covers mx to 0 without an unsigned wrap
        // inside the loop.
        for (u64 i = mx + 1; i-- > 0;) tab[i] = value(i);
        // The table holds the values up to maxval: elements above it (bits
        // beyond those in use) take the direct road instead of a read past it.
        if (mx == 0xFF) npfpix1_xlat(l, n, 0, 0, tab);
        else
            for (u64 i = 0; i < n; ++i) l[i] = l[i] <= mx ? tab[l[i]] : value(l[i]);
        return;
    }
    for (u64 i = 0; i < n; ++i) l[i] = value(l[i]);
}

// The 16-bit counterpart of norm1 works in double from the exact sum instead of a mean in
// quarters, so here only a line of zeros or a den of 0 clears the line.
void norm2(void *line, u64 n, i32, i32, const void *data)
{
    const auto *p = static_cast<const norm_parms *>(data);
    auto *l = static_cast<std::uint16_t *>(line);
    if (n == 0) return;
    u64 s = 0;
    for (u64 i = 0; i < n; ++i) s += l[i];
    if (p->den == 0 || s == 0) {
        std::memset(l, 0, n * 2);
        return;
    }
    // v num n / (den s), one rounding of the quotient for table and direct road alike.
    const double a = static_cast<double>(p->num) * static_cast<double>(n);
    // Not zero, since den and s were both checked above. For 4 elements summing to 4000, num 2000
    // and den 1, a is 8000 and b is 4000, so an element of 1500 becomes 3000.
    const double b = static_cast<double>(p->den) * static_cast<double>(s);
    const i64 mx = p->maxval;
    auto value = [&](u32 v) {
        const i64 q = dtoint(v * a / b);
        return static_cast<std::uint16_t>(q > mx ? mx : q < 0 ? 0 : q);
    };
    if (auto *tab = static_cast<std::uint16_t *>(p->table)) {
        for (i64 i = mx; i >= 0; --i) tab[i] = value(static_cast<u32>(i));
        // Elements above maxval take the direct road, as for 8 bits.
        if (mx == 0xFFFF) npfpix2_xlat(l, n, 0, 0, tab);
        else
            for (u64 i = 0; i < n; ++i) l[i] = l[i] <= mx ? tab[l[i]] : value(l[i]);
        return;
    }
    for (u64 i = 0; i < n; ++i) l[i] = value(l[i]);
}

// Shared by the row and column entry points. It brings the fraction to a non-negative denominator,
// decides whether a table is worthwhile and lets point_walk run the kernel along the lines.
int normalise_mean(qvabort *ab, qvimage *src, qvimage *dst, int num, int den, bool columns)
{
    QV_ABORT_START(ab);
    if (!src || !dst) return QV_EARG;
    const int t = src->data.pixtype & 0xFF;
    if (t != QVIM_UINT8 && t != QVIM_UINT16) return QV_ETYPE;
    // Widened before the sign change, so that the most negative int can be negated.
    i64 n = num, d = den;
    if (d < 0) {
        n = -n;
        d = -d;
    }
    // The kernels cast or clamp on the assumption that num is not negative here. A den of 0 is let
    // through, and they then write zeros.
    if (d > 0 && n < 0) return QV_EARG;  // a negative mean
    norm_parms p{n, d, nullptr, max_of_image(src)};
    // The line length follows the direction walked: the window's height for columns, its width for
    // rows.
    const i64 len = columns ? i64{src->window.se.y} - src->window.nw.y : i64{src->window.se.x} - src->window.nw.x;
    const size_t esz = t == QVIM_UINT8 ? 1 : 2;
    // Owns the table that p.table points to, so it must live until point_walk returns. If the
    // allocation fails, p.table stays null and the kernels compute each element directly with the
    // same results.
    block<unsigned char> table;
    // A table pays where a line holds at least twice as many elements as values.
    if (len / 2 >= static_cast<i64>(p.maxval) && table.allocate((static_cast<size_t>(p.maxval) + 1) * esz))
        p.table = table.get();
    point_kernels k;
    k.fk = k.nk = t == QVIM_UINT8 ? norm1 : norm2;
    const u32 flags = QVIP8_UINT8 | QVIP8_UINT16 | (columns ? QVIP8_COLUMNS1 | QVIP8_COLUMNS3 : 0u);
    return point_walk(ab, src, dst, k, &p, flags, 0, 1, 0, 0);
}

}  // namespace

// The fraction allows means between whole numbers: num 255 with den 2 asks for a mean of 127.5 in
// each row, before rounding and limiting.
QV_EXPORT int qvip8_normalizemeanline(qvabort *ab, qvimage *src, qvimage *dst, int num, int den)
{
    return normalise_mean(ab, src, dst, num, den, false);
}

// Here the mean is taken over each column of the window, so every column gets its own scale.
QV_EXPORT int qvip8_normalizemeancolumn(qvabort *ab, qvimage *src, qvimage *dst, int num, int den)
{
    return normalise_mean(ab, src, dst, num, den, true);
}
