// Every element conversion kernel checked against the reference of its
// formulas: all values of 8- and 16-bit sources, edge tables of 32-bit and
// real sources, odd, negative and zero strides, in-place use, and count 0.
#include <gtest/gtest.h>

#include <random>

#include "tests/primitives/convert_test_support.hpp"

using namespace convtest;

namespace {

// Counts around the byte boundaries, then 32, 33, 39 and -1, for which a plain C++ shift of a
// 32-bit operand is undefined. The expected result for those comes from the reference.
const std::vector<int> k_shifts = {0, 1, 3, 4, 7, 8, 9, 12, 15, 16, 17, 23, 24, 25, 31, 32, 33, 39, -1};
// Shorter list for kernels that also vary the mask argument, and for callers that ask for few
// parameters.
const std::vector<int> k_few_shifts = {0, 4, 8, 16, 31, 32};
const std::vector<std::uint32_t> k_masks = {0, 0xFFFFFFFFu, 0xFFu, 0x0FF0u, 0xF00Fu, 0x5555AAAAu, 0x80000001u,
                                            0xFFFF0000u};
const std::vector<std::uint32_t> k_few_masks = {0xFFFFFFFFu, 0x0FF0u, 0xF00Fu, 0x5555AAAAu};
// Scale and limit values travel in the same argument as the mask, which is why these lists have
// the mask's type.
const std::vector<std::uint32_t> k_scales = {255, 65535, 4294967295u, 1000, 1, 3};
const std::vector<std::uint32_t> k_limits = {0, 1, 15, 255, 256, 1000, 65535, 65536, 4294967295u};

// Shift and mask arguments worth trying for a kernel; arguments a kernel
// ignores get a nonzero value it must not use.
std::vector<std::pair<int, std::uint32_t>> params(const desc &k, bool few)
{
    const bool shifts = k.right || k.left;
    const bool uses_mask = k.mask || k.scale || k.clamp;
    // A kernel that doesn't shift gets 13, and one that doesn't use the mask argument gets
    // 0xDEADBEEF, so reading an ignored argument is likely to disturb the result.
    std::vector<int> ss = shifts ? (few || uses_mask ? k_few_shifts : k_shifts) : std::vector<int>{13};
    std::vector<std::uint32_t> ms = {0xDEADBEEFu};
    // One argument serves three roles, so scale is tested first, then clamp, then mask. Scales and
    // limits are tried in full even when few is set; masks are cut down when few is set or the
    // kernel also shifts.
    if (k.scale) ms = k_scales;
    else if (k.clamp) ms = k_limits;
    else if (k.mask) ms = (few || shifts) ? k_few_masks : k_masks;
    std::vector<std::pair<int, std::uint32_t>> out;
    // Full cross product: a kernel with shift and mask gets 6 * 4 = 24 pairs, while one that
    // merely shifts gets 19 pairs, or 6 when few is set.
    for (int s : ss)
        for (std::uint32_t m : ms) out.push_back({s, m});
    return out;
}

std::vector<std::uint32_t> edge_u32()
{
    std::vector<std::uint32_t> v = {0,          1,          2,          0x7F,       0x80,       0xFF,
                                    0x100,      0x1234,     0x7FFF,     0x8000,     0xFFFF,     0x10000,
                                    0x123456,   0xFFFFFF,   0x1000000,  0x12345678, 0x7FFFFFFF, 0x80000000,
                                    0x80000001, 0xDEADBEEF, 0xFFFFFF00, 0xFFFFFFFE, 0xFFFFFFFF, 0x10000001};
    // The fixed seed gives the same 40 extra values on each run, so a failure can be reproduced.
    // The table has 64 entries in total.
    std::mt19937 g(7);
    for (int i = 0; i < 40; ++i) v.push_back(g());
    return v;
}

// Builds the edge values in the source's own precision. They sit around the limits and scales used
// above, around the ends of the 32-bit integer ranges, and at zeros, infinities and NaNs of both
// signs.
template <typename R>
std::vector<R> edge_reals()
{
    const R inf = std::numeric_limits<R>::infinity();
    // Some entries coincide for float: 4294967295 rounds to 4294967296, whereas 4294967040 is the
    // largest float below 2^32 and stays exact.
    std::vector<R> v = {R(0),
                        -R(0),
                        R(0.25),
                        R(0.5),
                        R(0.7),
                        R(0.999),
                        std::nextafter(R(1), R(0)),
                        R(1),
                        std::nextafter(R(1), R(2)),
                        R(1.5),
                        R(2),
                        R(7.9),
                        R(15),
                        R(15.5),
                        R(20),
                        R(254.9),
                        R(255),
                        R(255.5),
                        R(256),
                        R(300.7),
                        R(999.9),
                        R(1000),
                        R(65534.9),
                        R(65535),
                        R(65535.5),
                        R(65536),
                        R(16777216),
                        R(2147483647.0),
                        R(2147483648.0),
                        R(4294967040.0),
                        R(4294967294.0),
                        R(4294967295.0),
                        R(4294967296.0),
                        R(1e10),
                        R(9.3e18),
                        R(1e30),
                        std::numeric_limits<R>::max(),
                        std::numeric_limits<R>::denorm_min(),
                        std::numeric_limits<R>::min(),
                        R(-0.5),
                        R(-1),
                        R(-2),
                        R(-255),
                        R(-2147483648.0),
                        R(-2147483649.0),
                        R(-1e10),
                        R(-1e30),
                        -std::numeric_limits<R>::max(),
                        inf,
                        -inf,
                        std::numeric_limits<R>::quiet_NaN(),
                        -std::numeric_limits<R>::quiet_NaN()};
    // These values matter for narrowing to float. 1e39 exceeds its range and 0.1 has to be
    // rounded. Of the last two, ordinary round-to-nearest sends the first to infinity and keeps
    // the second finite.
    if (sizeof(R) == 8) {
        v.push_back(R(1e39));
        v.push_back(R(-1e39));
        v.push_back(R(0.1));
        v.push_back(R(3.4028235677973366e38));  // just beyond the largest float
        v.push_back(R(3.4028234663852886e38));  // the largest float
    }
    return v;
}

// Source values for a kernel: all values of 8/16-bit integers, edge tables otherwise.
std::vector<unsigned char> values_for(const desc &k)
{
    // The source type is a single character; 'd' is handled by the default branch.
    switch (k.s) {
    case '1': return all_values(1);
    case '2': return all_values(2);
    case '4': return as_bytes(edge_u32());
    case 'f': return as_bytes(edge_reals<float>());
    default: return as_bytes(edge_reals<double>());
    }
}

// A short mixed sample (for the stride and in-place checks).
std::vector<unsigned char> sample_for(const desc &k, std::size_t n)
{
    std::vector<unsigned char> all = values_for(k);
    const std::size_t total = all.size() / k.ssize;
    std::vector<unsigned char> v(n * k.ssize);
    std::mt19937 g(11);
    for (std::size_t i = 0; i < n; ++i) {
        // A table shorter than 4 * n is taken in order, otherwise elements are drawn at random.
        // With n 37 the limit is 148, so the 64 uint32 edges give their first 37 entries, while
        // the 256 byte values are drawn from at random.
        const std::size_t j = i < total && total < 4 * n ? i : g() % total;
        std::memcpy(&v[i * k.ssize], &all[j * k.ssize], k.ssize);
    }
    return v;
}

// Every source value (8/16 bits) or every edge value, with the kernel's
// layout strides (the strided kernels with strides equal to the element sizes).
void check_every_value(char source)
{
    for (const desc &k : typed_kernels()) {
        if (k.s != source) continue;
        SCOPED_TRACE(k.name);
        const std::vector<unsigned char> vals = values_for(k);
        // 16-bit sources already bring 65536 values per parameter pair, so they use the short
        // parameter lists.
        for (auto [s, m] : params(k, k.ssize == 2)) {
            std::string why;
            // A fatal assertion leaves this function, so the first mismatch ends the check for the
            // remaining kernels of this source type. The trace adds the kernel's name to the
            // message.
            ASSERT_EQ(run_and_check(k, vals, k.ssize, k.dsize, s, m, &why), 0) << why;
        }
    }
}

TEST(ConvertKernels, EveryUint8Value) { check_every_value('1'); }
TEST(ConvertKernels, EveryUint16Value) { check_every_value('2'); }
TEST(ConvertKernels, Uint32EdgeValues) { check_every_value('4'); }
TEST(ConvertKernels, FloatEdgeValues) { check_every_value('f'); }
TEST(ConvertKernels, DoubleEdgeValues) { check_every_value('d'); }

// Strided kernels with odd, negative and zero strides.
TEST(ConvertKernels, StridedLayouts)
{
    for (const desc &k : typed_kernels()) {
        if (k.layout != desc::strided) continue;
        SCOPED_TRACE(k.name);
        const std::vector<unsigned char> vals = sample_for(k, 37);
        const std::int64_t a = k.ssize, b = k.dsize;
        // For a 4-byte source and a 2-byte destination these become {5, 2}, {4, 5}, {-4, 2}, {4,
        // -2}, {-12, -5}, {11, -5}, {0, 2} and {-7, 13}. Odd strides put multi-byte elements at
        // unaligned addresses, and -7 makes 8-byte sources overlap, which is harmless because they
        // are just read.
        const std::int64_t strides[][2] = {{a + 1, b},        {a, 2 * b + 1},          {-a, b},  {a, -b},
                                           {-3 * a, -b - 3}, {2 * a + 3, -2 * b - 1}, {0, b}, {-7, 13}};
        for (auto &st : strides) {
            for (auto [s, m] : params(k, true)) {
                std::string why;
                ASSERT_EQ(run_and_check(k, vals, st[0], st[1], s, m, &why), 0) << why;
            }
        }
        // A zero destination stride leaves the last element's value.
        const auto p = params(k, true)[0];
        std::string why;
        ASSERT_EQ(run_and_check(k, vals, a, 0, p.first, p.second, &why), 0) << why;
    }
}

// Fixed-stride kernels place their elements at their own strides whatever
// the stride arguments say.
TEST(ConvertKernels, FixedStrideLayouts)
{
    for (const desc &k : typed_kernels()) {
        if (k.layout != desc::fixed) continue;
        SCOPED_TRACE(k.name);
        for (auto [s, m] : params(k, false)) {
            std::string why;
            // Strides of 0 are passed on purpose: a kernel that obeyed them would read and write a
            // single place.
            ASSERT_EQ(run_and_check(k, values_for(k), 0, 0, s, m, &why), 0) << why;
        }
    }
}

// count 0 with null pointers touches nothing (and must not crash).
TEST(ConvertKernels, CountZeroWithNullPointers)
{
    for (const auto &k : all_kernels()) {
        SCOPED_TRACE(k.name);
        k.fn(nullptr, nullptr, 4, -4, 0, 3, 0xFF);
        unsigned char buf[16];
        std::memset(buf, 0x77, sizeof buf);
        // Now with valid pointers: source and destination are the two halves of buf, and both must
        // keep 0x77.
        k.fn(buf, buf + 8, 1, 1, 0, 3, 0xFF);
        for (unsigned char c : buf) EXPECT_EQ(c, 0x77);
    }
}

// Same-size kernels run in place with equal strides; narrowing contiguous
// kernels run in place and leave the result at the start of the buffer.
TEST(ConvertKernels, InPlace)
{
    int checked = 0;
    for (const desc &k : typed_kernels()) {
        const bool same = k.ssize == k.dsize;
        const bool narrowing_contiguous = k.layout == desc::contiguous && k.dsize < k.ssize;
        // Widening kernels are left out because their output would overrun source elements not yet
        // read. Narrowing is possible front to back: for 4 to 2 bytes, element 1 is read from
        // bytes 4 to 7 and written to bytes 2 and 3, which element 0 has already given up.
        if (!(same && k.layout != desc::fixed) && !narrowing_contiguous) continue;
        SCOPED_TRACE(k.name);
        ++checked;
        const std::vector<unsigned char> vals = sample_for(k, 41);
        const std::uint64_t n = vals.size() / k.ssize;
        std::vector<std::int64_t> strides = {k.ssize};
        // Wider and reversed strides apply just to strided kernels of equal sizes, where each
        // result lands on its own source.
        if (same && k.layout == desc::strided) {
            strides.push_back(3 * k.ssize);
            strides.push_back(-2 * k.ssize);
        }
        for (std::int64_t st : strides) {
            for (auto [s, m] : params(k, true)) {
                // A fresh buffer for each parameter pair, since the kernel overwrites its source.
                strided_buffer buf(n, k.ssize, st, 0x3C);
                for (std::uint64_t i = 0; i < n; ++i) std::memcpy(buf.at(i, st), &vals[i * k.ssize], k.ssize);
                std::vector<unsigned char> want(n * k.dsize);
                // The expected results must be computed before the kernel runs; afterwards the
                // source values are gone.
                for (std::uint64_t i = 0; i < n; ++i) reference(k, buf.at(i, st), &want[i * k.dsize], s, m);
                // A narrowing kernel packs its results at the destination size, so they are read
                // back with that stride, not with the one used to fill the buffer.
                const std::int64_t dst_stride = same ? st : k.dsize;
                k.fn(buf.at(0, st), buf.at(0, st), st, dst_stride, n, s, m);
                for (std::uint64_t i = 0; i < n; ++i)
                    ASSERT_EQ(std::memcmp(buf.at(i, dst_stride), &want[i * k.dsize], k.dsize), 0)
                        << "element " << i << " stride " << st << " shift " << s << " mask " << m;
            }
        }
    }
    // Guards the filter above: if it stopped matching kernels, the loop would otherwise pass
    // without testing them.
    EXPECT_GT(checked, 60);
}

TEST(ConvertRoster, EveryNameIsPresentOnce)
{
    // Adding or removing a kernel in the roster means changing this number too.
    EXPECT_EQ(all_kernels().size(), 271u);
    std::vector<pfbixfunc> seen;
    for (const auto &k : all_kernels()) {
        ASSERT_NE(k.fn, nullptr) << k.name;
        // The table tests identify kernels by address. If two names shared one address, a wrong
        // table entry could pass there unnoticed.
        for (pfbixfunc f : seen) EXPECT_NE(f, k.fn) << k.name << " shares its code address";
        seen.push_back(k.fn);
    }
}

TEST(ConvertRoster, NoOpKernelTouchesNothing)
{
    unsigned char a[8] = {1, 2, 3, 4, 5, 6, 7, 8}, b[8] = {};
    npfbix_0to0(a, b, 1, 1, 8, 3, 0xFF);
    for (unsigned char c : b) EXPECT_EQ(c, 0);
    // Here the count is 1000, so unlike the count 0 test this shows that the pointers are not
    // followed even when elements are requested.
    npfbix_0to0(nullptr, nullptr, 1, 1, 1000, 0, 0);
}

}  // namespace
