// Frame statistics over three-dimensional windows, recursive and window
// averages over a stream of frames against the per-element rules, and the
// three-image merge.
#include <gtest/gtest.h>

#include <cmath>

#include "qv_average_kernels.h"
#include "qv_average_ops.h"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// Three-dimensional memory image owning its pixels.
struct mem3 {
    // Pixel bytes the image is set up over. Sized once in the constructor and not resized later,
    // as a reallocation would move the address given to qvimage3_memory.
    std::vector<unsigned char> px;
    qvimage3 img{};
    int type, bits, pixies, w, h, d;
    mem3(int type_, int bits_, int pixies_, int w_, int h_, int d_)
        : type(type_), bits(bits_), pixies(pixies_), w(w_), h(h_), d(d_)
    {
        // The cast to size_t comes first, so the whole product is formed in that type. The zero
        // fill matters too, as the deep stack used later is never written.
        px.assign(static_cast<size_t>(w) * h * d * pixies * elem_size(type), 0);
        qvxyz dims{w, h, d};
        // EXPECT rather than ASSERT, because the fatal form returns from the function and cannot
        // be used in a constructor.
        EXPECT_EQ(qvimage3_memory(&img, px.data(), &dims, 0, type, bits, pixies, 1, 0), 0);
    }
    // Gives an element index, not a byte offset, in coordinates of the whole buffer whatever
    // window is set. With w 2, h 3 and pixies 2, (1, 2, 1, 1) is ((1 * 3 + 2) * 2 + 1) * 2 + 1 =
    // 23.
    size_t index(int x, int y, int z, int c) const { return ((static_cast<size_t>(z) * h + y) * w + x) * pixies + c; }
    double get(int x, int y, int z, int c = 0) const
    {
        if (type == 1) return px[index(x, y, z, c)];
        uint16_t v;
        // The index is doubled to reach bytes. Copying avoids reading a uint16_t through an
        // unsigned char buffer by a cast pointer.
        std::memcpy(&v, px.data() + 2 * index(x, y, z, c), 2);
        return v;
    }
    void set(int x, int y, int z, double v, int c = 0)
    {
        if (type == 1) px[index(x, y, z, c)] = static_cast<uint8_t>(v);
        else {
            uint16_t t = static_cast<uint16_t>(v);
            std::memcpy(px.data() + 2 * index(x, y, z, c), &t, 2);
        }
    }
};

// A shift by 32 would be undefined on a 32-bit value, so full width is handled apart. 10 bits give
// 1023.
uint32_t maxv(int bits) { return bits >= 32 ? 0xFFFFFFFFu : (1u << bits) - 1; }

}  // namespace

// Recomputes each statistic from the sum and the sum of squares over the frames, then compares
// exactly. Source and destination windows start at different corners, so a mix-up of their offsets
// shows up as wrong pixels.
TEST(FrameAverages, StatisticsAcrossFrames)
{
    struct kind {
        int type, bits, pixies;
    };
    for (const kind &k : {kind{1, 8, 1}, kind{1, 6, 2}, kind{2, 16, 1}, kind{2, 10, 3}}) {
        for (int depth : {3, 4, 5}) {
            SCOPED_TRACE(testing::Message() << "type " << k.type << " bits " << k.bits << " depth " << depth);
            const int W = 9, H = 10;
            mem3 s(k.type, k.bits, k.pixies, W + 2, H + 1, depth + 2);
            // Fills the whole buffer, margins included, so that a frame or pixel taken from
            // outside the window would disturb the sums.
            for (size_t i = 0; i < s.px.size() / elem_size(k.type); ++i) {
                // The product is taken in size_t, shifted, cut to 32 bits and masked to the
                // image's depth. Element 1 at 8 bits gives 20737779 & 255 = 243.
                const uint32_t v = static_cast<uint32_t>(i * 2654435761u >> 7) & maxv(k.bits);
                if (k.type == 1) s.px[i] = static_cast<uint8_t>(v);
                else std::memcpy(s.px.data() + 2 * i, &v, 2);
            }
            // The end corner is exclusive: z runs from 1 to depth, which leaves one unused frame
            // at either end.
            ASSERT_EQ(qvimage3_setwind(&s.img, 2, 1, 1, W + 2, H + 1, depth + 1), 0);
            mem o(k.type, k.bits, k.pixies, W + 1, H);
            o.window(1, 0, W + 1, H);
            const double mx = maxv(k.bits);
            struct run {
                const char *name;
                std::function<int()> op;
                std::function<double(double s, double q)> ref;
            };
            const double D = depth;
            // The plain average adds half the depth before dividing and needs no cap, since a
            // rounded mean cannot pass the maximum. Integrate divides by 3 whatever the depth, so
            // 4 or 5 bright frames can pass it and are capped.
            const std::vector<run> runs = {
                {"average", [&] { return qvip8_averagebufs(nullptr, &s.img, &o.img); },
                 [&](double sum, double) { return std::floor((std::floor(D / 2) + sum) / D); }},
                {"integrate 3", [&] { return qvip8_integratebufs(nullptr, &s.img, &o.img, 3, 0); },
                 [&](double sum, double) { return std::min(mx, std::floor((1 + sum) / 3)); }},
                {"mean", [&] { return qvip8_pixelstatsbufs(nullptr, &s.img, &o.img, 0, 'm', 1.5); },
                 [&](double sum, double) { return std::min(mx, std::floor(sum / D * 1.5 + 0.5)); }},
                {"variance", [&] { return qvip8_pixelstatsbufs(nullptr, &s.img, &o.img, 0, 'v', 0.25); },
                 [&](double sum, double q) {
                     // Mean of squares less the squared mean. The inner max keeps a tiny negative
                     // rounding error at 0; the scale and the rounding half come after it.
                     return std::min(mx, std::floor(std::max(0.0, q / D - (sum / D) * (sum / D)) * 0.25 + 0.5));
                 }},
                {"stddev", [&] { return qvip8_pixelstatsbufs(nullptr, &s.img, &o.img, 0, 's', 2.0); },
                 [&](double sum, double q) {
                     // Here the inner max also keeps the square root from seeing a negative
                     // argument. The scale is applied after the root, not to the variance.
                     return std::min(mx, std::floor(std::sqrt(std::max(0.0, q / D - (sum / D) * (sum / D))) * 2 + 0.5));
                 }},
            };
            for (const run &r : runs) {
                SCOPED_TRACE(r.name);
                ASSERT_EQ(r.op(), 0);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        for (int c = 0; c < k.pixies; ++c) {
                            // Doubles hold these totals exactly: five squares of 65535 come to
                            // about 2.1e10, far below 2^53.
                            double sum = 0, q = 0;
                            for (int z = 1; z <= depth; ++z) {
                                const double v = s.get(x + 2, y + 1, z, c);
                                sum += v;
                                q += v * v;
                            }
                            ASSERT_EQ(o.get(x + 1, y, c), r.ref(sum, q)) << x << "," << y << "," << c;
                        }
            }
        }
    }
}

TEST(FrameAverages, StatisticsExamplesAndErrors)
{
    // Builds a stack of 1 x 1 frames, one per value, so each result can be worked by hand.
    auto frames = [](std::initializer_list<int> vals) {
        auto m = std::make_unique<mem3>(1, 8, 1, 1, 1, static_cast<int>(vals.size()));
        int z = 0;
        for (int v : vals) m->set(0, 0, z++, v);
        return m;
    };
    mem o(1, 8, 1, 1, 1);
    // Sum 5 plus half the depth, 2, is 7, and 7 / 4 stores 1. The three frames below give (4 + 1)
    // / 3, again 1.
    auto f4 = frames({1, 1, 1, 2});
    ASSERT_EQ(qvip8_averagebufs(nullptr, &f4->img, &o.img), 0);
    EXPECT_EQ(o.get(0, 0), 1);
    auto f3 = frames({1, 1, 2});
    ASSERT_EQ(qvip8_averagebufs(nullptr, &f3->img, &o.img), 0);
    EXPECT_EQ(o.get(0, 0), 1);
    // Divided by 1 the sum 600 is capped at 255; divided by 4 it is 150, even though there are
    // only three frames.
    auto f200 = frames({200, 200, 200});
    ASSERT_EQ(qvip8_integratebufs(nullptr, &f200->img, &o.img, 1, 0), 0);
    EXPECT_EQ(o.get(0, 0), 255);
    ASSERT_EQ(qvip8_integratebufs(nullptr, &f200->img, &o.img, 4, 0), 0);
    EXPECT_EQ(o.get(0, 0), 150);
    // Mean 1, mean of squares 2, so the variance is 2 - 1 = 1 and its root is 1: all three modes
    // must store the same value.
    auto f02 = frames({0, 2});
    for (int mode : {'s', 'v', 'm'}) {
        ASSERT_EQ(qvip8_pixelstatsbufs(nullptr, &f02->img, &o.img, 0, mode, 1.0), 0);
        EXPECT_EQ(o.get(0, 0), 1) << char(mode);
    }
    // A negative scale stores 0; one that is not a number is refused.
    ASSERT_EQ(qvip8_pixelstatsbufs(nullptr, &f02->img, &o.img, 0, 'm', -3.0), 0);
    EXPECT_EQ(o.get(0, 0), 0);
    // A marker value, to show that a refused call leaves the destination as it was.
    o.set(0, 0, 77);
    for (double bad : {double(NAN), double(INFINITY), -double(INFINITY)})
        for (int mode : {'s', 'v', 'm'}) {
            EXPECT_EQ(qvip8_pixelstatsbufs(nullptr, &f02->img, &o.img, 0, mode, bad), QV_EARG);
            EXPECT_EQ(o.get(0, 0), 77);
        }
    // Sums that could pass 32 bits: 65538 frames of 16 bits.
    mem3 deep(2, 16, 1, 1, 1, 65538);
    mem o16(2, 16, 1, 1, 1);
    EXPECT_EQ(qvip8_averagebufs(nullptr, &deep.img, &o16.img), QV_ERANGE);
    // 65537 * 65535 is 4294967295, the largest 32-bit value, so this depth is accepted and one
    // frame more is not. The pixels are all 0, so the refusal above comes from the frame count and
    // not from the data.
    ASSERT_EQ(qvimage3_setwind(&deep.img, 0, 0, 0, 1, 1, 65537), 0);
    EXPECT_EQ(qvip8_averagebufs(nullptr, &deep.img, &o16.img), 0);
    // Mismatches.
    mem o2(1, 8, 1, 2, 1), of(16, 0, 1, 1, 1);
    EXPECT_EQ(qvip8_averagebufs(nullptr, &f3->img, &o2.img), QV_EARG);
    EXPECT_EQ(qvip8_averagebufs(nullptr, &f3->img, &o16.img), QV_EARG);
    EXPECT_EQ(qvip8_averagebufs(nullptr, &f3->img, &of.img), QV_ETYPE);
    EXPECT_EQ(qvip8_averagebufs(nullptr, nullptr, &o.img), QV_EARG);
    // Abort at line 8.
    mem3 tall(1, 8, 1, 2, 12, 2);
    mem ot(1, 8, 1, 2, 12);
    abort_at at8(8, 5);
    EXPECT_EQ(qvip8_averagebufs(at8.get(), &tall.img, &ot.img), 5);
}

namespace {

// Type and bits of the frames, then of the accumulator paired with them. The floating-point kinds
// carry 0 bits.
struct stream_kind {
    int ftype, fbits, atype, abits;
};

// Reference of one recursive-average step on one element.
// Integer quotients are stored modulo the frame's element width (fmod).
void recurse_ref(double src, double &acc, double &dst, int n, int w, bool integer, double amod, double fmod_)
{
    // With n 8, w 2, acc 100 and src 10: 100 - 2 * 12 = 76, then t = 76 + 3 * 10 = 106, dst = 13
    // and acc = 93. The remainder of the division stays in the accumulator for the next frame.
    if (integer) {
        if (w > 0) acc -= w * std::floor(acc / n);
        double t = std::fmod(acc + (w + 1) * src, amod);
        dst = std::fmod(std::floor(t / n), fmod_);
        // Takes off dst as stored, after its wrap, so the accumulator and the output always add up
        // to t.
        acc = t - dst;
    } else {
        // The same step without floors: acc 100 becomes 75, t is 105, dst 13.125 and acc 91.875.
        if (w > 0) acc -= w * (acc / n);
        double t = acc + (w + 1) * src;
        dst = t / n;
        acc = t - dst;
    }
}

}  // namespace

// Runs the reference beside the operation for three frames, comparing output and accumulator after
// each. An error in the carried state would therefore show even if the first output is right.
TEST(FrameAverages, RecursiveAverageOverPairings)
{
    const stream_kind kinds[] = {{1, 8, 2, 16}, {1, 8, 4, 32}, {2, 12, 2, 16}, {2, 16, 4, 32}, {16, 0, 16, 0}, {32, 0, 32, 0}};
    for (const stream_kind &k : kinds)
        for (auto [n, w] : {std::pair{4, 0}, std::pair{5, 0}, std::pair{8, 2}, std::pair{6, 3}, std::pair{1, 0}}) {
            SCOPED_TRACE(testing::Message() << k.ftype << " into " << k.atype << " n " << n << " w " << w);
            // The integer type codes used here are 1, 2 and 4; 16 and 32 are float and double.
            const bool integer = k.ftype <= 4;
            const int W = 7, H = 10;
            mem acc(k.atype, k.abits, 2, W, H), dst(k.ftype, k.fbits, 2, W + 1, H);
            dst.window(1, 0, W + 1, H);
            // The reference accumulator starts at zero, so the image accumulator must do so too
            // for the first frame to agree.
            std::vector<double> ra(W * H * 2, 0), rd(W * H * 2, 0);
            for (int f = 0; f < 3; ++f) {
                mem src(k.ftype, k.fbits, 2, W, H);
                src.pattern(f + 1);
                // The same n is given as the new and the previous count, so no rescaling enters
                // this comparison.
                ASSERT_EQ(qvip8_recursiveaverage2(nullptr, &src.img, &dst.img, &acc.img, n, n, w, 0), 0);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x)
                        for (int c = 0; c < 2; ++c) {
                            const size_t i = (y * W + x) * 2 + c;
                            recurse_ref(src.get(x, y, c), ra[i], rd[i], n, w, integer,
                                        k.atype == 2 ? 65536.0 : 4294967296.0, k.ftype == 1 ? 256.0 : 65536.0);
                            // Integer results must match exactly; only the floating-point kinds
                            // get room for rounding.
                            const double tol = integer ? 0 : 1e-5;
                            ASSERT_NEAR(dst.get(x + 1, y, c), rd[i], tol) << x << "," << y;
                            ASSERT_NEAR(acc.get(x, y, c), ra[i], tol) << x << "," << y;
                            // With n 1 and w 0, dst takes all of t and the accumulator returns to
                            // 0, so each frame passes through unchanged.
                            if (n == 1) {
                                ASSERT_EQ(dst.get(x + 1, y, c), src.get(x, y, c));
                            }
                        }
            }
        }
}

// Average images of 16 MiB and more take another road (stored past the
// caches); it must give the line kernels' results bit for bit, with a
// destination line that starts off any vector boundary and widths that leave
// scalar tails.
TEST(FrameAverages, RecursiveAverageOfLargeImagesMatchesLineKernels)
{
    for (const int type : {16, 32})
        for (const int n : {8, 5}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " n " << n);
            // H is chosen to pass 16 MiB by a few lines: for float, 16777216 / 4116 is 4076, and
            // 4079 lines make 16789164 bytes.
            const int es = elem_size(type), W = 1029, H = (16 << 20) / (W * es) + 3;
            mem src(type, 0, 1, W, H), acc(type, 0, 1, W, H), dst(type, 0, 1, W + 1, H);
            dst.window(1, 0, W + 1, H);
            src.pattern(3);
            // The reference keeps a whole accumulator, since the second frame builds on it, but
            // only one output line, which is compared before the next overwrites it.
            std::vector<unsigned char> ra(acc.px.size(), 0), rd(static_cast<size_t>(W) * es);
            for (int frame = 0; frame < 2; ++frame) {
                ASSERT_EQ(qvip8_recursiveaverage(nullptr, &src.img, &dst.img, &acc.img, n, 0), 0);
                for (int y = 0; y < H; ++y) {
                    const size_t at = static_cast<size_t>(y) * W * es;
                    if (type == 16)
                        npfpixf_recurseave_i(reinterpret_cast<const float *>(src.px.data() + at),
                                             reinterpret_cast<float *>(rd.data()),
                                             reinterpret_cast<float *>(ra.data() + at), 0, 0, W, n);
                    else
                        npfpixd_recurseave_i(reinterpret_cast<const double *>(src.px.data() + at),
                                             reinterpret_cast<double *>(rd.data()),
                                             reinterpret_cast<double *>(ra.data() + at), 0, 0, W, n);
                    // Bytes are compared, not values, so even a zero of the other sign would fail.
                    ASSERT_EQ(std::memcmp(dst.px.data() + dst.index(1, y) * es, rd.data(), rd.size()), 0)
                        << "frame " << frame << " line " << y;
                }
                ASSERT_EQ(acc.px, ra) << "frame " << frame;
                ASSERT_EQ(dst.get(0, H - 1), 0.0);  // outside the window
            }
        }
}

TEST(FrameAverages, RecursiveRescaleAndErrors)
{
    mem src(1, 8, 1, 3, 2), dst(1, 8, 1, 3, 2), acc(2, 16, 1, 3, 2);
    // Only the first line is filled, and only that line is checked below.
    for (int x = 0; x < 3; ++x) acc.set(x, 0, 30 * (x + 1));
    // prevn 4 to n 8: the accumulator first scaled by 7/3 (src 0 leaves it).
    ASSERT_EQ(qvip8_recursiveaverage2(nullptr, &src.img, &dst.img, &acc.img, 8, 4, 0, 0), 0);
    for (int x = 0; x < 3; ++x) {
        // The factor is (8 - 1) / (4 - 1), as a settled accumulator holds n - 1 times the average.
        // For x 0, 30 becomes 70, of which 8 is output and 62 stays. The integer division is exact
        // because 30 is a multiple of 3.
        const double scaled = 30 * (x + 1) * 7 / 3;
        EXPECT_EQ(dst.get(x, 0), std::floor(scaled / 8));
        EXPECT_EQ(acc.get(x, 0), scaled - std::floor(scaled / 8));
    }
    mem s32(4, 32, 1, 3, 2), d16(2, 16, 1, 3, 2), acc8(1, 8, 1, 3, 2), acc16(2, 16, 1, 3, 2);
    EXPECT_EQ(qvip8_recursiveaverage(nullptr, &src.img, &dst.img, &acc.img, 0, 0), QV_EARG);
    EXPECT_EQ(qvip8_recursiveaverage2(nullptr, &src.img, &dst.img, &acc.img, 4, 0, 5, 0), QV_EARG);
    // Refused although all three images agree in type: 32-bit integer frames are not accepted.
    EXPECT_EQ(qvip8_recursiveaverage(nullptr, &s32.img, &s32.img, &s32.img, 4, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_recursiveaverage(nullptr, &src.img, &d16.img, &acc.img, 4, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_recursiveaverage(nullptr, &src.img, &dst.img, &acc8.img, 4, 0), QV_ETYPE);
    EXPECT_EQ(qvip8_recursiveaverage(nullptr, &src.img, &dst.img, nullptr, 4, 0), QV_EARG);
    // 16-bit frames in a 16-bit accumulator: only n = 1 fits.
    mem s16(2, 16, 1, 3, 2);
    // Two full 16-bit values add up to 131070, past the accumulator's 65535.
    EXPECT_EQ(qvip8_recursiveaverage(nullptr, &s16.img, &d16.img, &acc16.img, 2, 0), QV_ERANGE);
    EXPECT_EQ(qvip8_recursiveaverage(nullptr, &s16.img, &d16.img, &acc16.img, 1, 0), 0);
    // 8-bit frames: n + weight up to 257 in 16 bits.
    EXPECT_EQ(qvip8_recursiveaverage2(nullptr, &src.img, &dst.img, &acc.img, 200, 200, 57, 0), 0);
    EXPECT_EQ(qvip8_recursiveaverage2(nullptr, &src.img, &dst.img, &acc.img, 200, 200, 58, 0), QV_ERANGE);
}

TEST(FrameAverages, WindowAverage)
{
    for (const stream_kind &k : {stream_kind{1, 8, 2, 16}, stream_kind{2, 16, 4, 32}, stream_kind{16, 0, 16, 0}}) {
        for (int n : {3, 4}) {
            SCOPED_TRACE(testing::Message() << k.ftype << " n " << n);
            const int W = 6, H = 9;
            mem acc(k.atype, k.abits, 1, W, H), dst(k.ftype, k.fbits, 1, W, H);
            std::vector<std::unique_ptr<mem>> frames;
            // Six frames exceed both values of n, so later steps must really remove an old frame
            // from the sum.
            for (int f = 0; f < 6; ++f) {
                frames.push_back(std::make_unique<mem>(k.ftype, k.fbits, 1, W, H));
                frames.back()->pattern(f + 2);
            }
            mem zero(k.ftype, k.fbits, 1, W, H);
            for (int f = 0; f < 6; ++f) {
                // The frame leaving the window. With n 3, step 4 drops frame 1 and keeps 2 to 4;
                // until n frames have been seen, the zero image takes its place.
                qvimage *old = f >= n ? &frames[f - n]->img : &zero.img;
                // Every other step updates the accumulator alone.
                ASSERT_EQ(qvip8_fifoaverage(nullptr, old, &frames[f]->img, f % 2 ? nullptr : &dst.img, &acc.img, n), 0);
                for (int y = 0; y < H; ++y)
                    for (int x = 0; x < W; ++x) {
                        double sum = 0;
                        // The sum is rebuilt from the frames themselves, so an error in the
                        // running update cannot hide. During the first steps it covers fewer than
                        // n frames.
                        for (int g = std::max(0, f - n + 1); g <= f; ++g) sum += frames[g]->get(x, y);
                        ASSERT_NEAR(acc.get(x, y), sum, 1e-5);
                        if (f % 2 == 0) {
                            // The divisor is n from the first step on, so early outputs are low
                            // until the window has filled.
                            ASSERT_NEAR(dst.get(x, y), k.ftype == 16 ? sum / n : std::floor(sum / n), 1e-5);
                        }
                    }
            }
        }
    }
    mem a(1, 8, 1, 2, 2), b(1, 8, 1, 2, 2), acc32f(16, 0, 1, 2, 2), acc2(2, 16, 1, 3, 2), acc3(2, 16, 3, 2, 2);
    EXPECT_EQ(qvip8_fifoaverage(nullptr, &a.img, &b.img, nullptr, &acc32f.img, 2), QV_ETYPE);
    EXPECT_EQ(qvip8_fifoaverage(nullptr, &a.img, &b.img, nullptr, &acc2.img, 2), QV_EARG);
    EXPECT_EQ(qvip8_fifoaverage(nullptr, &a.img, &b.img, nullptr, &acc3.img, 2), QV_ETYPE);
    EXPECT_EQ(qvip8_fifoaverage(nullptr, &a.img, &b.img, nullptr, &acc2.img, 0), QV_EARG);
    mem acc(2, 16, 1, 2, 2);
    // 258 * 255 is 65790, more than 16 bits hold.
    EXPECT_EQ(qvip8_fifoaverage(nullptr, &a.img, &b.img, nullptr, &acc.img, 258), QV_ERANGE);
}

TEST(FrameAverages, MultispectralMerge)
{
    for (int type : {1, 2}) {
        const int bits = type == 1 ? 8 : 12;
        const uint32_t M = maxv(bits);
        mem i1(type, bits, 1, 5, 9), i2(type, bits, 1, 5, 9), i3(type, bits, 1, 6, 9), d(type, bits, 3, 5, 9);
        i1.pattern(1);
        i2.pattern(2);
        i3.pattern(3);
        // The third image is one pixel wider and starts at x 1, so its window is 5 wide like the
        // others and its pixels are read at x + 1.
        i3.window(1, 0, 6, 9);
        // Each array belongs to one source and is indexed by destination channel. A coefficient of
        // M counts as 1, so these copy each source to a channel of its own.
        const uint32_t c1[3] = {M, 0, 0}, c2[3] = {0, M, 0}, c3[3] = {0, 0, M};
        ASSERT_EQ(qvip8_multispectralaverage(nullptr, &i1.img, &i2.img, &i3.img, &d.img, c1, c2, c3, 0), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 5; ++x) {
                EXPECT_EQ(d.get(x, y, 0), i1.get(x, y));
                EXPECT_EQ(d.get(x, y, 1), i2.get(x, y));
                EXPECT_EQ(d.get(x, y, 2), i3.get(x + 1, y));
            }
        // Mode 'a': sums over three times the maximum; large coefficients stay within the maximum.
        const uint32_t e1[3] = {M, M, 0xFFFFFFFFu}, e2[3] = {M, 0, 0xFFFFFFFFu}, e3[3] = {M, 0, 0};
        ASSERT_EQ(qvip8_multispectralaverage(nullptr, &i1.img, &i2.img, &i3.img, &d.img, e1, e2, e3, 'a'), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 5; ++x) {
                const double x1 = i1.get(x, y), x2 = i2.get(x, y), x3 = i3.get(x + 1, y);
                EXPECT_EQ(d.get(x, y, 0), std::floor((x1 + x2 + x3) / 3));
                EXPECT_EQ(d.get(x, y, 1), std::floor(x1 / 3));
                // At 8 bits the factor is 4294967295 / 765, above 5 million, so any nonzero pair
                // is capped at M and only two zeros give 0. The product passes 32 bits, but a
                // double holds it exactly.
                EXPECT_EQ(d.get(x, y, 2), std::min<double>(M, std::floor(4294967295.0 * (x1 + x2) / (3.0 * M))));
            }
    }
    // One image for each refusal: d1 has one channel where three are needed, and f and f3 are
    // floating point.
    mem a(1, 8, 1, 2, 2), d3(1, 8, 3, 2, 2), d1(1, 8, 1, 2, 2), f(16, 0, 1, 2, 2), f3(16, 0, 3, 2, 2);
    const uint32_t c[3] = {1, 1, 1};
    EXPECT_EQ(qvip8_multispectralaverage(nullptr, &a.img, &a.img, &a.img, &d1.img, c, c, c, 0), QV_EARG);
    EXPECT_EQ(qvip8_multispectralaverage(nullptr, &a.img, &a.img, &a.img, &d3.img, c, nullptr, c, 0), QV_EARG);
    EXPECT_EQ(qvip8_multispectralaverage(nullptr, &f.img, &f.img, &f.img, &f3.img, c, c, c, 0), QV_ETYPE);
}
