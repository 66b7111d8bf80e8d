// The converting copy's kept line steps read by many threads at once: threads
// that share record values and threads with values of their own, more values
// in all than the table keeps (so entries are replaced while other threads read
// them), give the bytes of the same call made alone through the line transfers.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <iterator>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "fuzz/unmapped_image.hpp"
#include "qv_copy_ops.h"
#include "qv_image.h"

namespace {

struct conversion {
    int st, sbits, selem, dt, dbits, delem, bitmode, scale;
};
// Conversions whose steps differ while the records differ only in type: a
// look-up that paired one entry's key with another's steps would store other
// bytes.
const conversion conversions[] = {
    {QVIM_UINT8, 8, 1, QVIM_FLOAT, 0, 4, 0, 0},     {QVIM_UINT16, 16, 2, QVIM_FLOAT, 0, 4, 0, 's'},
    {QVIM_FLOAT, 0, 4, QVIM_UINT8, 8, 1, 0, 0},     {QVIM_UINT8, 8, 1, QVIM_DOUBLE, 0, 8, 0, 0},
    {QVIM_UINT16, 12, 2, QVIM_UINT8, 8, 1, 'm', 0}, {QVIM_UINT8, 8, 1, QVIM_UINT16, 10, 2, 'l', 0},
};
struct extent {
    int w, h;
};
const extent extents[] = {{1, 1}, {17, 9}, {5, 3}, {8, 2}};
constexpr int kThreads = 6;
constexpr int kRounds = 40;

// One call's images: rows of w + x0 pixels (window from x0) with `pad` bytes more,
// bottom-up when asked, every byte from a seed.
struct images {
    std::vector<unsigned char> s, d;
    qvimage src{}, dst{};
    images(const conversion &c, extent e, int x0, int pad, bool bottom_up, uint32_t seed)
    {
        const int w = e.w + x0, sp = w * c.selem + pad, dp = w * c.delem + pad + 1;
        s.resize(static_cast<size_t>(sp) * e.h);
        d.resize(static_cast<size_t>(dp) * e.h);
        uint32_t r = seed * 2654435761u + 1u;
        for (auto &b : s) {
            r = r * 1664525u + 1013904223u;
            b = static_cast<unsigned char>(r >> 24);
        }
        if (c.st == QVIM_FLOAT)  // finite values of a modest range
            for (size_t i = 3; i < s.size(); i += 4) s[i] = static_cast<unsigned char>(0x3F + (s[i] & 1) * 0x80);
        for (auto &b : d) b = 0xA5;
        const qvxy dims{w, e.h};
        unsigned char *s0 = s.data() + (bottom_up ? static_cast<size_t>(sp) * (e.h - 1) : 0);
        unsigned char *d0 = d.data() + (bottom_up ? static_cast<size_t>(dp) * (e.h - 1) : 0);
        EXPECT_EQ(qvimage_memory(&src, s0, &dims, bottom_up ? -sp : sp, c.st, c.sbits, 1, QVIM_HINT_GREY, 0), 0);
        EXPECT_EQ(qvimage_memory(&dst, d0, &dims, bottom_up ? -dp : dp, c.dt, c.dbits, 1, QVIM_HINT_GREY, 0), 0);
        for (qvimage *img : {&src, &dst}) {
            if (img->data.pixtype == QVIM_FLOAT || img->data.pixtype == QVIM_DOUBLE) {
                img->data.use.minimum = -3.0f;
                img->data.place.maximum = 3.0f;
            }
            EXPECT_EQ(qvimage_setwind(img, x0, 0, x0 + e.w, e.h), 0);
        }
    }
};

// Case k of thread t: the conversion and extent from k; threads below half share
// their record values, the others have a window of their own (x0 = t).
struct call_case {
    const conversion &c;
    extent e;
    int x0, pad;
    bool bottom_up;
};
constexpr int kCases = static_cast<int>(std::size(conversions) * std::size(extents));
call_case case_of(int t, int k)
{
    const conversion &c = conversions[static_cast<size_t>(k) % std::size(conversions)];
    const extent e = extents[static_cast<size_t>(k) / std::size(conversions)];
    return call_case{c, e, t < kThreads / 2 ? 0 : t, (k + t) % 3, (k + t) % 4 == 3};
}

}  // namespace

TEST(SharedTables, ConvertingCopiesInThreadsMatchOneCallAlone)
{
    // The bytes of each case, from the line transfers alone (no table).
    std::vector<std::vector<unsigned char>> expected(static_cast<size_t>(kThreads * kCases));
    std::vector<int> expected_status(expected.size());
    for (int t = 0; t < kThreads; ++t)
        for (int k = 0; k < kCases; ++k) {
            const call_case cc = case_of(t, k);
            images im(cc.c, cc.e, cc.x0, cc.pad, cc.bottom_up, static_cast<uint32_t>(k));
            unmapped us(&im.src), ud(&im.dst);
            const size_t at = static_cast<size_t>(t * kCases + k);
            expected_status[at] = qvip8_copyconvert(nullptr, &us.rec, &ud.rec, cc.c.bitmode, cc.c.scale, 0, 0);
            expected[at] = im.d;
        }
    std::atomic<int> wrong{0}, ready{0};
    std::vector<std::string> first(kThreads);
    auto run = [&](int t) {
        std::vector<images> own;
        own.reserve(kCases);  // the records point into the rows: never moved
        for (int k = 0; k < kCases; ++k) {
            const call_case cc = case_of(t, k);
            own.emplace_back(cc.c, cc.e, cc.x0, cc.pad, cc.bottom_up, static_cast<uint32_t>(k));
        }
        ready.fetch_add(1);
        while (ready.load() < kThreads) std::this_thread::yield();
        for (int round = 0; round < kRounds; ++round)
            for (int i = 0; i < kCases; ++i) {
                // The threads that share values go through the cases in one order (their
                // misses meet on the same entries), the others each in an order of their own;
                // each case twice in a row (the second call finds the steps unless replaced).
                const int k = (i * 5 + (t < kThreads / 2 ? 0 : t * 7) + round) % kCases;
                const call_case cc = case_of(t, k);
                images &im = own[static_cast<size_t>(k)];
                const size_t at = static_cast<size_t>(t * kCases + k);
                for (int again = 0; again < 2; ++again) {
                    std::fill(im.d.begin(), im.d.end(), static_cast<unsigned char>(0xA5));
                    const int r = qvip8_copyconvert(nullptr, &im.src, &im.dst, cc.c.bitmode, cc.c.scale, 0, 0);
                    if (r != expected_status[at] || im.d != expected[at]) {
                        if (wrong.fetch_add(1) == 0)
                            first[static_cast<size_t>(t)] = "thread " + std::to_string(t) + " case " +
                                                            std::to_string(k) + " round " + std::to_string(round);
                    }
                }
            }
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) threads.emplace_back(run, t);
    for (std::thread &th : threads) th.join();
    std::string where;
    for (const std::string &s : first) where += s;
    EXPECT_EQ(wrong.load(), 0) << where;
}
