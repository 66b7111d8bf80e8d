// Text dumps and coordinate lists: the documented layouts, Python's own
// formatting of the same values, round trips and malformed files.
#include "io/dump_test_util.hpp"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <random>
#include <sstream>
#include <utility>

#include "qv_status.h"

using dtest::bytes;
using dtest::volume;

namespace {

std::string text_of(const std::string &p)
{
    const bytes b = ftest::read_file(p);
    return std::string(b.begin(), b.end());
}
void put_text(const std::string &p, const std::string &t) { ftest::write_file(p, bytes(t.begin(), t.end())); }

qvimage u16_image(std::vector<uint8_t> &store, int w, int h, int bits, std::initializer_list<uint16_t> vals)
{
    store.assign(static_cast<size_t>(w) * h * 2, 0);
    size_t i = 0;
    for (uint16_t v : vals) std::memcpy(store.data() + 2 * i++, &v, 2);
    return ftest::mem_image(store, w, h, QVIM_UINT16, bits, 1, 1);
}

// ---- Pixel dumps: layout ------------------------------------------------------------

TEST(TextDump, Layouts)
{
    std::vector<uint8_t> s8 = {0, 17, 255};
    qvimage img8 = ftest::mem_image(s8, 3, 1, QVIM_UINT8, 8, 1, 1);
    std::vector<uint8_t> s16;
    qvimage img12 = u16_image(s16, 2, 2, 12, {0, 4095, 7, 8});
    std::vector<uint8_t> s1 = {1, 0};
    qvimage img1 = ftest::mem_image(s1, 2, 1, QVIM_UINT8, 1, 1, 1);
    const std::string p = dtest::tmp("layout.txt");
    struct { qvimage *img; int term, perline; const char *text; } cases[] = {
        {&img8, 0, 0, "   0  17 255\n"},
        {&img8, ';', 0, "   0  17 255;\n"},
        {&img8, '\n', 0, "   0  17 255\n\n"},
        {&img8, ' ', 2, "   0  17\n 255 \n"},
        {&img8, '\t', 0, "   0  17 255\t\n"},
        {&img8, 0, 1, "   0\n  17\n 255\n"},
        {&img8, 0, 2, "   0  17\n 255\n"},
        {&img12, 0, 0, "    0 4095\n    7    8\n"},
        {&img1, 0, 0, " 1 0\n"},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.text);
        ASSERT_EQ(qvio8_asciiwrite(nullptr, c.img, p.c_str(), 0, c.term, c.perline), 0);
        EXPECT_EQ(text_of(p), c.text);
    }
    std::remove(p.c_str());
}

// Python's "%*d" and "%g" of the same values, every type, 1 and 3 pixies, a
// frame dump with both terminators; the files read back unchanged.
TEST(TextDump, PythonFormatsTheSameAndFilesReadBack)
{
    struct { int type, bits; } kinds[] = {{QVIM_UINT8, 8}, {QVIM_UINT16, 10}, {QVIM_UINT32, 32}, {QVIM_UINT32, 20},
                                          {QVIM_FLOAT, 0}, {QVIM_DOUBLE, 0}};
    std::string script = "import numpy as np\n";
    std::vector<std::string> paths;
    int k = 0;
    for (auto kd : kinds) {
        for (int pixies : {1, 3}) {
            SCOPED_TRACE(testing::Message() << kd.type << "/" << kd.bits << " x" << pixies);
            volume v(4, 3, 2, kd.type, kd.bits, pixies);
            if (v.real()) {
                // Fractions and exponents: k / 8 * 10^(e) for a spread of e.
                for (int z = 0; z < 2; ++z)
                    for (int y = 0; y < 3; ++y)
                        for (int x = 0; x < 4; ++x)
                            for (int p = 0; p < pixies; ++p) {
                                const double val = (static_cast<double>(dtest::formula(z, y, x, p, 16)) - 900) / 8 *
                                                   std::pow(10.0, (x * 3 + y * 5 + p) % 13 - 6);
                                const uint8_t *q = v.data.data() + v.index(z, y, x, p) * v.elem;
                                if (v.pixtype == QVIM_FLOAT) {
                                    const float fv = static_cast<float>(val);
                                    std::memcpy(const_cast<uint8_t *>(q), &fv, 4);
                                } else {
                                    std::memcpy(const_cast<uint8_t *>(q), &val, 8);
                                }
                            }
            }
            const std::string p = dtest::tmp(std::to_string(k++) + "t.txt");
            paths.push_back(p);
            ASSERT_EQ(qvio8_asciiwriteseq(nullptr, &v.img3, p.c_str(), 0, ';', '#', 2), 0);
            // The expected text from Python, values taken from a raw copy.
            const std::string raw = p + ".raw";
            paths.push_back(raw);
            ftest::write_file(raw, v.data);
            std::ostringstream py;
            py << "a = np.fromfile('" << raw << "', dtype=np." << v.np_type() << ").reshape(2, 3, 4, " << pixies << ")\n"
               << "w = len(str((1 << " << kd.bits << ") - 1))\n"
               << "out = ''\n"
               << "for z in range(2):\n"
               << "  for y in range(3):\n"
               << "    for x in range(4):\n"
               << "      for p in range(" << pixies << "):\n"
               << (v.real() ? "        out += ' %g' % float(a[z, y, x, p])\n"
                            : "        out += ' %*d' % (w, int(a[z, y, x, p]))\n")
               << "      if (x + 1) % 2 == 0 and x + 1 < 4: out += '\\n'\n"
               << "    out += ('#' if y == 2 else ';') + '\\n'\n"
               << "assert open('" << p << "').read() == out, '" << p << "'\n";
            script += py.str();
            // Back into a cleared image: float values survive "%g" only to 6
            // digits, so reals are compared through the text itself.
            const bytes want = v.data;
            v.clear();
            EXPECT_EQ(qvio8_asciireadseq(nullptr, &v.img3, p.c_str(), ';', '#'), 1);
            if (!v.real()) {
                EXPECT_EQ(v.data, want);
            } else {
                const std::string again = dtest::tmp("again.txt");
                ASSERT_EQ(qvio8_asciiwriteseq(nullptr, &v.img3, again.c_str(), 0, ';', '#', 2), 0);
                EXPECT_EQ(text_of(again), text_of(p));
                std::remove(again.c_str());
            }
        }
    }
    dtest::expect_python(script + "print('ok')\n");
    for (auto &p : paths) std::remove(p.c_str());
}

// What the writers write, the readers take back, for every terminator (a
// space and a line feed also stand between values), with and without line
// breaks inside lines, in every pairing of line and frame terminators.
TEST(TextDump, RoundTripEveryTerminator)
{
    const int terms[] = {';', ',', 0, '\n', ' ', '\t'};
    struct { int type, bits, pixies; } kinds[] = {{QVIM_UINT8, 8, 1}, {QVIM_UINT16, 12, 3}, {QVIM_DOUBLE, 0, 1}};
    const std::string p = dtest::tmp("terms.txt");
    for (auto kd : kinds) {
        volume v(4, 3, 2, kd.type, kd.bits, kd.pixies);
        if (v.real())
            for (size_t i = 0; i < v.data.size() / 8; ++i) {
                const double d = (static_cast<double>(i) - 7) / 4;  // signs and fractions
                std::memcpy(v.data.data() + 8 * i, &d, 8);
            }
        const bytes want = v.data;
        volume plane(4, 3, 1, kd.type, kd.bits, kd.pixies);
        std::memcpy(plane.data.data(), want.data(), plane.data.size());
        const bytes want_plane = plane.data;
        for (int lt : terms) {
            for (int perline : {0, 1, 3}) {
                SCOPED_TRACE(testing::Message() << "type " << kd.type << " term " << lt << " perline " << perline);
                ASSERT_EQ(qvio8_asciiwrite(nullptr, &plane.img, p.c_str(), 0, lt, perline), 0);
                plane.clear();
                EXPECT_EQ(qvio8_asciiread(nullptr, &plane.img, p.c_str(), lt), 1);
                EXPECT_EQ(plane.data, want_plane);
            }
            for (int ft : terms) {
                SCOPED_TRACE(testing::Message() << "type " << kd.type << " line " << lt << " frame " << ft);
                ASSERT_EQ(qvio8_asciiwriteseq(nullptr, &v.img3, p.c_str(), 0, lt, ft, 3), 0);
                v.clear();
                EXPECT_EQ(qvio8_asciireadseq(nullptr, &v.img3, p.c_str(), lt, ft), 1);
                EXPECT_EQ(v.data, want);
            }
        }
    }
    std::remove(p.c_str());
}

// ---- Pixel dumps: reading ----------------------------------------------------------------

TEST(TextDump, ReadResults)
{
    const std::string p = dtest::tmp("read.txt");
    struct { const char *file; int term, w, h; int result; std::vector<uint16_t> want; } cases[] = {
        {"    0 4095\n    7    8\n", 0, 2, 2, 1, {0, 4095, 7, 8}},
        {"    0 4095\n    7    8\n", 0, 2, 1, 0, {0, 4095}},                 // values left over
        {"    0 4095\n    7    8\n", 0, 2, 3, QV_EDATA, {0, 4095, 7, 8, 0, 0}},  // ends short
        {" 1 2 3;\n", ';', 2, 1, 0, {1, 2}},                                 // surplus before the terminator
        {" 1;\n 4 5;\n", ';', 2, 2, QV_EDATA, {1, 0, 4, 5}},                 // a short line, then the next
        {"010 -5 +7 08\n", 0, 4, 1, 1, {8, 5, 7, 8}},                        // octal; signs separate
        {"1;2\n", ';', 1, 1, 0, {1}},                                        // a digit after the last line
        {"99999999999999999999999999 4294967296\n", 0, 2, 1, 1, {0xFFFF, 0}},  // low 32 bits, kept to the bits
        {"", 0, 1, 1, QV_EDATA, {0}},
        // A space or line feed terminator ends a full line, or a short one
        // where a line feed follows it; elsewhere it separates.
        {" 1 2\n\n 3 4\n\n", '\n', 2, 2, 1, {1, 2, 3, 4}},
        {"1\n2\n\n\n3 4\n", '\n', 2, 2, 1, {1, 2, 3, 4}},
        {" 1\n\n 4 5\n\n", '\n', 2, 2, QV_EDATA, {1, 0, 4, 5}},
        {" 1 2 3\n\n", '\n', 2, 1, 0, {1, 2}},
        {" 1 2 \n 3 4 \n", ' ', 2, 2, 1, {1, 2, 3, 4}},
        {"  1 \n 4 5 \n", ' ', 2, 2, QV_EDATA, {1, 0, 4, 5}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        put_text(p, c.file);
        std::vector<uint8_t> store;
        qvimage img = u16_image(store, c.w, c.h, 16, {});
        EXPECT_EQ(qvio8_asciiread(nullptr, &img, p.c_str(), c.term), c.result);
        for (size_t i = 0; i < c.want.size(); ++i) {
            uint16_t v;
            std::memcpy(&v, store.data() + 2 * i, 2);
            if (i == 0 && c.want.size() == 2 && c.want[0] == 0xFFFF) continue;  // wrapped value: any
            EXPECT_EQ(v, c.want[i]) << i;
        }
    }
    std::remove(p.c_str());
}

// Real values: any of "%lf"'s forms; a terminator that is white space still
// ends the line; an unreadable number stops the reading.
TEST(TextDump, RealReading)
{
    const std::string p = dtest::tmp("real.txt");
    struct { const char *file; int term; int result; double a, b; } cases[] = {
        {" 1.5 -2e3\n", 0, 1, 1.5, -2000},
        {".25 +3;\n", ';', 1, 0.25, 3},
        {" 1 2\n\n", '\n', 1, 1, 2},
        {" 1 - 2\n", 0, QV_EDATA, 1, 0},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        put_text(p, c.file);
        std::vector<uint8_t> store(16, 0);
        qvimage img = ftest::mem_image(store, 2, 1, QVIM_DOUBLE, 0, 1, 1);
        EXPECT_EQ(qvio8_asciiread(nullptr, &img, p.c_str(), c.term), c.result);
        double v[2];
        std::memcpy(v, store.data(), 16);
        if (c.result == 1) {
            EXPECT_EQ(v[0], c.a);
            EXPECT_EQ(v[1], c.b);
        }
    }
    std::remove(p.c_str());
}

// Values of a real image's line, as doubles, from its storage.
std::vector<double> reals_of(const volume &v)
{
    std::vector<double> out;
    for (int z = 0; z < v.d; ++z)
        for (int y = 0; y < v.h; ++y)
            for (int x = 0; x < v.w; ++x)
                for (int p = 0; p < v.pixies; ++p) out.push_back(v.get(z, y, x, p));
    return out;
}

void set_reals(volume &v, const std::vector<double> &vals)
{
    for (size_t i = 0; i < vals.size(); ++i) {
        uint8_t *q = v.data.data() + i * size_t(v.elem);
        if (v.pixtype == QVIM_FLOAT) {
            const float f = static_cast<float>(vals[i]);
            std::memcpy(q, &f, 4);
        } else {
            std::memcpy(q, &vals[i], 8);
        }
    }
}

// Equal as values, a nan to a nan of the same sign.
::testing::AssertionResult same_reals(const std::vector<double> &got, const std::vector<double> &want)
{
    if (got.size() != want.size()) return ::testing::AssertionFailure() << "sizes differ";
    for (size_t i = 0; i < got.size(); ++i) {
        const bool ok = std::isnan(want[i]) ? std::isnan(got[i]) && std::signbit(got[i]) == std::signbit(want[i])
                                            : got[i] == want[i];
        if (!ok) return ::testing::AssertionFailure() << "value " << i << ": " << got[i] << " for " << want[i];
    }
    return ::testing::AssertionSuccess();
}

// What "%g" writes for values that are not finite (inf, -inf, nan, -nan)
// reads back as those values, in float and double images, whatever the
// terminator: also one that is the first letter of such a word.
TEST(TextDump, NonFiniteRealsReadBack)
{
    const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
    const std::vector<double> vals = {inf, -inf, nan, -nan, 2.5, -inf};
    const std::string p = dtest::tmp("nonfinite.txt");
    for (int type : {QVIM_FLOAT, QVIM_DOUBLE}) {
        volume v(3, 2, 1, type, 0, 1);
        set_reals(v, vals);
        for (int term : {0, int(';'), int('i'), int('n'), int('I'), int('N'), int('f'), int('a'), int(' '), int('\n')}) {
            SCOPED_TRACE(testing::Message() << "type " << type << " terminator " << term);
            ASSERT_EQ(qvio8_asciiwrite(nullptr, &v.img, p.c_str(), 0, term, 0), 0);
            const std::string t = text_of(p);
            for (const char *word : {" inf", " -inf", " nan", " -nan"}) EXPECT_NE(t.find(word), std::string::npos) << t;
            volume back(3, 2, 1, type, 0, 1);
            back.clear();
            EXPECT_EQ(qvio8_asciiread(nullptr, &back.img, p.c_str(), term), 1) << t;
            EXPECT_TRUE(same_reals(reals_of(back), vals)) << t;
        }
    }
    // The words in any case, "infinity" in full, with a sign; other letters
    // still separate numbers, and a word beyond the window is surplus.
    struct { const char *file; int result; std::vector<double> want; } cases[] = {
        {" INF -Infinity +NaN\n", 1, {inf, -inf, nan}},
        {" in 1 na 2 x3\n", 1, {1, 2, 3}},
        {" 1 2 3\nnan\n", 0, {1, 2, 3}},
        {" 1 2 -i\n", QV_EDATA, {1, 2, 0}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        put_text(p, c.file);
        volume back(3, 1, 1, QVIM_DOUBLE, 0, 1);
        back.clear();
        EXPECT_EQ(qvio8_asciiread(nullptr, &back.img, p.c_str(), 0), c.result);
        if (c.result >= 0) {
            EXPECT_TRUE(same_reals(reals_of(back), c.want));
        }
    }
    std::remove(p.c_str());
}

// Every terminator a real image may use (any byte but a digit, a sign and a
// point) takes back 0, 1, -1, 0.5 and values with exponents, not finite ones
// included, as line and as frame terminator: reals are decimal, so " 0x"
// with the terminator 'x' is a 0 and the terminator.
TEST(TextDump, EveryTerminatorRoundTripsReals)
{
    const double inf = HUGE_VAL, nan = std::numeric_limits<double>::quiet_NaN();
    const std::string p = dtest::tmp("allterms.txt");
    std::vector<int> terms;
    for (int term = 1; term < 256; ++term)
        if (!((term >= '0' && term <= '9') || term == '+' || term == '-' || term == '.')) terms.push_back(term);
    // Each terminator once as line and once as frame terminator: a frame's
    // last line ends with the next one of the list.
    volume frames(4, 2, 2, QVIM_FLOAT, 0, 1), back(4, 2, 2, QVIM_FLOAT, 0, 1);
    set_reals(frames, {0, 1, -1, 0.5, 1e+20, -1.5e-07, inf, nan, -1, 0, 0.5, 1, nan, -inf, 0, 1});
    const std::vector<double> want = reals_of(frames);
    for (size_t i = 0; i < terms.size(); ++i) {
        const int lt = terms[i], ft = terms[(i + 1) % terms.size()];
        SCOPED_TRACE(testing::Message() << "terminators " << lt << ", " << ft);
        ASSERT_EQ(qvio8_asciiwriteseq(nullptr, &frames.img3, p.c_str(), 0, lt, ft, 0), 0);
        back.clear();
        EXPECT_EQ(qvio8_asciireadseq(nullptr, &back.img3, p.c_str(), lt, ft), 1) << text_of(p);
        EXPECT_TRUE(same_reals(reals_of(back), want)) << text_of(p);
    }
    std::remove(p.c_str());
}

// ---- Real values to the nearest float -------------------------------------------------

// Decimal strings that are hard to round: long mantissas, strings within a
// unit in their 60th to 80th digit of the midpoint between two floats (where
// rounding first to double and then to float lands one float off),
// subnormals and underflows, exponents at the float limits and beyond, and
// the short forms "%.9g" writes. Deterministic for a seed.
std::vector<std::string> hard_decimals(uint64_t seed, int n)
{
    std::mt19937_64 rng(seed);
    auto below = [&](uint64_t k) { return rng() % k; };
    auto digits = [&](int count) {
        std::string s;
        for (int i = 0; i < count; ++i) s += static_cast<char>('0' + below(10));
        if (s[0] == '0') s[0] = static_cast<char>('1' + below(9));
        return s;
    };
    // A float of a random kind: anywhere, subnormal, near the smallest normal,
    // or near the largest float.
    auto some_float = [&] {
        uint32_t bits = static_cast<uint32_t>(rng()) & 0x7FFFFF;
        switch (below(4)) {
        case 0: bits |= static_cast<uint32_t>(1 + below(254)) << 23; break;
        case 1: bits |= 0u; break;
        case 2: bits |= static_cast<uint32_t>(1 + below(3)) << 23; break;
        default: bits |= static_cast<uint32_t>(251 + below(4)) << 23; break;
        }
        float f;
        std::memcpy(&f, &bits, 4);
        return f;
    };
    std::vector<std::string> out;
    char buf[256];
    while (static_cast<int>(out.size()) < n) {
        std::string s;
        switch (below(4)) {
        case 0: {  // a long mantissa, the point anywhere in it
            const int len = 20 + static_cast<int>(below(61));
            s = digits(len);
            s.insert(below(static_cast<uint64_t>(len) + 1), ".");
            s += "e" + std::to_string(static_cast<int>(below(100)) - 60);
            break;
        }
        case 1: {  // the midpoint of two floats (exact in a double), cut to 60-80 digits, then nudged
            const float f = some_float();
            const double up = static_cast<double>(std::nextafter(f, HUGE_VALF)), lo = f;
            const double half = std::isinf(up) ? (lo - static_cast<double>(std::nextafter(f, 0.0f))) / 2 : (up - lo) / 2;
            std::snprintf(buf, sizeof buf, "%.119e", lo + half);  // every digit of it
            const std::string all(buf);
            const size_t e = all.find('e');
            std::string mant = all.substr(0, 1) + all.substr(2, e - 2);
            mant.resize(60 + below(21));
            switch (below(3)) {
            case 0: break;                  // at (or, cut, just below) the midpoint
            case 1: mant += "1"; break;     // just above
            default: {                      // just below: one less in the last digit
                size_t i = mant.size();
                while (i > 0 && mant[i - 1] == '0') mant[--i] = '9';
                if (i > 0) --mant[i - 1];
                break;
            }
            }
            s = mant.substr(0, 1) + "." + mant.substr(1) + all.substr(e);
            break;
        }
        case 2: {  // tiny or huge: subnormals, underflow, the largest floats, overflow
            s = digits(1 + static_cast<int>(below(30)));
            s.insert(1, ".");
            const int ex = below(2) ? -50 + static_cast<int>(below(16)) : 36 + static_cast<int>(below(5));
            s += "e" + std::to_string(ex);
            break;
        }
        default:  // what "%.9g" writes for a float
            std::snprintf(buf, sizeof buf, "%.9g", static_cast<double>(some_float()));
            s = buf;
            break;
        }
        if (below(2)) s = "-" + s;
        out.push_back(s);
    }
    return out;
}

// What the reader should give: strtof's float (in the C locale, which the
// tests keep), a finite string beyond the float range the largest float of
// its sign.
float nearest_float(const std::string &s)
{
    const float f = std::strtof(s.c_str(), nullptr);
    return std::isinf(f) ? std::copysign(std::numeric_limits<float>::max(), f) : f;
}

// Mismatches of a float and a double image read from the strings, one line
// of them, against strtof and strtod bit for bit; the first few are named.
struct nearest_check {
    int float_off = 0, double_off = 0;
    std::string first;
};

nearest_check read_nearest(const std::vector<std::string> &strings)
{
    const std::string p = dtest::tmp("nearest.txt");
    std::string text;
    for (const std::string &s : strings) text += " " + s;
    put_text(p, text + "\n");
    const int n = static_cast<int>(strings.size());
    nearest_check c;
    std::vector<uint8_t> fs(static_cast<size_t>(n) * 4), ds(static_cast<size_t>(n) * 8);
    qvimage fi = ftest::mem_image(fs, n, 1, QVIM_FLOAT, 0, 1, 1), di = ftest::mem_image(ds, n, 1, QVIM_DOUBLE, 0, 1, 1);
    EXPECT_EQ(qvio8_asciiread(nullptr, &fi, p.c_str(), '\n'), 1);
    EXPECT_EQ(qvio8_asciiread(nullptr, &di, p.c_str(), '\n'), 1);
    for (int i = 0; i < n; ++i) {
        const float wf = nearest_float(strings[i]);
        const double wd = std::strtod(strings[i].c_str(), nullptr);
        const bool fok = std::memcmp(&fs[static_cast<size_t>(i) * 4], &wf, 4) == 0;
        const bool dok = std::memcmp(&ds[static_cast<size_t>(i) * 8], &wd, 8) == 0;
        c.float_off += !fok;
        c.double_off += !dok;
        if ((!fok || !dok) && c.first.size() < 600) {
            float gf;
            std::memcpy(&gf, &fs[static_cast<size_t>(i) * 4], 4);
            char b[80];
            std::snprintf(b, sizeof b, " read %.9g for %.9g\n", static_cast<double>(gf), static_cast<double>(wf));
            c.first += strings[i] + b;
        }
    }
    std::remove(p.c_str());
    return c;
}

// A float image takes each decimal string's nearest float (never the float
// nearest to the string's nearest double), a finite string beyond the float
// range the largest float of its sign; a double image the nearest double.
TEST(TextDump, FloatsReadToTheNearestFloat)
{
    const float big = std::numeric_limits<float>::max();
    struct { const char *text; float want; } named[] = {
        {"16777217.000000000000000001", 16777218.0f},
        {"1.00000005960464477539062500000001", std::nextafter(1.0f, 2.0f)},
        {"1.000000059604644775390625", 1.0f},                   // a midpoint: to the even float
        {"3.4028235e38", big},                                  // below the midpoint above the largest float
        {"3.40282356779733661637539395458142568448e38", big},   // at it: strtof's infinity
        {"-1e39", -big},
        {"1e400", big},                                         // beyond the double range too
        {"7.00649232162408535461864791644958065640e-46", 0.0f}, // half the smallest subnormal: to 0
        {"7.0064923216240853546186479164495806564014e-46", std::numeric_limits<float>::denorm_min()},
        {"inf", HUGE_VALF},
    };
    for (auto &c : named) {
        SCOPED_TRACE(c.text);
        const std::string p = dtest::tmp("nearest1.txt");
        put_text(p, std::string(" ") + c.text + "\n");
        std::vector<uint8_t> store(4, 0);
        qvimage img = ftest::mem_image(store, 1, 1, QVIM_FLOAT, 0, 1, 1);
        EXPECT_EQ(qvio8_asciiread(nullptr, &img, p.c_str(), '\n'), 1);
        float got;
        std::memcpy(&got, store.data(), 4);
        EXPECT_EQ(got, c.want);
        EXPECT_EQ(std::signbit(got), std::signbit(c.want));
        std::remove(p.c_str());
    }
    const nearest_check c = read_nearest(hard_decimals(58, 3000));
    EXPECT_EQ(c.float_off, 0) << c.first;
    EXPECT_EQ(c.double_off, 0) << c.first;
}

// A last line that ends at the end of the file without its terminator (and
// line feed) reads whole when it holds all its values; a short last line,
// or a missing one, is still QV_EDATA.
TEST(TextDump, LastLineWithoutTerminator)
{
    const std::string p = dtest::tmp("cut.txt");
    struct { int type, bits, lt, ft; bool seq; } kinds[] = {
        {QVIM_FLOAT, 0, ';', 0, false},  {QVIM_DOUBLE, 0, '\n', 0, false}, {QVIM_UINT8, 8, ' ', 0, false},
        {QVIM_UINT16, 12, ';', 0, false}, {QVIM_DOUBLE, 0, ';', '#', true}, {QVIM_UINT8, 8, 0, '#', true},
        {QVIM_UINT8, 8, ';', 0, true},
    };
    for (auto kd : kinds) {
        volume v(3, 2, 2, kd.type, kd.bits, 2);
        if (v.real()) set_reals(v, {0.5, -1, 1e+30, 0, 7, -0.25, 3, 4, 5, 6, 8, 9, 10, 11, 12, 13, 14, 15,
                                    16, 17, 18, 19, 20, 21});
        if (kd.seq) ASSERT_EQ(qvio8_asciiwriteseq(nullptr, &v.img3, p.c_str(), 0, kd.lt, kd.ft, 0), 0);
        else ASSERT_EQ(qvio8_asciiwrite(nullptr, &v.img, p.c_str(), 0, kd.lt, 0), 0);
        const std::string whole = text_of(p);
        std::string body = whole;  // without the terminators and line feed after the last value
        while (!body.empty() && (body.back() == '\n' || body.back() == kd.lt || body.back() == kd.ft)) body.pop_back();
        const size_t last = body.find_last_of(' ');  // before the last value
        const size_t lastline = whole.rfind('\n', whole.size() - 3);
        struct { const char *what; std::string file; int result; } cuts[] = {
            {"line feed gone", whole.substr(0, whole.size() - 1), 1},
            {"terminator and line feed gone", whole.substr(0, whole.size() - (kd.lt || kd.ft ? 2 : 1)), 1},
            {"last value gone", whole.substr(0, last), QV_EDATA},
            {"last line gone", whole.substr(0, lastline + 1), QV_EDATA},
        };
        for (auto &c : cuts) {
            SCOPED_TRACE(testing::Message() << "type " << kd.type << " terminators " << kd.lt << "/" << kd.ft
                                            << (kd.seq ? " frames, " : ", ") << c.what);
            put_text(p, c.file);
            volume back(3, 2, 2, kd.type, kd.bits, 2);
            back.clear();
            const int r = kd.seq ? qvio8_asciireadseq(nullptr, &back.img3, p.c_str(), kd.lt, kd.ft)
                                 : qvio8_asciiread(nullptr, &back.img, p.c_str(), kd.lt);
            EXPECT_EQ(r, c.result) << c.file;
            if (c.result == 1) {
                EXPECT_EQ(back.data, v.data);
            }
        }
    }
    std::remove(p.c_str());
}

// Frames: each frame terminator moves on to line 0 of the next plane; lines
// of a frame not reached keep their values; values beyond a line are skipped.
TEST(TextDump, FrameReading)
{
    const std::string p = dtest::tmp("frames.txt");
    volume v(2, 2, 2, QVIM_UINT8, 8, 1);
    v.clear();
    put_text(p, " 1 2 9;\n 3 4#\n 5 6#\n");  // the second frame has one line
    EXPECT_EQ(qvio8_asciireadseq(nullptr, &v.img3, p.c_str(), ';', '#'), 1);
    EXPECT_EQ(v.data, (bytes{1, 2, 3, 4, 5, 6, 0, 0}));
    v.clear();
    put_text(p, " 1 2\n 3 4#\n 5 6\n 7 8#\n");  // no line terminator: lines end by count
    EXPECT_EQ(qvio8_asciireadseq(nullptr, &v.img3, p.c_str(), 0, '#'), 1);
    EXPECT_EQ(v.data, (bytes{1, 2, 3, 4, 5, 6, 7, 8}));
    v.clear();
    put_text(p, " 1 2;\n 3 4\n\n 5 6\n\n");  // a line-feed frame terminator: the second frame has one line
    EXPECT_EQ(qvio8_asciireadseq(nullptr, &v.img3, p.c_str(), ';', '\n'), 1);
    EXPECT_EQ(v.data, (bytes{1, 2, 3, 4, 5, 6, 0, 0}));
    std::remove(p.c_str());
}

TEST(TextDump, ErrorsAndAbort)
{
    volume v(4, 20, 1, QVIM_UINT8, 8, 1);
    const std::string p = dtest::tmp("err.txt");
    EXPECT_EQ(qvio8_asciiwrite(nullptr, nullptr, p.c_str(), 0, 0, 0), QV_EARG);
    EXPECT_EQ(qvio8_asciiread(nullptr, &v.img, "/nonexistent/x.txt", 0), QV_EOPENREAD);
    EXPECT_EQ(qvio8_asciiwrite(nullptr, &v.img, "/nonexistent/x.txt", 0, 0, 0), QV_EOPENWRITE);
    // Writers return the first nonzero answer; a negative one removes the file.
    ftest::abort_rec keep(3, 2), drop(-3, 2);
    EXPECT_EQ(qvio8_asciiwrite(keep.rec(), &v.img, p.c_str(), 0, 0, 0), 3);
    EXPECT_EQ(text_of(p).size(), 8u * 4 * 4 + 8);  // lines 0..7
    EXPECT_EQ(qvio8_asciiwrite(drop.rec(), &v.img, p.c_str(), 0, 0, 0), -3);
    EXPECT_FALSE(ftest::exists(p));
    // Readers ask again and return the second answer; frames count lines
    // over all planes.
    ASSERT_EQ(qvio8_asciiwriteseq(nullptr, &v.img3, p.c_str(), 0, 0, 0, 0), 0);
    volume planes(4, 5, 4, QVIM_UINT8, 8, 1);
    ftest::abort_rec count(0, 0);
    EXPECT_EQ(qvio8_asciireadseq(count.rec(), &planes.img3, p.c_str(), 0, 0), 1);
    std::vector<std::pair<int, int>> want = {{0, 0}, {0, 20}, {8, 20}, {16, 20}};
    EXPECT_EQ(count.calls, want);
    ftest::abort_rec stop(7, 2);
    EXPECT_EQ(qvio8_asciiread(stop.rec(), &v.img, p.c_str(), 0), 7);
    std::remove(p.c_str());
}

// ---- Coordinate lists ---------------------------------------------------------------------

TEST(CoordList, WriteLayout)
{
    std::vector<uint8_t> store(640 * 480, 0);
    store[200 * 640 + 10] = 3;
    store[479 * 640 + 639] = 2;
    qvimage img = ftest::mem_image(store, 640, 480, QVIM_UINT8, 8, 1, 1);
    const std::string p = dtest::tmp("coord.txt");
    int count = -1;
    ASSERT_EQ(qvio8_asciiwritecoord(nullptr, &img, p.c_str(), "# list\n", 1, ',', '\n', 0, 0, &count), 0);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(text_of(p), "# list\n  10, 200,\n");
    ASSERT_EQ(qvio8_asciiwritecoord(nullptr, &img, p.c_str(), nullptr, 3, 0, 0, 0, 0, &count), 0);
    EXPECT_EQ(count, 2);
    EXPECT_EQ(text_of(p), "  10 200 639 479");
    // Window coordinates start at the window's corner.
    ASSERT_EQ(qvimage_setwind(&img, 5, 100, 640, 480), 0);
    ASSERT_EQ(qvio8_asciiwritecoord(nullptr, &img, p.c_str(), nullptr, 1, ',', '\n', 1, 0, &count), 0);
    EXPECT_EQ(text_of(p), "   5, 100,\n");
    ASSERT_EQ(qvio8_asciiwritecoord(nullptr, &img, p.c_str(), nullptr, 1, ',', '\n', 0, 0, &count), 0);
    EXPECT_EQ(text_of(p), "  10, 200,\n");
    // One pixie only; the count is cleared on failure.
    std::vector<uint8_t> rgb(12, 1);
    qvimage colour = ftest::mem_image(rgb, 2, 2, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    EXPECT_EQ(qvio8_asciiwritecoord(nullptr, &colour, p.c_str(), nullptr, 1, 0, 0, 0, 0, &count), QV_EPIXIES);
    EXPECT_EQ(count, 0);
    std::remove(p.c_str());
}

TEST(CoordList, ReadRules)
{
    const std::string p = dtest::tmp("coordin.txt");
    struct { const char *file; int comment, end, wc; int result, count; std::vector<std::pair<int, int>> set; } cases[] = {
        {"# 1 2\n10 20\n", '#', '\n', 0, 1, 1, {{10, 20}}},
        {"10\n", '#', '\n', 0, QV_EDATA, 0, {}},
        {"700 20\n", '#', '\n', 0, 0, 0, {}},
        {"1 2 3\n4 5\n", 0, '\n', 0, QV_EDATA, 2, {{1, 2}, {4, 5}}},  // a number where the end is due
        {"1 2 3 4 5 6", 0, 0, 0, 1, 3, {{1, 2}, {3, 4}, {5, 6}}},
        {"1 2\n3 4", 0, '\n', 0, QV_EDATA, 2, {{1, 2}, {3, 4}}},  // the last end character missing
        {"3 # c\n", '#', '\n', 0, QV_EDATA, 0, {}},
        {"99999999999999999999 1\n", 0, '\n', 0, 0, 0, {}},
    };
    for (auto &c : cases) {
        SCOPED_TRACE(c.file);
        put_text(p, c.file);
        std::vector<uint8_t> store(640 * 480, 9);
        qvimage img = ftest::mem_image(store, 640, 480, QVIM_UINT8, 8, 1, 1);
        int count = -1;
        EXPECT_EQ(qvio8_asciireadcoord(nullptr, &img, p.c_str(), 200, c.comment, c.end, c.wc, 0, &count), c.result);
        EXPECT_EQ(count, c.count);
        std::vector<uint8_t> want(640 * 480, 0);
        for (auto xy : c.set) want[static_cast<size_t>(xy.second) * 640 + xy.first] = 200;
        EXPECT_TRUE(store == want);
    }
    std::vector<uint8_t> store(100, 0);
    qvimage img = ftest::mem_image(store, 10, 10, QVIM_UINT8, 8, 1, 1);
    EXPECT_EQ(qvio8_asciireadcoord(nullptr, &img, p.c_str(), 1, '#', 0, 0, 0, nullptr), QV_EARG);
    std::remove(p.c_str());
}

// What the writer lists, the reader sets, in image and window coordinates.
TEST(CoordList, RoundTrip)
{
    volume v(9, 7, 1, QVIM_UINT16, 16, 1);
    ASSERT_EQ(qvimage_setwind(&v.img, 2, 1, 8, 6), 0);
    const std::string p = dtest::tmp("coordrt.txt");
    for (int wc : {0, 1}) {
        int written = 0, read = 0;
        ASSERT_EQ(qvio8_asciiwritecoord(nullptr, &v.img, p.c_str(), "x y\n", 0x10, ';', '\n', wc, 0, &written), 0);
        std::vector<uint8_t> out(9 * 7, 5);
        qvimage dst = ftest::mem_image(out, 9, 7, QVIM_UINT8, 8, 1, 1);
        ASSERT_EQ(qvimage_setwind(&dst, 2, 1, 8, 6), 0);
        EXPECT_EQ(qvio8_asciireadcoord(nullptr, &dst, p.c_str(), 1, 'x', '\n', wc, 0, &read), 1);
        EXPECT_EQ(read, written);
        EXPECT_GT(written, 0);
        for (int y = 0; y < 7; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool inside = x >= 2 && x < 8 && y >= 1 && y < 6;
                const int want = !inside ? 5 : (static_cast<uint64_t>(v.get(0, y, x, 0)) & 0x10) ? 1 : 0;
                ASSERT_EQ(out[static_cast<size_t>(y) * 9 + x], want) << x << "," << y;
            }
    }
    std::remove(p.c_str());
}

}  // namespace
