// Time-code decoding of encoded lines: given and measured bit cells, fixed
// and histogram thresholds, the check, and arbitrary line content. ffmpeg's
// readvitc filter, where installed, reads the same encoded lines.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <random>
#include <string>

#include "ops_helpers.hpp"
#include "qv_measure.h"
#include "vitc_encoder.hpp"
#include "tool_support.hpp"

namespace {

using qvtest::mem;
using namespace vitctest;

timecode sample_time()
{
    timecode t;
    t.hours = 21;
    t.minutes = 47;
    t.seconds = 38;
    t.frames = 29;
    t.colourframe = true;
    t.fieldmark = true;
    t.binarygroup = 2;
    for (int k = 0; k < 8; ++k) t.user[k] = uint8_t((k * 5 + 3) & 0xF);
    return t;
}

// An 8-bit image of `rows` lines of width w at level lo, with `px` in line `at`.
struct frame_image {
    mem m;
    frame_image(int w, int rows, int at, const std::vector<uint8_t> &px, uint8_t lo = 16) : m(QVIM_UINT8, 8, 1, w, rows)
    {
        for (int y = 0; y < rows; ++y)
            for (int x = 0; x < w; ++x) m.set(x, y, y == at ? px[x] : lo);
    }
};

void expect_time(const qvvitc &v, const timecode &t)
{
    EXPECT_EQ(v.hours, t.hours);
    EXPECT_EQ(v.minutes, t.minutes);
    EXPECT_EQ(v.seconds, t.seconds);
    EXPECT_EQ(v.frames, t.frames);
    EXPECT_EQ(v.dropframe, t.dropframe);
    EXPECT_EQ(v.colourframe, t.colourframe);
    EXPECT_EQ(v.fieldmark, t.fieldmark);
    EXPECT_EQ(v.binarygroup, t.binarygroup);
    for (int k = 0; k < 8; ++k) EXPECT_EQ(v.userbits[k], t.user[k]) << k;
}

TEST(Vitc, DecodesGivenAndMeasuredCells)
{
    const timecode t = sample_time();
    const std::vector<int> b = bits(groups(t));
    struct c {
        double start, width;
        int64_t rate;
    } cases[] = {
        {30.5, 7.5, 13500},  // 60 eighths
        {30.5, 7.5, 0},      // first pulse 7 pixels: c = 56
        {30.0, 7.0, 0},      // whole-pixel cells
        {20.0, 8.0, 0},
        {20.0, 8.0, 14333},  // 64 eighths
    };
    for (const c &k : cases) {
        SCOPED_TRACE(testing::Message() << k.start << " " << k.width << " " << k.rate);
        frame_image f(780, 7, 4, line(b, 780, k.start, k.width, 16, 200));
        f.m.window(0, 1, 780, 7);  // window line 3 holds the code
        qvvitc v{};
        ASSERT_EQ(qvip8_smptevitcdecode(nullptr, &f.m.img, k.rate, 0, &v), 4);
        expect_time(v, t);
    }
}

TEST(Vitc, CheckThresholdsAndTrailingSamples)
{
    const timecode t = sample_time();
    std::vector<uint8_t> g = groups(t);
    std::vector<int> b = bits(g);
    qvvitc v{}, untouched{};
    untouched.hours = 99;
    // No pulses anywhere: 0 and the record untouched.
    frame_image empty(720, 5, 0, std::vector<uint8_t>(720, 16));
    v = untouched;
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &empty.m.img, 13500, 0, &v), 0);
    EXPECT_EQ(v.hours, 99);
    // One data bit flipped: the check fails; flag 2 accepts it.
    std::vector<int> flipped = b;
    flipped[2 + 10 * 4 + 1] ^= 1;  // minute units bit 1
    frame_image bad(720, 3, 1, line(flipped, 720, 30.5, 7.5, 16, 200));
    v = untouched;
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &bad.m.img, 13500, 0, &v), 0);
    EXPECT_EQ(v.hours, 99);
    ASSERT_EQ(qvip8_smptevitcdecode(nullptr, &bad.m.img, 13500, QV_VITC_NOCHECK, &v), 2);
    EXPECT_EQ(v.minutes, t.minutes ^ 2);
    // A set sample after the code fails the line unless flag 2 is given.
    std::vector<uint8_t> px = line(b, 720, 30.5, 7.5, 16, 200);
    px[715] = 200;
    frame_image tail(720, 1, 0, px);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &tail.m.img, 13500, 0, &v), 0);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &tail.m.img, 13500, QV_VITC_NOCHECK, &v), 1);
    // A background above the fixed threshold: only the histogram threshold decodes.
    frame_image bright(720, 2, 1, line(b, 720, 30.5, 7.5, 100, 220), 100);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &bright.m.img, 13500, 0, &v), 0);
    v = untouched;
    ASSERT_EQ(qvip8_smptevitcdecode(nullptr, &bright.m.img, 13500, QV_VITC_HISTOGRAM, &v), 2);
    expect_time(v, t);
    frame_image dark(720, 1, 0, line(b, 720, 30.5, 7.5, 40, 200), 40);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &dark.m.img, 0, QV_VITC_HISTOGRAM, &v), 1);
    // 16-bit lines are read as 8-bit values.
    mem wide(QVIM_UINT16, 16, 1, 720, 1);
    std::vector<uint8_t> p8 = line(b, 720, 30.5, 7.5, 16, 200);
    for (int x = 0; x < 720; ++x) wide.set(x, 0, p8[x] * 257);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &wide.img, 13500, 0, &v), 1);
}

TEST(Vitc, RefusalsAbortAndArbitraryContent)
{
    const std::vector<int> b = bits(groups(sample_time()));
    frame_image f(720, 20, 12, line(b, 720, 30.5, 7.5, 16, 200));
    qvvitc v{};
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, nullptr, 13500, 0, &v), QV_EARG);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &f.m.img, 100, 0, &v), QV_EARG);  // cell below an eighth
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &f.m.img, -13500, 0, &v), QV_EARG);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &f.m.img, INT64_MAX, 0, &v), 0);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &f.m.img, INT64_MIN, 0, &v), QV_EARG);
    mem fl(QVIM_FLOAT, 0, 1, 8, 2);
    EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &fl.img, 0, 0, &v), QV_ETYPE);
    // Asked at line 8: a nonzero answer returns a second (8, height) answer.
    struct rec {
        qvabort base{f};
        std::vector<std::pair<int, int>> calls;
        static int f(qvabort *s, int a, int b)
        {
            auto *me = reinterpret_cast<rec *>(s);
            me->calls.push_back({a, b});
            if (a == 8 && b == 20) return me->calls.size() == 3 ? 1 : 66;
            return 0;
        }
    } ab;
    EXPECT_EQ(qvip8_smptevitcdecode(&ab.base, &f.m.img, 13500, 0, &v), 66);
    ASSERT_EQ(ab.calls.size(), 4u);
    EXPECT_EQ(ab.calls[3], (std::pair<int, int>{8, 20}));
    // Random and adversarial lines: a status, never a read outside the line.
    std::mt19937 rng(3);
    for (int trial = 0; trial < 200; ++trial) {
        int w = 1 + int(rng() % 200);
        std::vector<uint8_t> px(w);
        for (auto &p : px) p = (rng() % 3) ? 0 : 255;
        if (trial % 5 == 0) px.assign(w, 255);
        mem m(QVIM_UINT8, 8, 1, w, 1);
        for (int x = 0; x < w; ++x) m.set(x, 0, px[x]);
        int64_t rates[] = {0, 1792, 13500, 1791562, int64_t(1) << 50};
        for (int64_t r : rates)
            for (uint32_t fl2 : {0u, 1u, 2u, 3u}) {
                int res = qvip8_smptevitcdecode(nullptr, &m.img, r, fl2, &v);
                EXPECT_TRUE(res == 0 || res == 1) << res;
            }
    }
}

// ffmpeg's readvitc filter reads our encoded line from a 720-wide PGM.
TEST(Vitc, FfmpegReadsTheEncodedLine)
{
    if (std::system("ffmpeg -version > /dev/null 2>&1") != 0) return tooltest::missing_tool("ffmpeg");
    const char *tmp = std::getenv("QV_TEST_TMP");
    const std::string dir = tmp ? tmp : "/tmp";
    const timecode t = sample_time();
    std::vector<uint8_t> g = groups(t);
    auto run = [&](const std::vector<int> &b, const std::string &name) {
        const std::string path = dir + "/" + name + ".pgm";
        {
            std::ofstream f(path, std::ios::binary);
            f << "P5\n720 4\n255\n";
            for (int y = 0; y < 4; ++y) {
                std::vector<uint8_t> px = y == 2 ? line(b, 720, 30.5, 7.5, 16, 200) : std::vector<uint8_t>(720, 16);
                f.write(reinterpret_cast<const char *>(px.data()), 720);
            }
        }
        const std::string cmd = "ffmpeg -hide_banner -nostdin -i " + path +
                                " -vf readvitc,metadata=mode=print -f null - 2>&1";
        std::string out;
        if (FILE *p = popen(cmd.c_str(), "r")) {
            char buf[512];
            while (fgets(buf, sizeof buf, p)) out += buf;
            pclose(p);
        }
        return out;
    };
    // Our decoder on the same line: the given cell of 60 eighths and the
    // measured one (the first pulse is 7 pixels wide).
    auto ours = [&](const std::vector<int> &b, int64_t rate, uint32_t flags, qvvitc &v) {
        frame_image f(720, 4, 2, line(b, 720, 30.5, 7.5, 16, 200));
        return qvip8_smptevitcdecode(nullptr, &f.m.img, rate, flags, &v);
    };
    const std::string out = run(bits(g), "vitc_good");
    EXPECT_NE(out.find("lavfi.readvitc.tc_str=21:47:38:29"), std::string::npos) << out;
    for (int64_t rate : {int64_t(13500), int64_t(0)}) {
        qvvitc v{};
        ASSERT_EQ(ours(bits(g), rate, 0, v), 3) << rate;
        expect_time(v, t);
    }
    std::vector<int> flipped = bits(g);
    flipped[2 + 10 * 4 + 1] ^= 1;
    const std::string bad = run(flipped, "vitc_flipped");
    EXPECT_EQ(bad.find("lavfi.readvitc.tc_str=21"), std::string::npos) << bad;
    qvvitc v{};
    EXPECT_EQ(ours(flipped, 13500, 0, v), 0);
    EXPECT_EQ(ours(flipped, 0, 0, v), 0);
    EXPECT_EQ(ours(flipped, 13500, QV_VITC_NOCHECK, v), 3);
}

}  // namespace
