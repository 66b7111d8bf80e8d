// Decimal strings through the text dump reader, checked against the C
// library. The input bytes are decoded into up to 64 well-formed decimal
// tokens (plain numbers, the exact decimal of a float's or a double's
// midpoint to its neighbour and the strings just either side of it, values
// printed with few or many digits, subnormals, exponents near and past the
// limits, long mantissas with leading and trailing zeros, signs, and the
// words inf, infinity and nan in any case; never hexadecimal). They are
// written once, as one line, to a memory file and read as a float image and
// as a double image.
//
// Oracles (qv_dumps.h):
// - a double image receives exactly strtod's value of each token in the C
//   locale; a float image exactly strtof's, except that a finite token
//   beyond the float range gives the largest float of its sign; NaNs are
//   compared by class and sign;
// - every value read is written by the text writer and read back: within 6
//   significant digits ("%g") of the value, and exactly the value of its
//   "%g" string read as above.
#include <locale.h>
#include <unistd.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "fuzz/file_fuzz_driver.hpp"
#include "qv_dumps.h"
#include "qv_status.h"

namespace {

constexpr int kMaxTokens = 64;
constexpr size_t kMaxText = 24 * 1024;  // characters of one line, all tokens

locale_t c_locale()
{
    static locale_t c = newlocale(LC_ALL_MASK, "C", static_cast<locale_t>(nullptr));
    return c;
}

// A file the writer writes to: a plain file in a directory made once, in
// memory where the system offers it (/dev/shm). It is removed before each
// write: a file truncated and written again costs milliseconds on some disk
// file systems.
struct scratch {
    std::string dir, path;
    scratch()
    {
        const char *t = std::getenv("TMPDIR");
        const char *base = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : t && *t ? t : "/tmp";
        std::string tmpl = std::string(base) + "/qv_decimal_fuzz.XXXXXX";
        std::vector<char> buf(tmpl.begin(), tmpl.end());
        buf.push_back(0);
        if (!::mkdtemp(buf.data())) std::abort();
        dir = buf.data();
        path = dir + "/written.txt";
    }
    ~scratch()
    {
        std::remove(path.c_str());
        ::rmdir(dir.c_str());
    }
};

// The input bytes, read as they come; zeros past the end.
struct bytes {
    const uint8_t *p;
    size_t n, i = 0;
    bool more() const { return i < n; }
    unsigned u8() { return i < n ? p[i++] : 0; }
    // The lower part read first, in a statement of its own (two reads in one
    // expression come in the compiler's order).
    unsigned u16()
    {
        const unsigned lo = u8();
        return lo | u8() << 8;
    }
    uint32_t u32()
    {
        const uint32_t lo = u16();
        return lo | static_cast<uint32_t>(u16()) << 16;
    }
    uint64_t u64()
    {
        const uint64_t lo = u32();
        return lo | static_cast<uint64_t>(u32()) << 32;
    }
};

// Exact decimal of a long double (every float and double, and the midpoint
// of two neighbouring ones, is one): "%.*Le" with enough digits, trailing
// zeros of the mantissa cut unless `keep_zeros`.
std::string exact(long double v, bool keep_zeros)
{
    char buf[1200];
    const int n = std::snprintf(buf, sizeof buf, "%.1000Le", v);
    if (n <= 0 || n >= static_cast<int>(sizeof buf)) std::abort();
    std::string s(buf);
    if (keep_zeros) return s;
    const size_t e = s.find('e');
    size_t end = e;
    while (end > 0 && s[end - 1] == '0') --end;
    if (end > 0 && s[end - 1] == '.') --end;
    return s.substr(0, end) + s.substr(e);
}

// A token's sign prefix.
const char *sign_of(unsigned b) { return (b & 3) == 1 ? "-" : (b & 3) == 2 ? "+" : ""; }

void digits(bytes &in, std::string &s, size_t count)
{
    for (size_t k = 0; k < count; ++k) s += static_cast<char>('0' + in.u8() % 10);
}

// Exponents near and past the limits of both types.
const long long kExponents[] = {0,    1,    -1,   37,   38,   39,     -37,    -38,       -39,        -44,
                                -45,  -46,  -47,  307,  308,  309,    310,    -307,      -308,       -323,
                                -324, -325, -326, 330,  -330, 400,    -400,   4000,      -4000,      99999,
                                -99999, 2147483647LL, -2147483648LL, 4294967296LL, 9223372036854775807LL, -9223372036854775807LL};

// One token from the input: a well-formed decimal number or word.
std::string token(bytes &in)
{
    const unsigned kind = in.u8();
    const unsigned sb = in.u8();
    std::string s = sign_of(sb);
    switch (kind % 9) {
    case 0: {  // plain: digits, an optional point and fraction, an optional exponent
        const unsigned shape = in.u8();
        digits(in, s, shape % 12);
        if (shape & 0x10) {
            s += '.';
            digits(in, s, in.u8() % 12);
        }
        if (s.find_first_of("0123456789") == std::string::npos) s += '0' + in.u8() % 10;
        if (shape & 0x20) {
            s += (shape & 0x40) ? 'E' : 'e';
            const int e = static_cast<int16_t>(in.u16()) % 400;
            if (e >= 0 && (shape & 0x80)) s += '+';
            s += std::to_string(e);
        }
        return s;
    }
    case 1:
    case 2: {  // a float's or a double's midpoint to its upper neighbour, or just either side
        long double lo, hi;
        if (kind % 9 == 1) {
            uint32_t bits = in.u32() & 0x7FFFFFFFu;
            if ((bits >> 23) == 0xFF) bits &= ~(1u << 23);  // finite
            float f;
            std::memcpy(&f, &bits, 4);
            lo = f;
            hi = f == FLT_MAX ? std::ldexp(1.0L, 128) : static_cast<long double>(std::nextafter(f, INFINITY));
        } else {
            uint64_t bits = in.u64() & 0x7FFFFFFFFFFFFFFFull;
            if ((bits >> 52) == 0x7FF) bits &= ~(uint64_t{1} << 52);
            double d;
            std::memcpy(&d, &bits, 8);
            lo = d;
            hi = d == DBL_MAX ? std::ldexp(1.0L, 1024) : static_cast<long double>(std::nextafter(d, INFINITY));
        }
        const unsigned how = in.u8();
        long double v = (lo + hi) / 2;  // exact: one bit more than the type holds
        if (how % 5 == 1) v = nextafterl(v, 0.0L);
        else if (how % 5 == 2) v = nextafterl(v, HUGE_VALL);
        else if (how % 5 == 3) v = lo;
        s += exact(v, (how & 0x10) != 0);
        if (how % 5 == 4) s.insert(s.find('e'), "0000000000000000000001");  // a hair past the midpoint
        return s;
    }
    case 3: {  // a float or a double printed with few or many digits
        const unsigned how = in.u8();
        char buf[160];
        if (how & 1) {
            uint32_t bits = in.u32();
            float f;
            std::memcpy(&f, &bits, 4);
            if (!std::isfinite(f)) f = 1.5f;
            std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(how >> 1) % 40, std::fabs(static_cast<double>(f)));
        } else {
            uint64_t bits = in.u64();
            double d;
            std::memcpy(&d, &bits, 8);
            if (!std::isfinite(d)) d = 2.5;
            std::snprintf(buf, sizeof buf, "%.*e", static_cast<int>(how >> 1) % 60, std::fabs(d));
        }
        return s + buf;
    }
    case 4: {  // subnormals of either type, and the edge of underflow
        const unsigned how = in.u8();
        s += '0' + 1 + in.u8() % 9;
        s += '.';
        digits(in, s, how % 24);
        const int e = (how & 0x80) ? -300 - static_cast<int>(in.u8() % 30) : -35 - static_cast<int>(in.u8() % 15);
        return s + "e" + std::to_string(e);
    }
    case 5: {  // exponents near and past the limits, with the point moved by zeros
        const unsigned how = in.u8();
        const size_t lead = (how & 1) ? in.u8() * 2 : 0, trail = (how & 2) ? in.u8() * 2 : 0;
        if (lead) s += "0." + std::string(lead, '0');
        s += '0' + 1 + in.u8() % 9;
        digits(in, s, (how >> 2) % 8);
        s += std::string(trail, '0');
        long long e = kExponents[in.u8() % (sizeof kExponents / sizeof kExponents[0])];
        const int delta = static_cast<int8_t>(in.u8()) % 4;
        if (e > -1000000 && e < 1000000) e += delta;
        return s + "e" + std::to_string(e);
    }
    case 6: {  // words, in any case
        static const char *const words[] = {"inf", "infinity", "nan"};
        std::string w = words[in.u8() % 3];
        const unsigned upper = in.u16();
        for (size_t k = 0; k < w.size(); ++k)
            if (upper >> k & 1) w[k] = static_cast<char>(w[k] - 'a' + 'A');
        return s + w;
    }
    case 7: {  // long mantissas: a pattern of digits repeated, a point somewhere, a small exponent
        const size_t len = 20 + in.u16() % 1500;
        const unsigned seed = in.u8(), step = in.u8();
        std::string m;
        for (size_t k = 0; k < len; ++k) m += static_cast<char>('0' + (seed + k * step) % 10);
        if (seed & 1) m[len / 2] = '5';
        const size_t point = in.u8() % (len + 1);
        if (point < len && (seed & 2)) m.insert(point, ".");
        s += m;
        if (seed & 4) s += "e" + std::to_string(static_cast<int>(in.u8()) - 1200 + (seed & 8 ? 1000 : 0));
        return s;
    }
    default: {  // a tie between two floats or doubles in digits: 1 + 2^-24 or 2^-53 and such, scaled
        const unsigned how = in.u8();
        const int bits = (how & 1) ? 24 : 53;
        long double v = 1.0L + std::ldexp(1.0L, -bits) * static_cast<long double>(1 + 2 * (in.u8() % 8));
        v = std::ldexp(v, static_cast<int>(static_cast<int8_t>(in.u8())));
        return s + exact(v, false);
    }
    }
}

bool is_word(const std::string &t)
{
    for (char c : t)
        if ((c >= 'a' && c <= 'z' && c != 'e') || (c >= 'A' && c <= 'Z' && c != 'E')) return true;
    return false;
}

// What the reader should give for a token: strtod, or strtof with the largest
// float of its sign for a finite token beyond the float range.
template <typename T>
T expected(const std::string &t)
{
    if constexpr (sizeof(T) == 4) {
        const float f = strtof_l(t.c_str(), nullptr, c_locale());
        if (std::isinf(f) && !is_word(t)) return std::copysign(FLT_MAX, f);
        return f;
    } else {
        return strtod_l(t.c_str(), nullptr, c_locale());
    }
}

template <typename T>
bool same(T a, T b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b) && std::signbit(a) == std::signbit(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

template <typename T>
const char *type_name()
{
    return sizeof(T) == 4 ? "float" : "double";
}

[[noreturn]] void fail(const char *what, const std::string &tok, int k, double got, double want)
{
    std::fprintf(stderr, "decimal_fuzz: %s, token %d \"%.300s\"%s: read %.17g (%a), expected %.17g (%a)\n", what, k,
                 tok.c_str(), tok.size() > 300 ? "..." : "", got, got, want, want);
    std::abort();
}

struct real_image {
    std::vector<uint8_t> px;
    qvimage img{};
    size_t used;
    real_image(int type, int w) : used(static_cast<size_t>(w) * (type == QVIM_FLOAT ? 4 : 8))
    {
        px.assign(used + 64, 0xA5);
        qvxy dims{w, 1};
        if (qvimage_memory(&img, px.data(), &dims, 0, type, 0, 1, 0, 0) != 0) std::abort();
    }
    // Nothing written past the image.
    void guard(const char *what) const
    {
        for (size_t i = used; i < px.size(); ++i)
            if (px[i] != 0xA5) {
                std::fprintf(stderr, "decimal_fuzz: %s: byte %zu past the image written\n", what, i - used);
                std::abort();
            }
    }
    template <typename T>
    T at(int k) const
    {
        T v;
        std::memcpy(&v, px.data() + static_cast<size_t>(k) * sizeof(T), sizeof v);
        return v;
    }
};

// Reads the line into an image of T and checks every value against the C
// library; then writes the image with the text writer, reads that back and
// checks it against the written "%g" digits.
template <typename T>
void check_type(const char *path, const std::vector<std::string> &toks, scratch &out)
{
    const int n = static_cast<int>(toks.size());
    const int type = sizeof(T) == 4 ? QVIM_FLOAT : QVIM_DOUBLE;
    real_image a(type, n);
    const int r = qvio8_asciiread(nullptr, &a.img, path, '\n');
    if (r != 1) {
        std::fprintf(stderr, "decimal_fuzz: %s image of %d tokens (first \"%.100s\"): status %d, not 1\n",
                     type_name<T>(), n, toks[0].c_str(), r);
        std::abort();
    }
    a.guard(type_name<T>());
    for (int k = 0; k < n; ++k) {
        const T got = a.at<T>(k), want = expected<T>(toks[static_cast<size_t>(k)]);
        if (!same(got, want))
            fail(sizeof(T) == 4 ? "float image" : "double image", toks[static_cast<size_t>(k)], k, got, want);
    }
    // The writer's text, read back.
    std::remove(out.path.c_str());
    if (qvio8_asciiwrite(nullptr, &a.img, out.path.c_str(), 0, '\n', 0) != 0) {
        std::fprintf(stderr, "decimal_fuzz: %s image: the text writer failed\n", type_name<T>());
        std::abort();
    }
    real_image b(type, n);
    const int rb = qvio8_asciiread(nullptr, &b.img, out.path.c_str(), '\n');
    if (rb != 1) {
        std::fprintf(stderr, "decimal_fuzz: %s image written and read back: status %d, not 1\n", type_name<T>(), rb);
        std::abort();
    }
    b.guard(type_name<T>());
    for (int k = 0; k < n; ++k) {
        const T v = a.at<T>(k), back = b.at<T>(k);
        char g[64];
        {
            locale_t old = uselocale(c_locale());
            std::snprintf(g, sizeof g, "%g", static_cast<double>(v));
            uselocale(old);
        }
        const T want = expected<T>(g);
        if (!same(back, want)) fail(sizeof(T) == 4 ? "float written and read back" : "double written and read back",
                                    g, k, back, want);
        if (std::isfinite(v)) {
            // Within 6 significant digits: half a unit of the sixth digit of
            // v, and the rounding of those digits to T.
            const long double lv = std::fabs(static_cast<long double>(v));
            long double unit = 0;
            if (lv > 0) unit = std::pow(10.0L, std::floor(std::log10(lv)) - 5);
            const T up = std::nextafter(std::fabs(back), std::numeric_limits<T>::infinity());
            const long double ulp = static_cast<long double>(up) - std::fabs(static_cast<long double>(back));
            const long double err = std::fabs(static_cast<long double>(back) - static_cast<long double>(v));
            if (!(err <= unit * 0.5000001L + ulp))
                fail(sizeof(T) == 4 ? "float read back beyond 6 digits" : "double read back beyond 6 digits", g, k,
                     back, v);
        } else if (!same(back, v)) {
            fail(sizeof(T) == 4 ? "float infinity or nan read back" : "double infinity or nan read back", g, k, back,
                 v);
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static scratch out;
    bytes in{data, size};
    std::vector<std::string> toks;
    std::string line;
    static const char *const seps[] = {" ", "  ", "\t", ",", ";", " \t ", "|"};
    while (in.more() && static_cast<int>(toks.size()) < kMaxTokens && line.size() < kMaxText) {
        const unsigned sep = in.u8();
        std::string t = token(in);
        line += seps[sep % (sizeof seps / sizeof seps[0])];
        line += t;
        toks.push_back(std::move(t));
    }
    if (toks.empty()) return 0;
    line += '\n';
    qv_fuzz::memfile file(reinterpret_cast<const uint8_t *>(line.data()), line.size());
    check_type<float>(file.path.c_str(), toks, out);
    check_type<double>(file.path.c_str(), toks, out);
    return 0;
}
