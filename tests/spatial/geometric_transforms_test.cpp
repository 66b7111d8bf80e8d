// Geometric transforms: rotation (direct and block-transfer paths agree),
// radial models against maps computed here in double, spherical limits,
// stitching, the two warps, errors and the abort protocol.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <cmath>
#include <functional>
#include <limits>
#include <tuple>
#include <vector>

#include "qv_geometry.h"
#include "qv_geometry_kernels.h"
#include "qv_lens.h"
#include "tests/failing_allocations.hpp"
#include "tests/ops/ops_helpers.hpp"

using namespace qvtest;

namespace {

// Forwards everything to a memory image but direct access, so that the
// transforms sample through block transfers.
struct blocks_only {
    qvimage rec;  // first member: slot functions cast back
    // Borrowed, not owned: the wrapped image has to outlive this record, since the slots below
    // reach through this pointer on each call.
    qvimage *inner;

    static blocks_only *self(qvimage *i) { return reinterpret_cast<blocks_only *>(i); }
    static qvimage *in(qvimage *i) { return self(i)->inner; }
    // Like the other forwarders, this hands the inner image its own record rather than i. The
    // inner slot then works on the record it belongs to, and i serves just to find it.
    static uint32_t rd(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y) { return in(i)->ioread(in(i), o, b, n, x, y); }
    static uint32_t wr(qvimage *i, uint32_t o, void *b, uint32_t n, int x, int y) { return in(i)->iorite(in(i), o, b, n, x, y); }
    static uint32_t len(qvimage *i, uint32_t n, int x, int y) { return in(i)->iolen(in(i), n, x, y); }
    static int ioset(qvimage *i, uint32_t m, uint32_t d, uint32_t p) { return in(i)->ioset(in(i), m, d, p); }
    static int bxts(qvimage *i, uint32_t m, uint32_t d, uint32_t p) { return in(i)->bxts(in(i), m, d, p); }
    static int bxta(qvimage *i, uint32_t f, void *v, void *p, uint32_t n, int op) { return in(i)->bxta(in(i), f, v, p, n, op); }
    static int bxtp(qvimage *i, uint32_t f, void *v, void *p, uint32_t n, int op) { return in(i)->bxtp(in(i), f, v, p, n, op); }
    // Refusing here, together with the no-op imap and imapr set in the constructor, is what takes
    // direct access away. If this forwarded as its neighbours do, the caller would get a map of
    // the inner image and the block-transfer path would go untested.
    static int imapset(qvimage *, uint32_t, uint32_t, uint32_t) { return QV_ENOTOFFERED; }
    static uint32_t aeiou(qvimage *i, uint32_t c, int a, int b, void *p) { return in(i)->aeiou(in(i), c, a, b, p); }
    // A window lives in two records here, so it is set on the inner image first and then copied
    // into this one. A caller reading rec.window and an inner slot reading its own window
    // therefore see the same rectangle. The pointer returned is to this record's copy, or null
    // when the inner call gave null.
    static qvxywind *xwind(qvimage *i, qvxywind *w, int l)
    {
        qvxywind *r = in(i)->xwind(in(i), w, l);
        i->window = in(i)->window;
        return r ? &i->window : nullptr;
    }
    explicit blocks_only(qvimage *inner_) : inner(inner_)
    {
        // The whole record is copied first, so type, size, pixies and window match the inner
        // image, and the slots are replaced afterwards. In the other order the copy would put the
        // inner slots back. It is a snapshot: a window set directly on the inner image later is
        // not seen here until xwind is called.
        rec = *inner_;
        rec.ioread = rd;
        rec.iorite = wr;
        rec.iolen = len;
        rec.ioset = ioset;
        rec.bxts = bxts;
        rec.bxta = bxta;
        rec.bxtp = bxtp;
        rec.imapset = imapset;
        rec.imap = qvimnopimap;
        rec.imapr = qvimnopimapr;
        rec.aeiou = aeiou;
        rec.xwind = xwind;
    }
};

// A smooth test image (gradients of a few levels per pixel).
void smooth(mem &m, double scale = 1)
{
    // For c up to 2 the value stays between 120 - 90 = 30 and 120 + 90 + 20 = 230, so it fits 8
    // bits. Scale 200 takes it to at most 46000, which fits 16 bits. More pixies or a larger scale
    // need this range worked out again.
    for (int y = 0; y < m.h; ++y)
        for (int x = 0; x < m.w; ++x)
            for (int c = 0; c < m.pixies; ++c) {
                double v = 120 + 90 * std::sin(0.21 * x + 0.05 * c) * std::cos(0.17 * y - 0.1 * c) + 10 * c;
                m.set(x, y, std::floor(v * scale));
            }
}

// Bilinear sample of a window (x0, y0, W, H) at a window position, 0 outside
// [0, W) x [0, H); neighbours clamped.
double bilinear_at(const mem &s, int x0, int y0, int W, int H, double x, double y, int c)
{
    // Written as a negated conjunction so that a position that is not a number also gives 0: each
    // comparison with it is false.
    if (!(x >= 0 && x < W && y >= 0 && y < H)) return 0;
    // The cast truncates towards zero, which equals floor here because negative positions have
    // already returned.
    int ix = static_cast<int>(x), iy = static_cast<int>(y);
    // In the last column both neighbours are the same pixel, so the sample stays flat there: with
    // W = 8, x = 7.4 blends column 7 with itself. The same holds for the last row.
    int ix1 = ix + 1 < W ? ix + 1 : ix, iy1 = iy + 1 < H ? iy + 1 : iy;
    double fx = x - ix, fy = y - iy;
    double t = s.get(x0 + ix, y0 + iy, c) * (1 - fx) + s.get(x0 + ix1, y0 + iy, c) * fx;
    double b = s.get(x0 + ix, y0 + iy1, c) * (1 - fx) + s.get(x0 + ix1, y0 + iy1, c) * fx;
    return t * (1 - fy) + b * fy;
}

// Shorthand for the double-precision call: the centre goes in as a two-element array and the two
// pointer arguments after it stay null. p, q, xs and ys mean the same as in the formula worked out
// in RotationPathsAgreeInsideTheSource.
int rotate(qvabort *ab, qvimage *s, qvimage *d, double cx, double cy, double angle, double p, double q, double xs,
           double ys, int mode)
{
    const double c[2] = {cx, cy};
    return qvip8_geotranrotate2(ab, s, d, c, nullptr, nullptr, angle, p, q, xs, ys, mode);
}

// Each rotation runs with and without 0x200 in the mode, the flag that sends a directly accessible
// image through block transfers. Both cases land on whole source pixels, so the results are
// compared exactly, with no tolerance.
TEST(GeometricTransforms, RotationIdentityAndQuarterTurnOnBothPaths)
{
    struct ty { int type, bits, pixies; };
    // Five pixies of 8 bits: the block-transfer path's batch of values ends
    // half way through its records' alignment unless it places them aligned.
    for (const ty t : {ty{1, 8, 1}, ty{2, 16, 3}, ty{1, 8, 2}, ty{1, 8, 5}, ty{2, 16, 5}})
        for (int mode : {int('n'), int('b'), 'n' | 0x200, 'b' | 0x200}) {
            SCOPED_TRACE(testing::Message() << "type " << t.type << " pixies " << t.pixies << " mode " << mode);
            // The three images differ in size and their windows start at different offsets, so a
            // transform that mixes up the origins of source and destination, or uses the image
            // width for the window width, reads the wrong pixel.
            mem s(t.type, t.bits, t.pixies, 11, 10), d(t.type, t.bits, t.pixies, 9, 9), e(t.type, t.bits, t.pixies, 8, 8);
            s.pattern(6);
            s.window(2, 1, 10, 9);  // 8 x 8
            d.window(1, 0, 9, 8);
            ASSERT_EQ(rotate(nullptr, &s.img, &d.img, 3, 2, 0, 1, 1, 0, 0, mode), 0);
            // Positions count from each window's corner, so window pixel (0, 0) is d(1, 0) on one
            // side and s(2, 1) on the other.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    for (int c = 0; c < t.pixies; ++c) ASSERT_EQ(d.get(1 + x, y, c), s.get(2 + x, 1 + y, c));
            // 90 degrees about the window's centre: destination (x, y) = source (y, 7 - x).
            ASSERT_EQ(rotate(nullptr, &s.img, &e.img, 3.5, 3.5, 90, 0, 0, 0, 0, mode), 0);
            // Traced for window pixel (0, 0): its offset from the centre is (-3.5, -3.5), and with
            // sine 1 and cosine 0 the source column is 3.5 - 3.5 = 0 and the row 3.5 + 3.5 = 7.
            // The call passed 0 for p and q, and the expected pixels show no change of scale, so 0
            // acts as 1 there.
            for (int y = 0; y < 8; ++y)
                for (int x = 0; x < 8; ++x)
                    for (int c = 0; c < t.pixies; ++c) ASSERT_EQ(e.get(x, y, c), s.get(2 + y, 1 + 7 - x, c));
        }
}

// Rotates one image in three ways: directly, with 0x200, and through a wrapper without direct
// access. The last two must agree byte for byte. The first two are each held to positions computed
// here in double, away from the source's edges, where the paths may follow different rules.
TEST(GeometricTransforms, RotationPathsAgreeInsideTheSource)
{
    for (int type : {1, 2})
        for (int pixies : {1, 3})
            for (bool bili : {false, true}) {
                SCOPED_TRACE(testing::Message() << "type " << type << " pixies " << pixies << " bilinear " << bili);
                const int W = 37, H = 29;
                mem s(type, type == 1 ? 8 : 16, pixies, W, H), a(type, type == 1 ? 8 : 16, pixies, 33, 31);
                mem b(type, type == 1 ? 8 : 16, pixies, 33, 31);
                smooth(s, type == 1 ? 1 : 200);
                mem v(type, type == 1 ? 8 : 16, pixies, W, H);
                // A second image with the same pixels is wrapped, so s itself keeps its direct
                // access for the two calls on it.
                v.px = s.px;
                blocks_only view(&v.img);
                // Fractional centre, shifts and unequal factors keep the sample positions off the
                // pixel grid and make each term of the mapping count.
                const double cx = 17.3, cy = 13.6, ang = 30, p = 1.3, q = 0.8, xs = 1.5, ys = -2.25;
                const int mode = bili ? 'b' : 'n';
                ASSERT_EQ(rotate(nullptr, &s.img, &a.img, cx, cy, ang, p, q, xs, ys, mode), 0);
                ASSERT_EQ(rotate(nullptr, &s.img, &b.img, cx, cy, ang, p, q, xs, ys, mode | 0x200), 0);
                mem c(type, type == 1 ? 8 : 16, pixies, 33, 31);
                ASSERT_EQ(rotate(nullptr, &view.rec, &c.img, cx, cy, ang, p, q, xs, ys, mode), 0);
                EXPECT_EQ(b.px, c.px);  // no direct access: the block-transfer path
                const double th = ang * M_PI / 180, sn = std::sin(th), cs = std::cos(th);
                int compared = 0, ties = 0;
                for (int y = 0; y < 31; ++y)
                    for (int x = 0; x < 33; ++x) {
                        // The shift is added to the destination position before the centre is
                        // taken off. For pixel (15, 15) dx = 15 + 1.5 - 17.3 = -0.8 and dy = 15 -
                        // 2.25 - 13.6 = -0.85, which gives sx about 15.62 and sy about 13.36, so
                        // nearest sampling takes source pixel (16, 13).
                        const double dx = x + xs - cx, dy = y + ys - cy;
                        const double sx = cx + p * cs / q * dx + p * sn * dy, sy = cy - (sn / q * dx - cs * dy);
                        // Half a pixel is kept clear of the edges, so neither the clamping of
                        // neighbours nor the treatment of positions just outside the source comes
                        // into the comparison. It also keeps the rounded index at W - 1 or below:
                        // 35.5 + 0.5 = 36 for W = 37.
                        if (!(sx >= 0.5 && sx <= W - 1.5 && sy >= 0.5 && sy <= H - 1.5)) continue;
                        // tx and ty are the fractions left after adding the half used for
                        // rounding. Close to 0 or 1 the position lies on a tie between two pixels,
                        // where single and double precision may round to different neighbours.
                        // Bilinear values change continuously there, so they need no such
                        // exclusion.
                        const double tx = sx + 0.5 - std::floor(sx + 0.5), ty = sy + 0.5 - std::floor(sy + 0.5);
                        if (!bili && (std::min(tx, 1 - tx) < 1e-3 || std::min(ty, 1 - ty) < 1e-3)) {
                            ++ties;
                            continue;
                        }
                        ++compared;
                        for (int k = 0; k < pixies; ++k) {
                            const double want = bili ? bilinear_at(s, 0, 0, W, H, sx, sy, k)
                                                     : s.get(static_cast<int>(sx + 0.5), static_cast<int>(sy + 0.5), k);
                            // Nearest sampling copies a pixel and must match exactly. A bilinear
                            // result may differ by one level through rounding and the precision of
                            // the weights.
                            ASSERT_NEAR(a.get(x, y, k), want, bili ? 1 : 0) << x << "," << y;
                            ASSERT_NEAR(b.get(x, y, k), want, bili ? 1 : 0) << x << "," << y;
                        }
                    }
                // Guards against a test that passes because the filters above skipped nearly
                // everything: the destination has 33 * 31 = 1023 pixels. The bound on ties
                // likewise keeps that exclusion from growing unnoticed.
                EXPECT_GT(compared, 400);
                EXPECT_LT(ties, 10);
            }
}

// The direct path samples exactly as the rotation line kernels do, line by line.
TEST(GeometricTransforms, DirectRotationEqualsTheLineKernels)
{
    for (int pixies : {1, 2})
        for (double angle : {0.0, 30.0, -113.7, 90.0})
            for (int mode : {int('b'), int('n')}) {
                SCOPED_TRACE(testing::Message() << "pixies " << pixies << " angle " << angle << " mode " << mode);
                // Source and destination have the same size, and no destination pixel is skipped
                // below, so samples falling outside the source must follow the kernels' edge rules
                // as well.
                const int W = 131, H = 97;
                mem s(1, 8, pixies, W, H), d(1, 8, pixies, W, H);
                s.pattern(4);
                const double cx = 63.3, cy = 47.1, p = 1.1, q = 0.7, xs = 0.25, ys = -3;
                ASSERT_EQ(rotate(nullptr, &s.img, &d.img, cx, cy, angle, p, q, xs, ys, mode), 0);
                // The products are formed in double and narrowed to float once, at the end. The
                // comparison is byte for byte, so narrowing sine and cosine first could move a
                // position across a rounding boundary and fail the test.
                const double th = angle * 0.017453292519943295, sn = std::sin(th), cs = std::cos(th);
                // The four factors are those of sx = cx + m1 * dx + m2 * dy and sy = cy - (m3 * dx
                // + m4 * dy). m4 carries the minus sign of the cosine term, so at angle 0 it is -1
                // and the row offset is added.
                const float m1 = float(p * cs / q), m2 = float(p * sn), m3 = float(sn / q), m4 = float(-cs);
                std::vector<uint8_t> line(static_cast<size_t>(W) * pixies);
                for (int y = 0; y < H; ++y) {
                    // One pixie per pixel has kernels of its own, while two go through the general
                    // K kernels, so this test covers both families.
                    auto k = mode == 'n' ? (pixies == 1 ? npfpix1_rotnear1 : npfpix1_rotnearK)
                                         : (pixies == 1 ? npfpix1_rotbili1 : npfpix1_rotbiliK);
                    k(line.data(), s.px.data(), y, W, W, H, float(cx), float(cy), m1, m2, m3, m4, float(xs), float(ys),
                      pixies, W * pixies);
                    for (int x = 0; x < W; ++x)
                        for (int c = 0; c < pixies; ++c) ASSERT_EQ(d.get(x, y, c), line[x * pixies + c]) << x << "," << y;
                }
            }
}

// A rotation samples by the line kernels' rule whatever the source's layout:
// rows padded by a byte, a pixel or 64 bytes, at an odd address, bottom-up;
// 8 and 16 bits, 1 to 4 pixies, 'n', 'b' and another letter (bilinear), in
// one call and through qvip8_geotranrotate's mode 1. The oracle is the kernel
// run on the packed pixels: positions in (-1.5, -0.5] take column or row 0,
// and every mode but 'n' interpolates.
TEST(GeometricTransforms, RotationSamplesByTheLineKernelsOnEveryLayout)
{
    // offset counts bytes from a 64-byte boundary to the lowest row, pad counts bytes after each
    // row, and up stores row 0 at the highest address.
    struct layout { const char *name; int offset, pad; bool up; };
    // A marker rather than a size: the width of a pixel in bytes depends on type and pixies, which
    // are not known until the loops below, where pitch replaces it.
    constexpr int kPixelPad = -1;
    const layout layouts[] = {{"packed", 0, 0, false},       {"padded by a byte", 0, 1, false},
                              {"padded by a pixel", 0, kPixelPad, false}, {"padded by 64 bytes", 0, 64, false},
                              {"odd address", 1, 0, false},  {"bottom-up", 0, 0, true},
                              {"bottom-up, odd address, padded", 1, 3, true}};
    // Factors and shifts have the same meaning as in rotate(); the centre is common to both turns
    // and set further down.
    struct turn { double angle, p, q, xs, ys; };
    // At angle 0 a shift of -1.3 puts column 0's samples at -1.3; at 30
    // degrees the positions cross every edge.
    const turn turns[] = {{0, 1, 1, -1.3, -0.7}, {30, 1.2, 0.9, 0.5, -0.75}};
    const int W = 13, H = 6;
    for (int type : {1, 2})
        for (int pixies = 1; pixies <= 4; ++pixies) {
            // row is the length in bytes without padding: 13 pixels of 3 pixies at 16 bits make 13
            // * 3 * 2 = 78. With the pixel-wide pad the pitch becomes 78 + 6 = 84.
            const int eb = type == 1 ? 1 : 2, row = W * pixies * eb;
            mem packed(type, type == 1 ? 8 : 16, pixies, W, H);
            packed.pattern(5);
            for (const int mode : {int('n'), int('b'), int('x')})
                for (const turn &t : turns)
                    for (const layout &l : layouts) {
                        SCOPED_TRACE(testing::Message() << "type " << type << " pixies " << pixies << " mode "
                                                        << char(mode) << " angle " << t.angle << " " << l.name);
                        const int pitch = row + (l.pad == kPixelPad ? pixies * eb : l.pad);
                        // The filler 0xEE marks bytes that belong to no pixel, and the end of the
                        // loop body checks that they still hold it. The extra 64 + offset bytes
                        // leave room to move the first row up to a 64-byte boundary and then on by
                        // the offset.
                        std::vector<unsigned char> store(static_cast<size_t>(pitch) * H + 64 + l.offset, 0xEE);
                        const auto a = reinterpret_cast<uintptr_t>(store.data());
                        // Moves to the next 64-byte boundary, then on by the offset. An address 16
                        // past a boundary moves by 48. The outer remainder turns 64 into 0 when
                        // the buffer is already aligned. An offset of 1 therefore gives an odd
                        // address wherever the vector was allocated.
                        unsigned char *first = store.data() + (64 - a % 64) % 64 + l.offset;
                        // first stays the lowest address in both directions; for a bottom-up image
                        // only the order of the rows changes, so row 0 sits at first + (H - 1) *
                        // pitch.
                        auto row_at = [&](int y) { return first + static_cast<ptrdiff_t>(l.up ? H - 1 - y : y) * pitch; };
                        for (int y = 0; y < H; ++y) std::memcpy(row_at(y), packed.px.data() + size_t(y) * row, row);
                        qvimage src{};
                        const qvxy dims{W, H};
                        // The image is described by the address of row 0 and a signed distance to
                        // the next row, so a bottom-up layout starts at its last stored row with a
                        // negative pitch.
                        ASSERT_EQ(qvimage_memory(&src, row_at(0), &dims, l.up ? -pitch : pitch, type, type == 1 ? 8 : 16,
                                                 pixies, 1, 0), 0);
                        mem d(type, type == 1 ? 8 : 16, pixies, W, H);
                        const double cx = 6.2, cy = 2.9;
                        ASSERT_EQ(rotate(nullptr, &src, &d.img, cx, cy, t.angle, t.p, t.q, t.xs, t.ys, mode), 0);
                        const double th = t.angle * 0.017453292519943295, sn = std::sin(th), cs = std::cos(th);
                        const float m1 = float(t.p * cs / t.q), m2 = float(t.p * sn), m3 = float(sn / t.q), m4 = float(-cs);
                        std::vector<unsigned char> want(row);
                        for (int y = 0; y < H; ++y) {
                            // One argument list serves the 8-bit and the 16-bit kernels. The last
                            // value, the source row length, is counted in samples and not in
                            // bytes: it is W * pixies for both types, whereas row above is twice
                            // that for 16 bits.
                            const auto args = std::make_tuple(uint32_t(y), uint32_t(W), uint32_t(W), uint32_t(H),
                                                              float(cx), float(cy), m1, m2, m3, m4, float(t.xs),
                                                              float(t.ys), uint32_t(pixies), uint32_t(W * pixies));
                            // The buffers come as separate typed pointers because they are what
                            // differs between the kernels; the rest is unpacked from the tuple in
                            // the order the kernels take it.
                            auto call = [&](auto k, auto *out, auto *in) {
                                std::apply([&](auto... v) { k(out, in, v...); }, args);
                            };
                            // Choosing by mode == 'n' alone sends 'x' to the bilinear kernel,
                            // which is the rule for other letters under test. The general K
                            // kernels are used for one pixie as well here.
                            if (type == 1)
                                call(mode == 'n' ? npfpix1_rotnearK : npfpix1_rotbiliK, want.data(), packed.px.data());
                            else
                                call(mode == 'n' ? npfpix2_rotnearK : npfpix2_rotbiliK,
                                     reinterpret_cast<uint16_t *>(want.data()),
                                     reinterpret_cast<const uint16_t *>(packed.px.data()));
                            ASSERT_TRUE(std::equal(want.begin(), want.end(), d.px.begin() + size_t(y) * row)) << "row " << y;
                        }
                        // The same through the integer-centre call, mode 1.
                        if (mode == 'x' && t.angle == 30) {
                            mem e(type, type == 1 ? 8 : 16, pixies, W, H), f(type, type == 1 ? 8 : 16, pixies, W, H);
                            const int c[2] = {6, 3};
                            ASSERT_EQ(qvip8_geotranrotate(nullptr, &src, &e.img, c, 1, 30, 1, 1), 0);
                            ASSERT_EQ(qvip8_geotranrotate(nullptr, &packed.img, &f.img, c, 'b', 30, 1, 1), 0);
                            EXPECT_EQ(e.px, f.px);
                        }
                        // The scan covers the whole buffer: alignment bytes before the rows,
                        // padding between them and the tail. off is measured from the lowest row,
                        // so off % pitch < row picks out pixel bytes whether the rows run up or
                        // down. Pixel bytes themselves are not compared.
                        for (size_t i = 0; i < store.size(); ++i) {
                            const ptrdiff_t off = store.data() + i - first;
                            const bool in_row = off >= 0 && off < ptrdiff_t(pitch) * H && off % pitch < row;
                            ASSERT_TRUE(in_row || store[i] == 0xEE) << "byte outside the rows at " << off;
                        }
                    }
        }
}

// Memory running out at each request of a rotation or radial model whose
// source takes a packed copy (bottom-up) or lies in place (padded): each call
// gives the bytes it gives with memory to spare, or QV_ENOMEM with the
// destination as it was.
TEST(GeometricTransforms, SourcesOnAnyLayoutUnderFailingAllocations)
{
    const int W = 21, H = 9;
    for (const bool up : {true, false})
        for (const bool radial : {false, true}) {
            SCOPED_TRACE(testing::Message() << (up ? "bottom-up" : "padded") << (radial ? " radial" : " rotation"));
            mem packed(2, 16, 3, W, H);
            packed.pattern(3);
            // The padded variant gets 6 bytes per row, one pixel of three 16-bit pixies. The
            // bottom-up variant has none, so the order of its rows is the one thing that differs
            // from the packed image.
            const int row = W * 3 * 2, pitch = row + (up ? 0 : 6);
            std::vector<unsigned char> store(static_cast<size_t>(pitch) * H);
            for (int y = 0; y < H; ++y)
                std::memcpy(store.data() + size_t(up ? H - 1 - y : y) * pitch, packed.px.data() + size_t(y) * row, row);
            qvimage src{};
            const qvxy dims{W, H};
            ASSERT_EQ(qvimage_memory(&src, store.data() + (up ? size_t(H - 1) * pitch : 0), &dims, up ? -pitch : pitch,
                                     QVIM_UINT16, 16, 3, 1, 0), 0);
            const double centre[2] = {9.5, 4.25}, coef[8] = {0, 0, 0, 0.1};
            // One entry point for both transforms, so that the reference run and the runs under
            // failing allocations are sure to use the same parameters.
            auto call = [&](qvimage *s, qvimage *d) {
                return radial ? qvip8_geotranpincushion2(nullptr, s, d, 3, coef, centre, 1, 1, 1, 'b')
                              : qvip8_geotranrotate2(nullptr, s, d, centre, nullptr, nullptr, 30, 1, 1, 0.5, 0, 'b');
            };
            // The reference comes from the packed image with allocations working normally; each
            // successful run below has to reproduce it exactly.
            mem want(2, 16, 3, W, H);
            ASSERT_EQ(call(&packed.img, &want.img), 0);
            int refused = 0;
            // n is the number of requests served before they start to fail. It grows by one until
            // a run needs no more than n, so each request of the call gets its turn as the first
            // to be refused.
            for (long n = 0;; ++n) {
                mem d(2, 16, 3, W, H);
                // The destination is rebuilt for each run and given a known pattern. Without it, a
                // result left over from the previous run or a partly written image could pass for
                // an untouched one.
                d.pattern(7);
                const std::vector<unsigned char> before = d.px;
                int r;
                long calls;
                {
                    // The inner block limits the failures to the call under test. The assertions
                    // after it may allocate for their messages, so they must run once f is gone.
                    fail_allocations f(n);
                    r = call(&src, &d.img);
                    calls = alloc_calls;
                }
                // A refused request does not have to end in an error: a return of 0 is accepted
                // too, provided the bytes equal the reference. What is ruled out is a partly
                // written destination or a different picture.
                if (r == QV_ENOMEM) {
                    ++refused;
                    EXPECT_EQ(d.px, before) << "failing from request " << n;
                } else {
                    ASSERT_EQ(r, 0) << "failing from request " << n;
                    EXPECT_EQ(d.px, want.px) << "failing from request " << n;
                }
                // A call that makes 3 requests is tried with n = 0, 1 and 2, each time losing at
                // least one. At n = 3 the count no longer exceeds n, nothing was refused, and the
                // loop ends.
                if (calls <= n) break;  // every request was served
            }
            // At least one refusal is required for the bottom-up source, which shows that the
            // failures really reached its copy. The padded source is read in place, so nothing is
            // demanded of it.
            EXPECT_TRUE(!up || refused > 0) << "the copy is a request";
        }
}

// 16-bit images whose buffers start at an odd address, or whose rows lie an
// odd number of bytes apart: the rotation, the radial model and the
// polynomial warp give the bytes they give on the same images laid out plainly,
// by the same path (in the sanitizer build a typed 16-bit load or store at an odd address stops
// the test).
TEST(GeometricTransforms, SixteenBitImagesAtOddAddresses)
{
    const double centre[2] = {9.3, 6.1}, coef[8] = {0, 0, 0, 0.08};
    const double dp[8] = {0, 0, 19, 0, 0, 13, 19, 13}, sp[8] = {1.5, -0.5, 17.25, 2, -1, 12.5, 16, 15};
    using call = int (*)(qvimage *, qvimage *, int, const double *, const double *, const double *, const double *);
    // The lambdas capture nothing and so convert to one plain function pointer type. They share a
    // signature wide enough for the three transforms and leave the parameters they do not use
    // unnamed.
    struct op { const char *what; call run; };
    const op ops[] = {
        {"rotation", [](qvimage *s, qvimage *d, int mode, const double *c, const double *, const double *, const double *) {
             return qvip8_geotranrotate2(nullptr, s, d, c, nullptr, nullptr, 23, 1.1, 0.9, 0.5, -1, mode);
         }},
        {"radial", [](qvimage *s, qvimage *d, int mode, const double *c, const double *k, const double *, const double *) {
             return qvip8_geotranpincushion2(nullptr, s, d, 3, k, c, 1, 1, 1, mode);
         }},
        {"warp", [](qvimage *s, qvimage *d, int mode, const double *, const double *, const double *p, const double *q) {
             // The source points q come before the destination points p in the library call, the
             // reverse of the order in which this lambda receives them.
             return qvip8_geotranwarp2(nullptr, s, d, 4, q, p, mode, 0);
         }},
    };
    struct layout { int offset, pad; };  // bytes before the first row, after each row
    const int W = 20, H = 14;
    // Rows are an even number of bytes long, so an offset of 1 with no padding puts each row at an
    // odd address. An odd pad makes the pitch odd, and the addresses then alternate between even
    // and odd from row to row.
    for (const layout l : {layout{1, 0}, layout{0, 1}, layout{1, 3}})
        for (int pixies : {1, 3})
            for (const op &o : ops)
                for (int mode : {int('n'), int('b')}) {
                    SCOPED_TRACE(testing::Message() << o.what << " offset " << l.offset << " pad " << l.pad << " pixies "
                                                    << pixies << " mode " << char(mode));
                    const size_t row = static_cast<size_t>(W) * pixies * 2, pitch = row + l.pad;
                    mem s(2, 16, pixies, W, H), d(2, 16, pixies, W, H);
                    s.pattern(8);
                    // Both destinations start from the same pattern, so a pixel that one of the
                    // runs failed to write would also be compared against equal or known contents.
                    d.pattern(9);
                    std::vector<unsigned char> so(l.offset + pitch * H), dout(so.size());
                    for (int y = 0; y < H; ++y) {
                        // Copied byte by byte, since the target address may be odd and must not be
                        // accessed as 16-bit values.
                        std::copy_n(s.px.begin() + y * row, row, so.begin() + l.offset + y * pitch);
                        std::copy_n(d.px.begin() + y * row, row, dout.begin() + l.offset + y * pitch);
                    }
                    qvimage si{}, di{};
                    const qvxy dims{W, H};
                    ASSERT_EQ(qvimage_memory(&si, so.data() + l.offset, &dims, static_cast<int>(pitch), QVIM_UINT16, 16,
                                             pixies, 1, 0), 0);
                    ASSERT_EQ(qvimage_memory(&di, dout.data() + l.offset, &dims, static_cast<int>(pitch), QVIM_UINT16, 16,
                                             pixies, 1, 0), 0);
                    // Padded rows leave no whole-image map, yet sample as the
                    // packed images do.
                    ASSERT_EQ(o.run(&s.img, &d.img, mode, centre, coef, dp, sp), 0);
                    ASSERT_EQ(o.run(&si, &di, mode, centre, coef, dp, sp), 0);
                    // Pixel bytes alone are compared, row by row; padding in dout has no
                    // counterpart in the packed image.
                    for (int y = 0; y < H; ++y)
                        ASSERT_TRUE(std::equal(d.px.begin() + y * row, d.px.begin() + (y + 1) * row,
                                               dout.begin() + l.offset + y * pitch)) << "row " << y;
                }
}

// The integer-centre call works in image coordinates, unlike the double one in the first test,
// which counts from the window corners. At angle 0 destination (5, 3) therefore takes source (5,
// 3), although the windows start at different columns and rows.
TEST(GeometricTransforms, RotateKeepsImageCoordinatesAcrossWindowsOfDifferentSize)
{
    mem s(1, 8, 1, 16, 16), d(1, 8, 1, 16, 16);
    s.pattern(2);
    s.window(2, 3, 10, 11);
    d.window(5, 1, 11, 9);  // 6 x 8
    const int centre[2] = {4, 4};
    ASSERT_EQ(qvip8_geotranrotate(nullptr, &s.img, &d.img, centre, 'n', 0, 1, 1), 0);
    for (int y = 1; y < 9; ++y)
        for (int x = 5; x < 11; ++x) {
            // Seen from the source window, destination column 10 is position 8, one past the last
            // column, and row 1 is position -2, too far above to be taken to row 0. Both come out
            // 0.
            const bool inside = x >= 2 && x < 10 && y >= 3 && y < 11;
            // Row 2 lies one row above the source window: the direct path's
            // nearest rule takes positions above -1.5 to row 0.
            ASSERT_EQ(d.get(x, y), inside ? s.get(x, y) : (y == 2 && x < 10) ? s.get(x, 3) : 0) << x << "," << y;
        }
    EXPECT_EQ(qvip8_geotranrotate(nullptr, &s.img, &d.img, nullptr, 'n', 0, 1, 1), QV_EARG);
}

// Source position of destination (x, y) under a radial model, in double.
struct radial_ref {
    // The low byte of the absolute value selects the formula and bits 0xFF0000 the place of the
    // stitch. A negative model asks for the inverse polynomial or, for 115, for the other sign
    // under the root.
    int model;
    // A stitched model keeps six triplets in the first 18 elements and its polynomial from element
    // 18 on. Otherwise the polynomial starts at element 0.
    double coef[26];
    // g stretches the vertical unit of length, while h and l divide the horizontal and vertical
    // offsets from the centre.
    double cx, cy, g = 1, h = 1, l = 1;
    // The larger side of the image, from which the unit radius is derived; the caller has to set
    // it.
    int M;

    // Radius where a stitched model jumps (the upper end of the triplets).
    double jump(double x, double y) const
    {
        const double B = M - 1;
        const double u = (x - cx) * (2 / B) / h, v = (y - cy) * (2 / (g * B)) / l;
        // Without a stitch this large distance is returned, so the caller skips no pixel.
        double d = 1e9;
        // Measured on the plain radius r. Where the stitch comes after the polynomial, the jump
        // lies where rad(r) reaches the triplet's end: with the cubic 0.08 and the end 0.7 that is
        // r about 0.675, still well within the 0.12 the caller leaves out.
        if (std::abs(model) & 0xFF0000)
            for (int k = 0; k < 6; ++k) d = std::min(d, std::fabs(std::hypot(u, v) - coef[3 * k + 2]));
        return d;
    }
    bool map(double x, double y, double *sx, double *sy) const
    {
        // Offsets are divided by B / 2 but scaled back by its whole part, so the two cancel only
        // for an odd M. With M = 31 both are 15; with M = 30 they are 14.5 and 14, and even a
        // model without distortion shrinks the picture slightly.
        const double B = M - 1, half = std::trunc(B / 2);
        const double u = (x - cx) * (2 / B) / h, v = (y - cy) * (2 / (g * B)) / l;
        const int am = std::abs(model);
        const bool st = (am & 0xFF0000) != 0;
        const double *c = st ? coef + 18 : coef;
        const double r = std::hypot(u, v);
        if ((am & 0xFF) == 115) {
            // R is the sphere's radius in normalised units. With R = 1.6 and r = 0.8 a positive
            // model multiplies the offset by 1.6 / sqrt(2.56 - 0.64), about 1.155, and a negative
            // one by 1.6 / sqrt(2.56 + 0.64), about 0.894.
            const double R = c[2], a = model > 0 ? R * R - r * r : R * R + r * r;
            // From radius R outwards the positive model has no source position. Returning here
            // also keeps the root and the division below away from zero and negative values.
            if (a <= 0) return false;
            *sx = cx + half * R * u / std::sqrt(a);
            *sy = cy + half * g * R * v / std::sqrt(a);
            return true;
        }
        // The identity plus c[p] * t^p, the index being the power. Model 3 uses the cubic term
        // alone, model 5 powers 2 to 5, and the remaining one powers 2 to 7. With a cubic
        // coefficient of 0.08 radius 1 goes to 1.08.
        auto fwd = [&](double t) {
            double s = t;
            for (int p = 2; p <= 7; ++p) {
                const bool used = (am & 0xFF) == 3 ? p == 3 : (am & 0xFF) == 5 ? p <= 5 : true;
                if (used) s += c[p] * std::pow(t, p);
            }
            return s;
        };
        auto rad = [&](double t) {
            if (model > 0) return fwd(t);
            // Bisection needs fwd to rise over [0, 10], which the coefficients used in the tests
            // here ensure. Sixty halvings shrink the interval to less than double precision can
            // resolve near radius 1.
            double lo = 0, hi = 10;  // bisection for the inverse
            for (int i = 0; i < 60; ++i) {
                const double mid = (lo + hi) / 2;
                (fwd(mid) < t ? lo : hi) = mid;
            }
            return lo;
        };
        auto remap = [&](double t) {
            int sec = 0;
            if (st) {
                // If the six triplets are equal the sector makes no difference, and the first one
                // is used throughout.
                const bool six = [&] {
                    for (int k = 1; k < 6; ++k)
                        for (int j = 0; j < 3; ++j)
                            if (coef[3 * k + j] != coef[j]) return true;
                    return false;
                }();
                // |v| < r / 2 means within 30 degrees of the horizontal, which is sector 0 on the
                // right and 3 on the left. The others follow from the signs: u = 0.3, v = -0.4, r
                // = 0.5 gives sector 5.
                if (six) sec = std::fabs(v) < r / 2 ? (u > 0 ? 0 : 3) : v >= r / 2 ? (u > 0 ? 1 : 2) : (u > 0 ? 5 : 4);
            }
            const double a = coef[3 * sec], b = coef[3 * sec + 1], cc = coef[3 * sec + 2];
            // Stretches [a, cc] linearly onto [a, b] and leaves other radii alone. With 0.2, 0.35,
            // 0.7 a radius of 0.45 becomes 0.2 + 0.25 * 0.15 / 0.5 = 0.275. It is continuous at a
            // but jumps at cc, where 0.7 gives 0.35 and anything above stays as it is.
            return a <= t && t <= cc ? a + (t - a) * (b - a) / (cc - a) : t;
        };
        // The order matters: with 0x10000 the radius is stitched first and then put through the
        // polynomial, otherwise the polynomial's result is stitched.
        double rho = !st ? rad(r) : (am & 0xFF0000) == 0x10000 ? rad(remap(r)) : remap(rad(r));
        // The centre maps to itself; without this case the scaling by rho / r below would divide
        // zero by zero.
        if (r == 0) {
            *sx = cx;
            *sy = cy;
            return true;
        }
        *sx = cx + half * u * rho / r;
        *sy = cy + half * g * v * rho / r;
        return true;
    }
};

// Each model runs on both access paths and is compared with radial_ref, which works in double with
// no tables. Pixels are left out where the source position is near an edge or where a stitched map
// jumps.
TEST(GeometricTransforms, RadialModelsFollowTheirMaps)
{
    const double poly3[8] = {0, 0, 0, 0.08}, poly5[8] = {0, 0, 0, -0.05, 0, 0.02};
    const double poly7[8] = {0, 0, 0.01, 0.04, -0.01, 0.01, 0, 0.003}, sphere[8] = {0, 0, 1.6};
    // tol is 2 levels for models with bit 0x100, whose map is interpolated from tables, and 1
    // level for those computed directly.
    struct model_case { int model; const double *c; bool stitched; double tol; };
    const model_case cases[] = {
        {3, poly3, false, 1},       {-3, poly3, false, 1},     {5, poly5, false, 1},       {-5, poly5, false, 1},
        {7, poly7, false, 1},       {-7, poly7, false, 1},     {0x103, poly3, false, 2},   {-0x105, poly5, false, 2},
        {0x107, poly7, false, 2},   {115, sphere, false, 1},   {-115, sphere, false, 1},  {0x173, sphere, false, 2},
        {-0x173, sphere, false, 2}, {0x10005, poly5, true, 1}, {0x20003, poly3, true, 1}, {-0x10003, poly3, true, 1},
        {0x10105, poly5, true, 2},  {0x20103, poly3, true, 2},
    };
    // Stitched models run twice, once with equal triplets and once with six different ones, so
    // both the single-sector and the per-sector route are covered.
    for (const auto &mc : cases)
        for (int six = 0; six < (mc.stitched ? 2 : 1); ++six)
            for (int path = 0; path < 2; ++path)
                for (int W : {30, 31}) {
                    SCOPED_TRACE(testing::Message() << "model " << std::hex << mc.model << std::dec << " six " << six
                                                    << " blocks " << path << " width " << W);
                    const int H = 25;
                    mem s(1, 8, 1, W, H), d(1, 8, 1, W, H);
                    smooth(s);
                    blocks_only view(&s.img);
                    // W is larger than H, so M is W, once even and once odd. Unequal g, h and l
                    // make a mix-up between the axes or the factors show in the result.
                    radial_ref ref{mc.model, {}, W / 2.0 - 0.5, 12.2, 1.1, 0.95, 1.05, W > H ? W : H};
                    double coef[26] = {};
                    if (mc.stitched)
                        for (int k = 0; k < 6; ++k) {
                            coef[3 * k] = 0.2;
                            // For six different sectors the middle values run from 0.25 to 0.5;
                            // otherwise they are all 0.35. Lower and upper ends stay the same,
                            // which keeps the jump at one radius and lets ref.jump cover all
                            // sectors.
                            coef[3 * k + 1] = six ? 0.25 + 0.05 * k : 0.35;
                            coef[3 * k + 2] = 0.7;
                        }
                    // Eight elements are copied whatever the model, so each coefficient array in
                    // the table must have that many.
                    for (int i = 0; i < 8; ++i) coef[(mc.stitched ? 18 : 0) + i] = mc.c[i];
                    std::copy(coef, coef + 26, ref.coef);
                    const double centre[2] = {ref.cx, ref.cy};
                    ASSERT_EQ(qvip8_geotranpincushion2(nullptr, path ? &view.rec : &s.img, &d.img, mc.model, coef, centre,
                                                       ref.g, ref.h, ref.l, 'b'),
                              0);
                    int compared = 0;
                    for (int y = 0; y < H; ++y)
                        for (int x = 0; x < W; ++x) {
                            double sx, sy;
                            const bool in = ref.map(x, y, &sx, &sy);
                            if (!in || !(sx >= 0.5 && sx <= W - 1.5 && sy >= 0.5 && sy <= H - 1.5)) continue;
                            if (ref.jump(x, y) < 0.12) continue;  // two radius-table steps around the jump
                            ++compared;
                            ASSERT_NEAR(d.get(x, y), bilinear_at(s, 0, 0, W, H, sx, sy, 0), mc.tol) << x << "," << y;
                        }
                    // Makes sure that the exclusions have left enough pixels for the comparison to
                    // mean something.
                    EXPECT_GT(compared, 150);
                }
}

TEST(GeometricTransforms, RadialSpecialCases)
{
    // All coefficients 0 with an odd largest side: the identity (plain and
    // half-line maps, direct and tabulated).
    const double zero[8] = {};
    // The larger side is 9, so B is 8 and half is 4: the factor 2 / 8 and the scaling by 4 cancel
    // exactly, and the positions are whole numbers for nearest sampling. Zero coefficients make
    // the polynomial and its inverse the identity.
    for (int model : {3, -5, 7, 0x103, -0x107})
        for (double cx : {3.5, 3.0}) {
            SCOPED_TRACE(testing::Message() << "model " << model << " cx " << cx);
            mem s(2, 12, 2, 8, 9), d(2, 12, 2, 8, 9);
            s.pattern(3);
            const double centre[2] = {cx, 4};
            ASSERT_EQ(qvip8_geotranpincushion2(nullptr, &s.img, &d.img, model, zero, centre, 1, 1, 1, 'n'), 0);
            // Interpolated tables may put column 0 a rounding step below 0,
            // which nearest sampling refuses.
            const int from = (std::abs(model) & 0x100) ? 1 : 0;
            for (int y = 0; y < 9; ++y)
                for (int x = from; x < 8; ++x)
                    for (int c = 0; c < 2; ++c) ASSERT_EQ(d.get(x, y, c), s.get(x, y, c)) << x << "," << y;
        }
    // The cubic model and its inverse undo each other up to sampling.
    {
        mem s(1, 8, 1, 41, 41), a(1, 8, 1, 41, 41), b(1, 8, 1, 41, 41);
        smooth(s);
        const double k[1] = {0.05}, ki[1] = {-0.05}, centre[2] = {20, 20};
        ASSERT_EQ(qvip8_geotranpincushion(nullptr, &s.img, &a.img, 0, k, centre, 1, 'b'), 0);
        ASSERT_EQ(qvip8_geotranpincushion(nullptr, &a.img, &b.img, 0, ki, centre, 1, 'b'), 0);
        // Five pixels at the border are left out because one of the two passes takes radius 1 to
        // 1.05, a pixel beyond the edge. The tolerance of 6 levels allows for two rounds of
        // bilinear smoothing.
        for (int y = 5; y < 36; ++y)
            for (int x = 5; x < 36; ++x) ASSERT_NEAR(b.get(x, y), s.get(x, y), 6) << x << "," << y;
    }
    // Sphere of radius 1: normalised radius 1 and beyond comes out 0 (M = 21, half = 10).
    {
        mem s(1, 8, 1, 21, 21), d(1, 8, 1, 21, 21);
        for (auto &e : s.px) e = 200;
        const double sp[8] = {0, 0, 1}, centre[2] = {10, 10};
        for (int model : {115, 0x173}) {
            ASSERT_EQ(qvip8_geotranpincushion2(nullptr, &s.img, &d.img, model, sp, centre, 1, 1, 1, 'n'), 0);
            for (int y = 0; y < 21; ++y)
                for (int x = 0; x < 21; ++x) {
                    const double r2 = ((x - 10) * (x - 10) + (y - 10) * (y - 10)) / 100.0;
                    // Below a squared radius of 0.5 the sample lies at r / sqrt(1 - r * r) < 1,
                    // inside the image in any direction, so 200 is certain. Between 0.5 and 1 it
                    // may fall outside depending on the direction, and nothing is asserted.
                    if (r2 >= 1) {
                        ASSERT_EQ(d.get(x, y), 0) << x << "," << y;
                    } else if (r2 < 0.5) {
                        ASSERT_EQ(d.get(x, y), 200) << x << "," << y;
                    }
                }
        }
    }
    // Magnification 0 maps every pixel to the centre.
    {
        mem s(1, 8, 1, 9, 9), d(1, 8, 1, 9, 9);
        s.pattern();
        const double centre[2] = {3, 5};
        ASSERT_EQ(qvip8_geotranpincushion2(nullptr, &s.img, &d.img, 3, zero, centre, 1, 0, 0, 'n'), 0);
        for (int y = 0; y < 9; ++y)
            for (int x = 0; x < 9; ++x) ASSERT_EQ(d.get(x, y), s.get(3, 5));
    }
    // Stitch radius functions.
    const float abc[18] = {0.2f, 0.3f, 0.6f, 0, 0.5f, 1, 0, 0.5f, 1, 0, 0.5f, 1, 0, 0.5f, 1, 0.1f, 0.1f, 0.9f};
    // Radius 0.4 lies in the first triplet's range 0.2 to 0.6 and is mapped to 0.25; the next
    // check is above 0.6 and comes back unchanged.
    EXPECT_FLOAT_EQ(pfmath_drsstitch_f(abc, 0.4f), 0.2f + 0.2f * 0.1f / 0.4f);
    EXPECT_FLOAT_EQ(pfmath_drsstitch_f(abc, 0.7f), 0.7f);
    EXPECT_FLOAT_EQ(pfmath_drsstitcharc_f(abc, 0.4f, 0.0f, 0.4f), pfmath_drsstitch_f(abc, 0.4f));  // sector 0
    // The triplet 0.1, 0.1, 0.9 has equal first and second values, so its whole range collapses to
    // 0.1 whatever the radius.
    EXPECT_FLOAT_EQ(pfmath_drsstitcharc_f(abc, 0.3f, -0.4f, 0.5f), 0.1f);                          // sector 5
    // Sector 2 holds 0, 0.5, 1, which halves the radius: 0.5 becomes 0.25.
    EXPECT_FLOAT_EQ(pfmath_drsstitcharc_f(abc, -0.3f, 0.4f, 0.5f), 0.25f);                         // sector 2
}

TEST(GeometricTransforms, PiecewiseWarp)
{
    for (int mode : {int('n'), int('b')}) {
        SCOPED_TRACE(mode);
        mem s(1, 8, 3, 12, 10), d(1, 8, 3, 12, 10);
        s.pattern(8);
        // Control points just outside the corners, identical in source and
        // destination: identity.
        const int pts[8] = {-1, -1, 12, -1, -1, 10, 12, 10};
        // With the corners one pixel outside the image, each pixel has a control point in each of
        // its four quadrants, so none is set to 0 for lack of one.
        ASSERT_EQ(qvip8_geotranwarp(nullptr, &s.img, &d.img, 4, pts, pts, mode), 0);
        EXPECT_EQ(d.px, s.px);
        // Shifted by (2, 1): destination (x, y) = source (x + 2, y + 1), 0 outside.
        const int spts[8] = {1, 0, 14, 0, 1, 11, 14, 11};
        // Source points come first and destination points second; exchanging them would shift the
        // picture the other way.
        ASSERT_EQ(qvip8_geotranwarp(nullptr, &s.img, &d.img, 4, spts, pts, mode), 0);
        for (int y = 0; y < 10; ++y)
            for (int x = 0; x < 12; ++x)
                for (int c = 0; c < 3; ++c) ASSERT_EQ(d.get(x, y, c), x + 2 < 12 && y + 1 < 10 ? s.get(x + 2, y + 1, c) : 0);
    }
    // Pixels without a control point in one of their quadrants are 0.
    mem s(1, 8, 1, 10, 10), d(1, 8, 1, 10, 10);
    for (auto &e : s.px) e = 50;
    const int pts[10] = {2, 2, 7, 2, 2, 7, 7, 7, 4, 5};
    ASSERT_EQ(qvip8_geotranwarp(nullptr, &s.img, &d.img, 5, pts, pts, 'n'), 0);
    for (int y = 0; y < 10; ++y)
        for (int x = 0; x < 10; ++x) {
            // Pixels exactly on columns or rows 2 and 7 are left unchecked: the test asserts
            // nothing about whether a control point on the dividing line belongs to a quadrant.
            if (x < 2 || x > 7 || y < 2 || y > 7) {
                ASSERT_EQ(d.get(x, y), 0) << x << "," << y;
            }
            if (x > 2 && x < 7 && y > 2 && y < 7) {
                ASSERT_EQ(d.get(x, y), 50) << x << "," << y;
            }
        }
    // Control points at the int32 extremes are farther than the near ones (their squared
    // distances pass 2^63): the near corners are picked, and their warp is the identity.
    {
        const int far[16] = {2, 2, 7, 2, 2, 7, 7, 7, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MIN, INT32_MIN, INT32_MAX,
                             INT32_MAX, INT32_MAX};
        const int farsrc[16] = {2, 2, 7, 2, 2, 7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0};
        mem fd(1, 8, 1, 10, 10);
        ASSERT_EQ(qvip8_geotranwarp(nullptr, &s.img, &fd.img, 8, farsrc, far, 'n'), 0);
        for (int y = 3; y < 7; ++y)
            for (int x = 3; x < 7; ++x) ASSERT_EQ(fd.get(x, y), 50) << x << "," << y;
    }
    mem p5(1, 8, 5, 10, 10), p5d(1, 8, 5, 10, 10);
    // Three points cannot supply one for each quadrant, so the call refuses the count although the
    // array holds more.
    EXPECT_EQ(qvip8_geotranwarp(nullptr, &s.img, &d.img, 3, pts, pts, 'n'), QV_EARG);
    EXPECT_EQ(qvip8_geotranwarp(nullptr, &s.img, &d.img, 4, nullptr, pts, 'n'), QV_EARG);
    EXPECT_EQ(qvip8_geotranwarp(nullptr, &p5.img, &p5d.img, 4, pts, pts, 'n'), QV_EPIXIES);
}

TEST(GeometricTransforms, PolynomialWarp)
{
    mem s(1, 8, 1, 16, 14), d(1, 8, 1, 16, 14);
    s.pattern(9);
    // Four points identical in both images, order 0: an affine fit (1, x, y): identity.
    const double pts[8] = {0, 0, 15, 0, 0, 13, 15, 13};
    ASSERT_EQ(qvip8_geotranwarp2(nullptr, &s.img, &d.img, 4, pts, pts, 'n', 0), 0);
    EXPECT_EQ(d.px, s.px);
    // Points of a quadratic map, order 3: the map is recovered.
    auto fx = [](double x, double y) { return 1.5 + 0.9 * x + 0.05 * y + 0.01 * x * x - 0.004 * x * y; };
    auto fy = [](double x, double y) { return -0.5 + 0.02 * x + 1.05 * y + 0.006 * y * y; };
    double dp[2 * 12], sp[2 * 12];
    // Since 7 shares no factor with 16 and 5 none with 14, the twelve points have distinct columns
    // and distinct rows. Point 3 is (5, 1) and maps to about (6.28, 0.656). Twelve points exceed
    // the 6 terms, but they lie exactly on the map, so the fit has no residual beyond rounding.
    for (int i = 0; i < 12; ++i) {
        dp[2 * i] = (i * 7) % 16;
        dp[2 * i + 1] = (i * 5) % 14;
        sp[2 * i] = fx(dp[2 * i], dp[2 * i + 1]);
        sp[2 * i + 1] = fy(dp[2 * i], dp[2 * i + 1]);
    }
    ASSERT_EQ(qvip8_geotranwarp2(nullptr, &s.img, &d.img, 12, sp, dp, 'n', 3), 0);
    int compared = 0;
    for (int y = 0; y < 14; ++y)
        for (int x = 0; x < 16; ++x) {
            const double sx = fx(x, y), sy = fy(x, y);
            const double tx = sx - std::floor(sx), ty = sy - std::floor(sy);
            if (std::fabs(tx - 0.5) < 0.01 || std::fabs(ty - 0.5) < 0.01) continue;  // rounding ties
            // lround also rounds negative positions to the nearest pixel, so -0.3 counts as column
            // 0 and -0.7 as column -1, outside.
            const int ix = static_cast<int>(std::lround(sx)), iy = static_cast<int>(std::lround(sy));
            ++compared;
            ASSERT_EQ(d.get(x, y), ix >= 0 && ix < 16 && iy >= 0 && iy < 14 ? s.get(ix, iy) : 0) << x << "," << y;
        }
    EXPECT_GT(compared, 150);
    EXPECT_EQ(qvip8_geotranwarp2(nullptr, &s.img, &d.img, 3, pts, pts, 'n', 0), QV_EARG);
    EXPECT_EQ(qvip8_geotranwarp2(nullptr, &s.img, &d.img, 4, pts, pts, 'n', -1), QV_EARG);
    EXPECT_EQ(qvip8_geotranwarp2(nullptr, &s.img, &d.img, 4, pts, pts, 'n', 3), QV_EARG);  // 6 terms, 4 points
}

TEST(GeometricTransforms, ErrorsNonFinitePositionsAndAbort)
{
    mem s(1, 8, 1, 8, 8), d(1, 8, 1, 8, 8), f(16, 0, 1, 8, 8), w(4, 32, 1, 8, 8);
    s.pattern();
    // Sized for a stitched model, since one of the calls below passes a model with stitch bits
    // set.
    const double c[2] = {3, 3}, coef[26] = {0, 0, 0, 0.1};
    EXPECT_EQ(rotate(nullptr, &f.img, &f.img, 3, 3, 10, 1, 1, 0, 0, 'b'), QV_ETYPE);
    EXPECT_EQ(rotate(nullptr, &w.img, &w.img, 3, 3, 10, 1, 1, 0, 0, 'b'), QV_ETYPE);
    EXPECT_EQ(qvip8_geotranrotate2(nullptr, &s.img, &d.img, nullptr, nullptr, nullptr, 0, 1, 1, 0, 0, 'n'), QV_EARG);
    // A g of 0 is refused, whereas 0 for the two magnifications after it is a valid request, as
    // RadialSpecialCases shows.
    EXPECT_EQ(qvip8_geotranpincushion2(nullptr, &s.img, &d.img, 3, coef, c, 0, 1, 1, 'n'), QV_EARG);
    EXPECT_EQ(qvip8_geotranpincushion2(nullptr, &s.img, &d.img, 4, coef, c, 1, 1, 1, 'n'), QV_EARG);
    // This model sets both stitch bits, 0x10000 and 0x20000, which would ask for the stitch before
    // and after the polynomial at once.
    EXPECT_EQ(qvip8_geotranpincushion2(nullptr, &s.img, &d.img, 0x30003, coef, c, 1, 1, 1, 'n'), QV_EARG);
    EXPECT_EQ(qvip8_geotranpincushion2(nullptr, &s.img, &d.img, 3, nullptr, c, 1, 1, 1, 'n'), QV_EARG);
    EXPECT_EQ(qvip8_geotranpincushion(nullptr, &s.img, &d.img, 0, nullptr, c, 1, 'n'), QV_EARG);
    EXPECT_EQ(qvip8_geotranpincushion2(nullptr, &f.img, &f.img, 3, coef, c, 1, 1, 1, 'n'), QV_ETYPE);
    // Images that differ in pixies or type, on the block-transfer paths too.
    mem p3(1, 8, 3, 8, 8), w16(2, 16, 1, 8, 8);
    const int pts[8] = {-1, -1, 8, -1, -1, 8, 8, 8};
    const double dpts[8] = {0, 0, 7, 0, 0, 7, 7, 7};
    for (qvimage *other : {&p3.img, &w16.img}) {
        EXPECT_EQ(rotate(nullptr, &s.img, other, 3, 3, 10, 1, 1, 0, 0, 'b'), QV_EARG);
        EXPECT_EQ(rotate(nullptr, &s.img, other, 3, 3, 10, 1, 1, 0, 0, 'b' | 0x200), QV_EARG);
        EXPECT_EQ(qvip8_geotranwarp(nullptr, &s.img, other, 4, pts, pts, 'n'), QV_EARG);
        EXPECT_EQ(qvip8_geotranwarp2(nullptr, &s.img, other, 4, dpts, dpts, 'n', 0), QV_EARG);
    }
    // A position that is not a number samples 0 on both paths.
    for (int mode : {int('n'), int('b'), 'n' | 0x200, 'b' | 0x200}) {
        // Filled with 7 first, so the zeros found afterwards must have been written by the call
        // and are not left over.
        for (auto &e : d.px) e = 7;
        ASSERT_EQ(rotate(nullptr, &s.img, &d.img, 3, 3, std::numeric_limits<double>::quiet_NaN(), 1, 1, 0, 0, mode), 0);
        for (auto e : d.px) ASSERT_EQ(e, 0);
    }
    // Abort at line 8: rotation on both paths, radial, warp.
    for (int which = 0; which < 4; ++which) {
        SCOPED_TRACE(which);
        mem a(1, 8, 1, 12, 20), b(1, 8, 1, 12, 20);
        for (auto &e : a.px) e = 9;
        abort_at ab(8, 5);
        const double cc[2] = {6, 10}, k0[8] = {};
        const int pts[8] = {0, 0, 11, 0, 0, 19, 11, 19};
        int r = which == 0 ? rotate(ab.get(), &a.img, &b.img, 6, 10, 0, 1, 1, 0, 0, 'n')
                : which == 1 ? rotate(ab.get(), &a.img, &b.img, 6, 10, 0, 1, 1, 0, 0, 'n' | 0x200)
                : which == 2 ? qvip8_geotranpincushion2(ab.get(), &a.img, &b.img, 3, k0, cc, 1, 1, 1, 'n')
                             : qvip8_geotranwarp(ab.get(), &a.img, &b.img, 4, pts, pts, 'n');
        ASSERT_EQ(r, 5);
        EXPECT_EQ(b.get(3, 7), 9);
        EXPECT_EQ(b.get(3, 8), 0);
    }
    // The block-transfer path asks once more and returns the second answer.
    struct twice {
        // Must stay the first member: f receives a pointer to it and casts that back to the whole
        // struct to reach the counter.
        qvabort base{f};
        int asked = 0;
        static int f(qvabort *self, int a, int b)
        {
            auto *me = reinterpret_cast<twice *>(self);
            // Calls for other lines, or with b of 0 or less, let the work go on and are not
            // counted, so asked counts just the questions that are answered with an abort.
            if (b <= 0 || a != 8) return 0;
            return ++me->asked == 1 ? 5 : 6;
        }
    } ab;
    mem a(1, 8, 1, 12, 20), b(1, 8, 1, 12, 20);
    // The two answers differ, 5 and then 6, which shows which of them the call returns; the count
    // of 2 confirms that it did not ask a third time.
    EXPECT_EQ(rotate(&ab.base, &a.img, &b.img, 6, 10, 0, 1, 1, 0, 0, 'n' | 0x200), 6);
    EXPECT_EQ(ab.asked, 2);
}

}  // namespace
