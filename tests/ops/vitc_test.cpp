// Time-code decoding of encoded lines: given and measured bit cells (clean
// lines at every sub-pixel start), fixed and histogram thresholds, the check,
// and arbitrary line content. ffmpeg's readvitc filter reads the same lines.
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <random>
#include <sstream>
#include <string>

#include "ops_helpers.hpp"
#include "qv_io.h"
#include "qv_measure.h"
#include "tool_support.hpp"
#include "vitc_encoder.hpp"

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
        {30.5, 7.5, 0},      // measured on the line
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

timecode random_time(std::mt19937 &rng)
{
    timecode t;
    t.hours = int(rng() % 24);
    t.minutes = int(rng() % 60);
    t.seconds = int(rng() % 60);
    t.frames = int(rng() % 30);
    t.dropframe = rng() & 1;
    t.colourframe = rng() & 1;
    t.fieldmark = rng() & 1;
    t.binarygroup = int(rng() % 4);
    for (auto &u : t.user) u = uint8_t(rng() % 16);
    return t;
}

// Clean lines as a camera sees them (a cell edge inside a pixel blends the two
// levels), at every eighth of a pixel and at random starts, with cells of 7 to
// 8 pixels and of any width from 3: the cell measured on the line reads each
// exactly, with the fixed and the histogram threshold. One data bit flipped
// fails the check, and such a line is not reported.
TEST(Vitc, MeasuredCellAtAnyPhase)
{
    std::mt19937 rng(116);
    std::uniform_real_distribution<double> unit(0, 1);
    struct shape {
        double start, width;
    };
    std::vector<shape> shapes;
    for (int k = 0; k < 8; ++k)
        for (double width : {7.0, 7.25, 7.5, 7.75, 8.0}) shapes.push_back({20 + k / 8.0, width});
    for (int n = 0; n < 300; ++n) shapes.push_back({1 + 60 * unit(rng), 7 + unit(rng)});
    for (int n = 0; n < 100; ++n) shapes.push_back({1 + 60 * unit(rng), 3 + 37 * unit(rng)});
    for (const shape &c : shapes) {
        const timecode t = random_time(rng);
        const int w = int(std::ceil(c.start + 90 * c.width)) + 10 + int(rng() % 40);
        SCOPED_TRACE(testing::Message() << "start " << c.start << " cell " << c.width << " width " << w);
        std::vector<int> b = bits(groups(t));
        mem m(QVIM_UINT8, 8, 1, w, 1);
        auto draw = [&](const std::vector<int> &bb) {
            const std::vector<uint8_t> px = area_line(bb, w, c.start, c.width, 16, 200);
            for (int x = 0; x < w; ++x) m.set(x, 0, px[x]);
        };
        draw(b);
        for (uint32_t flags : {0u, uint32_t(QV_VITC_HISTOGRAM)}) {
            qvvitc v{};
            ASSERT_EQ(qvip8_smptevitcdecode(nullptr, &m.img, 0, flags, &v), 1) << flags;
            expect_time(v, t);
        }
        const int group = int(rng() % 9), bit = int(rng() % 8);
        b[size_t(10 * group + 2 + bit)] ^= 1;
        draw(b);
        qvvitc v{}, untouched{};
        untouched.hours = 99;
        v = untouched;
        EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &m.img, 0, 0, &v), 0) << group << " " << bit;
        EXPECT_EQ(v.hours, 99);
        EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &m.img, 0, QV_VITC_NOCHECK, &v), 1);
    }
}

// Two lines a cell measured in whole pixels from the first sync pulse misread:
// 00:00:00:00 from x = 20.25 (the pulse measures 8 pixels of a 7.5-pixel cell,
// and the samples drift into the next group), and 12:34:56:21 with user bits
// 0, where sampling each group's last bit one cell late reads every user-bits
// group as 8 and passes the check, the eight wrong bits cancelling in it.
TEST(Vitc, MeasuredCellNamedLines)
{
    const timecode zero;
    frame_image f(720, 16, 10, area_line(bits(groups(zero)), 720, 20.25, 7.5, 16, 200));
    qvvitc v{};
    ASSERT_EQ(qvip8_smptevitcdecode(nullptr, &f.m.img, 0, 0, &v), 11);
    expect_time(v, zero);
    timecode t;
    t.hours = 12;
    t.minutes = 34;
    t.seconds = 56;
    t.frames = 21;
    for (int k = 0; k < 8; ++k) {
        SCOPED_TRACE(k);
        frame_image g(720, 4, 2, area_line(bits(groups(t)), 720, 20 + k / 8.0, 7.5, 16, 200));
        qvvitc r{};
        ASSERT_EQ(qvip8_smptevitcdecode(nullptr, &g.m.img, 0, 0, &r), 3);
        expect_time(r, t);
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
    // measured one.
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

// ffmpeg's readvitc filter and the measured cell read the same clean lines,
// drawn at every eighth of a pixel and at random starts with cells of 7, 7.5
// and 8 pixels: frames four lines high, the code on line 1, written as PGM
// files of a numbered sequence. The filter takes the cell as a 96th of the frame's
// width and finds the code's start only near the line's start (up to about 40
// pixels), so the frames are 96 cells wide and the codes start at 20 to 36.
TEST(Vitc, FfmpegAgreesAtAnyPhase)
{
    tooltest::need_tool("ffmpeg");
    const char *tmp = std::getenv("QV_TEST_TMP");
    const std::string stem = std::string(tmp ? tmp : "/tmp") + "/vitc_phases_" + std::to_string(::getpid()) + "_";
    auto path = [&](int n) {
        char num[8];
        std::snprintf(num, sizeof num, "%03d", n);
        return stem + num + ".pgm";
    };
    std::mt19937 rng(4116);
    std::uniform_real_distribution<double> unit(0, 1);
    auto text = [](const timecode &t) {
        char buf[32];
        std::snprintf(buf, sizeof buf, "%02d:%02d:%02d%c%02d", t.hours, t.minutes, t.seconds, t.dropframe ? ';' : ':',
                      t.frames);
        return std::string(buf);
    };
    for (double width : {7.0, 7.5, 8.0}) {
        SCOPED_TRACE(testing::Message() << "cell " << width);
        const int w = int(96 * width), frames = 40;
        std::vector<std::string> ours;
        mem m(QVIM_UINT8, 8, 1, w, 4);
        for (int n = 0; n < frames; ++n) {
            const timecode t = random_time(rng);
            const double start = n < 8 ? 20 + n / 8.0 : 20 + 16 * unit(rng);
            const std::vector<uint8_t> px = area_line(bits(groups(t)), w, start, width, 16, 200);
            for (int y = 0; y < 4; ++y)
                for (int x = 0; x < w; ++x) m.set(x, y, y == 1 ? px[x] : 16);
            qvvitc v{};
            EXPECT_EQ(qvip8_smptevitcdecode(nullptr, &m.img, 0, 0, &v), 2) << n;
            timecode got = t;
            got.hours = v.hours;
            got.minutes = v.minutes;
            got.seconds = v.seconds;
            got.frames = v.frames;
            got.dropframe = v.dropframe;
            EXPECT_EQ(text(got), text(t)) << n;
            ours.push_back(text(got));
            ASSERT_EQ(qvio8_pgmwrite(nullptr, &m.img, path(n).c_str(), 8, 0, nullptr), 0) << n;
        }
        bool ok = false;
        const std::string cmd = "ffmpeg -hide_banner -nostdin -loglevel error -i '" + stem +
                                "%03d.pgm' -vf readvitc,metadata=mode=print:file=- -f null - 2>&1";
        const tooltest::bytes out = tooltest::run(cmd, &ok);
        EXPECT_TRUE(ok) << std::string(out.begin(), out.end());
        // "frame:N ..." then "lavfi.readvitc.tc_str=HH:MM:SS:FF" for each frame read.
        std::map<int, std::string> theirs;
        std::istringstream lines(std::string(out.begin(), out.end()));
        int frame = -1;
        for (std::string line; std::getline(lines, line);) {
            if (line.rfind("frame:", 0) == 0) frame = std::atoi(line.c_str() + 6);
            const std::string key = "lavfi.readvitc.tc_str=";
            if (line.rfind(key, 0) == 0) theirs[frame] = line.substr(key.size());
        }
        for (int n = 0; n < frames; ++n) {
            EXPECT_EQ(theirs[n], ours[size_t(n)]) << n;
            std::remove(path(n).c_str());
        }
    }
}

}  // namespace
