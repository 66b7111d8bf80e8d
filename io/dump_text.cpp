// Text dumps of pixel values and coordinate lists.
//
// Writers format whole lines into a text buffer and hand them to the stream
// in one call. Readers take the stream character by character: numbers start
// at a digit (reals also at '+', '-', '.' and the words inf and nan), every
// other character except the terminators separates numbers; a space or line
// feed terminator, which the writer also puts between values, ends only a
// full line or stands as the writer ends a line.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <type_traits>
#include <utility>

#include "qv_dumps.h"
#include "qv_point_ops.h"
#include "qv_point_queue.h"
#include "primitives/writer_files.hpp"
#include "image/image_record.hpp"
#include "io/dump_common.hpp"
#include "ops/frame.hpp"
#include "primitives/c_numbers.hpp"

namespace qv::dump {
namespace {

constexpr int int_dtype = QVIM_DT_LOW | QVIM_UINT32;  // unsigned 32-bit values at the image's own bits
constexpr int real_dtype = QVIM_DOUBLE;
constexpr int real_chars = 32;  // " %g" of a double is at most 14 characters

// Decimal digits of v (1 for 0).
inline int digits(u64 v)
{
    int n = 1;
    while (v >= 10) {
        v /= 10;
        ++n;
    }
    return n;
}

// Field width of values of b bits: the digit count of 2^b - 1.
inline int value_width(u32 b)
{
    if (b == 0) return 1;
    return digits(b >= 64 ? ~u64{0} : (u64{1} << b) - 1);
}

// v right-aligned in at least w characters.
inline char *put_uint(char *t, u64 v, int w)
{
    char tmp[20];
    int n = 0;
    do {
        tmp[n++] = static_cast<char>('0' + v % 10);
        v /= 10;
    } while (v);
    for (int i = n; i < w; ++i) *t++ = ' ';
    while (n) *t++ = tmp[--n];
    return t;
}

// The C library's "%g" of v, in the C locale.
inline char *put_real(char *t, double v)
{
    const int n = c_snprintf(t, real_chars, "%g", v);
    return t + (n > 0 && n < real_chars ? n : 0);
}

enum class kind { integer, real, other };

template <typename Img>
kind kind_of(const Img *img)
{
    switch (img->data.pixtype) {
    case QVIM_UINT8:
    case QVIM_UINT16:
    case QVIM_UINT32: return kind::integer;
    case QVIM_FLOAT:
    case QVIM_DOUBLE: return kind::real;
    default: return kind::other;
    }
}

// Sets up the walk over the image's values: integers as unsigned 32-bit
// values, reals as doubles, or (`own_floats`) float images' values as floats.
template <int N>
int start_values(walk<N> &w, typename walk<N>::image *img, kind k, bool own_floats = false)
{
    const u32 all = all_pixies(img->data.pixies);
    if (k == kind::integer)
        return w.init(img, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32, 1, int_dtype, all);
    const int dtype = own_floats && img->data.pixtype == QVIM_FLOAT ? QVIM_FLOAT : real_dtype;
    if (k == kind::real) return w.init(img, QVIP8_PIXIES | QVIP8_FLOAT | QVIP8_DOUBLE, 1, dtype, all);
    return QV_ETYPE;
}

// ---- Pixel dumps: writing -------------------------------------------------------

template <int N>
int write_text(qvabort *ab, typename walk<N>::image *img, const char *path, int lineterm, int frameterm,
               int perline)
{
    QV_ABORT_START(ab);
    if (!img || !path) return QV_EARG;
    const kind k = kind_of(img);
    walk<N> w;
    int r = start_values(w, img, k);
    if (r < 0) return r;
    const int pixies = img->data.pixies;
    const int width = value_width(qv::used_bits(img));
    const i64 wd = w.width(), h = w.height(), d = w.depth();
    const u64 n = static_cast<u64>(wd) * static_cast<u64>(pixies);
    const u64 per = static_cast<u64>(k == kind::real ? real_chars : 1 + (width > 10 ? width : 10));
    qv::block<char> text;
    if (!text.allocate(static_cast<size_t>(n * per + static_cast<u64>(wd) + 4))) return QV_ENOMEM;
    // The file behind a final symbolic link is written and cleaned up.
    qv::fileimage::prior_file prior;
    prior.look(path, "w");
    stream out;
    if (!out.open(prior.target(path), "w")) return QV_EOPENWRITE;
    const char lt = static_cast<char>(lineterm & 0xFF);
    const char ft = static_cast<char>(frameterm & 0xFF);
    const i64 total = h * d;
    int result = 0;
    for (i64 z = 0; z < d && result == 0; ++z) {
        for (i64 y = 0; y < h; ++y) {
            const i64 line = z * h + y;
            if ((line & 7) == 0) {
                const int answer = ask(ab, line, total);
                if (answer != 0) {
                    result = answer;
                    break;
                }
            }
            w.read(w.buf(0), wd, y, z);
            char *t = text.get();
            const auto *iv = static_cast<const u32 *>(w.buf(0));
            const auto *rv = static_cast<const double *>(w.buf(0));
            u64 i = 0;
            for (i64 x = 0; x < wd; ++x) {
                for (int p = 0; p < pixies; ++p, ++i) {
                    *t++ = ' ';
                    t = k == kind::real ? put_real(t, rv[i]) : put_uint(t, iv[i], width);
                }
                if (perline > 0 && (x + 1) % perline == 0 && x + 1 < wd) *t++ = '\n';
            }
            const char term = (y == h - 1 && ft) ? ft : lt;
            if (term) *t++ = term;
            *t++ = '\n';
            const size_t len = static_cast<size_t>(t - text.get());
            if (std::fwrite(text.get(), 1, len, out.f) != len) result = QV_EIO;
        }
    }
    if (!out.close() && result >= 0) result = QV_EIO;
    prior.remove_failed(path, result, true);
    return result;
}

// ---- Pixel dumps: reading -------------------------------------------------------

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline int lower(int c) { return c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c; }

// The reader's characters: the stream, with room to look a few characters
// ahead and put them back (the rest of a word inf or nan, an exponent's sign
// and first digit). No look-ahead puts back more than 6 characters.
struct input {
    explicit input(FILE *file) : f(file) {}
    FILE *f;
    int back[16] = {};
    int nback = 0;
    int get() { return nback ? back[--nback] : getc_unlocked(f); }
    void unget(int c)
    {
        if (c != EOF && nback < 16) back[nback++] = c;
    }
    // Whether the next characters spell w (letters in any case); they are
    // consumed when they do and left in the input when they do not.
    bool follows(const char *w)
    {
        int got[8];
        int n = 0;
        for (; w[n]; ++n) {
            got[n] = get();
            if (lower(got[n]) != w[n]) {
                for (int i = n; i >= 0; --i) unget(got[i]);
                return false;
            }
        }
        return true;
    }
};

// The number reader: digits from the first one (already read) on; a 0 read
// while the value is still 0 switches to octal for the rest, whose digits 8
// and 9 keep their face value. The first non-digit is put back. The value
// wraps modulo 2^64.
u64 innum(input &in, int c)
{
    u64 v = 0, base = 10;
    while (c >= '0' && c <= '9') {
        if (v == 0 && c == '0') base = 8;
        v = v * base + static_cast<u64>(c - '0');
        c = in.get();
    }
    in.unget(c);
    return v;
}

// A number's characters, for the conversion.
using token = qv::pod_list<char>;

constexpr int no_number = 0;  // read_real: c is a letter that starts no word

// Reads a real number whose first character c is already read: an optional
// sign, then decimal digits with an optional point and exponent, or one of
// the words inf, infinity and nan in any case (what "%g" writes for values
// that are not finite; a minus sign before nan gives a nan with its sign bit
// set). Numbers are decimal only: "0x" is the number 0 and an 'x', so that a
// terminator 'x' after a 0 stays a terminator. The character after the number
// is left in the input. Answers 1 with *v set; `no_number` when c is a letter
// that starts no such word (nothing after c is consumed); QV_EDATA when a
// sign or point starts no number; QV_ENOMEM.
// T is the image's element: a double receives the nearest double, a float the
// nearest float to the decimal string itself (rounding to double first and
// then to float would miss it by one float near the midpoint of two floats),
// and a finite number beyond the float range the largest float of its sign
// (as the library converts doubles to floats); the words give an infinity or
// a nan of T.
template <typename T>
int read_real(input &in, int c, token &t, T *v)
{
    const bool letter = !is_digit(c) && c != '+' && c != '-' && c != '.';
    const bool neg = c == '-';
    const int first = c;
    if (!letter) c = c == '+' || c == '-' ? in.get() : c;
    const int l = lower(c);
    if (l == 'i' && in.follows("nf")) {
        in.follows("inity");
        *v = neg ? -std::numeric_limits<T>::infinity() : std::numeric_limits<T>::infinity();
        return 1;
    }
    if (l == 'n' && in.follows("an")) {
        *v = std::copysign(std::numeric_limits<T>::quiet_NaN(), neg ? T(-1) : T(1));
        return 1;
    }
    if (letter) return no_number;
    t.clear();
    bool ok = true, digits = false;
    auto put = [&](int ch) { ok = ok && t.push(static_cast<char>(ch)); };
    if (first == '-') put('-');
    for (; is_digit(c); c = in.get()) {
        put(c);
        digits = true;
    }
    if (c == '.') {
        put(c);
        for (c = in.get(); is_digit(c); c = in.get()) {
            put(c);
            digits = true;
        }
    }
    if (!digits) {
        in.unget(c);
        return QV_EDATA;
    }
    if (c == 'e' || c == 'E') {
        // An exponent only when digits follow, with or without a sign: else
        // the 'e' is the character after the number.
        const int s = in.get();
        const int d = s == '+' || s == '-' ? in.get() : s;
        if (is_digit(d)) {
            put('e');
            if (d != s) put(s);
            for (c = d; is_digit(c); c = in.get()) put(c);
        } else {
            in.unget(d);
            if (d != s) in.unget(s);
        }
    }
    in.unget(c);
    if (!ok || !t.push(0)) return QV_ENOMEM;
    if constexpr (std::is_same_v<T, float>) {
        // The token is finite: an infinity here is strtof's overflow.
        const float f = c_strtof(t.data(), nullptr);
        *v = std::isinf(f) ? std::copysign(std::numeric_limits<float>::max(), f) : f;
    } else {
        *v = c_strtod(t.data(), nullptr);
    }
    return 1;
}

template <int N>
int read_text(qvabort *ab, typename walk<N>::image *img, const char *path, int lineterm, int frameterm, bool seq)
{
    QV_ABORT_START(ab);
    if (!img || !path) return QV_EARG;
    stream file;
    if (!file.open(path, "r")) return QV_EOPENREAD;
    const kind k = kind_of(img);
    walk<N> w;
    // Float images take floats, each read to the nearest float.
    int r = start_values(w, img, k, true);
    if (r < 0) return r;
    FILE *f = file.f;
    input in{f};
    token t;
    const bool real = k == kind::real;
    const int pixies = img->data.pixies;
    const i64 h = w.height(), d = w.depth();
    const i64 n = w.width() * pixies;
    const i64 total = h * d;
    const int lt = lineterm & 0xFF;
    // A frame terminator equal to the line terminator cannot be told apart:
    // frames then end after their last line.
    const int ft = (frameterm & 0xFF) == lt ? 0 : frameterm & 0xFF;
    auto *iv = static_cast<u32 *>(w.buf(0));
    auto *rv = static_cast<double *>(w.buf(0));
    auto *fv = static_cast<float *>(w.buf(0));
    const bool floats = img->data.pixtype == QVIM_FLOAT;
    double dv = 0;
    float fval = 0;
    auto read_value = [&](int c) { return floats ? read_real(in, c, t, &fval) : read_real(in, c, t, &dv); };
    int result = 1;
    i64 z = 0, y = 0, cnt = 0;
    bool fresh = true;  // no character of the current line read yet
    // The writer puts a space before every value and line feeds between and
    // after lines, so a terminator that is a space or a line feed also stands
    // where no line ends. Such a terminator ends a line once the line holds
    // all its values (or, lines ending by count, once the frame's lines are
    // all read), or earlier, leaving the line short, where it stands as the
    // writer ends a line: followed by a line feed. Anywhere else it separates
    // numbers like any other character.
    auto ends_line = [&](int c) {
        if (c != ' ' && c != '\n') return true;
        if (y >= h || cnt >= n) return true;
        if (cnt == 0) return false;
        const int next = in.get();
        if (next == EOF) return false;
        in.unget(next);
        return next == '\n';
    };
    auto end_line = [&](bool byterm) {
        if (y < h) {
            if (byterm && cnt < n) result = QV_EDATA;
            const i64 px = cnt / pixies;  // complete pixels only
            if (px) w.write(w.buf(0), px, y, z);
            ++y;
        }
        cnt = 0;
        fresh = true;
        if (!ft && y >= h) {
            ++z;
            y = 0;
        }
    };
    bool ended = false;  // the end of the file closed a full line
    while (z < d && !(z == d - 1 && y >= h)) {
        if (fresh) {
            fresh = false;
            const i64 line = z * h + y;
            if (y < h && (line & 7) == 0 && ask(ab, line, total) != 0) return ask(ab, line, total);
        }
        const int c = in.get();
        if (c == EOF) {
            if (std::ferror(f)) return QV_EIO;
            // A last line that holds all its values needs no terminator after
            // it (files edited by hand or cut by tools often lack it).
            if (lt && !ended && y < h && cnt == n) {
                ended = true;
                end_line(false);
                continue;
            }
            return QV_EDATA;
        }
        // A word inf or nan is read even where its first letter is a
        // terminator: a terminator ends no line right before a value.
        int got = 0;
        const int l = lower(c);
        if (real && (l == 'i' || l == 'n')) {
            got = read_value(c);
            if (got < 0) return got;
        }
        if (got == 0 && lt && c == lt && ends_line(c)) {
            end_line(true);
            continue;
        }
        if (got == 0 && ft && c == ft && ends_line(c)) {
            if (y < h) end_line(true);
            ++z;
            y = 0;
            cnt = 0;
            fresh = true;
            continue;
        }
        u64 uv = 0;
        if (got == 0 && real && (is_digit(c) || c == '+' || c == '-' || c == '.')) {
            got = read_value(c);
            if (got < 0) return got;
        } else if (got == 0 && !real && is_digit(c)) {
            uv = innum(in, c);
            got = 1;
        }
        if (got == 0) continue;
        if (y < h && cnt < n) {
            if (floats) fv[cnt] = fval;
            else if (real) rv[cnt] = dv;
            else iv[cnt] = static_cast<u32>(uv);
            ++cnt;
            if (!lt && cnt == n) end_line(false);
        } else if (!seq && result > 0) {
            result = 0;  // values beyond the line
        }
    }
    // Surplus data after the window's last line: a digit, or for real images
    // a word inf or nan.
    for (int c = in.get(); c != EOF; c = in.get()) {
        if (result <= 0) continue;
        const int l = lower(c);
        if (is_digit(c) || (real && (l == 'i' || l == 'n') && read_value(c) == 1)) result = 0;
    }
    if (std::ferror(f)) return QV_EIO;
    return result;
}

// ---- Coordinate lists ---------------------------------------------------------------

int write_coords(qvabort *ab, qvimage *img, const char *path, const char *header, u32 mask, int separator,
                 int endchar, int windowcoords, int *count)
{
    QV_ABORT_START(ab);
    if (!img) return QV_EARG;
    if (count) *count = 0;
    if (!path) return QV_EARG;
    const i64 ew = img->extent.se.x, eh = img->extent.se.y;
    const i64 m = ew > eh ? ew : eh;
    const int width = digits(m > 1 ? static_cast<u64>(m - 1) : 0);
    walk<2> w;
    int r = w.init(img, QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32, 1, int_dtype, 1);
    if (r < 0) return r;
    const i64 wd = w.width(), h = w.height();
    const i64 ox = windowcoords ? 0 : img->window.nw.x, oy = windowcoords ? 0 : img->window.nw.y;
    qv::block<char> text;
    if (!text.allocate(static_cast<size_t>(wd) * 32 + 1)) return QV_ENOMEM;
    // The file behind a final symbolic link is written and cleaned up.
    qv::fileimage::prior_file prior;
    prior.look(path, "w");
    stream out;
    if (!out.open(prior.target(path), "w")) return QV_EOPENWRITE;
    int result = 0;
    if (header && std::fputs(header, out.f) < 0) result = QV_EIO;
    const char sep = static_cast<char>(separator & 0xFF), end = static_cast<char>(endchar & 0xFF);
    int entries = 0;
    const auto *v = static_cast<const u32 *>(w.buf(0));
    for (i64 y = 0; y < h; ++y) {
        if ((y & 7) == 0) {
            const int answer = ask(ab, y, h);
            if (answer != 0) {
                result = answer;
                break;
            }
        }
        w.read(w.buf(0), wd, y, 0);
        char *t = text.get();
        for (i64 x = 0; x < wd; ++x) {
            if (!(v[x] & mask)) continue;
            *t++ = ' ';
            t = put_uint(t, static_cast<u64>(x + ox), width);
            if (sep) *t++ = sep;
            *t++ = ' ';
            t = put_uint(t, static_cast<u64>(y + oy), width);
            if (sep) *t++ = sep;
            if (end) *t++ = end;
            ++entries;
        }
        const size_t len = static_cast<size_t>(t - text.get());
        if (len && std::fwrite(text.get(), 1, len, out.f) != len && result >= 0) result = QV_EIO;
    }
    if (!out.close() && result >= 0) result = QV_EIO;
    prior.remove_failed(path, result, true);
    if (count) *count = entries;
    return result;
}

int read_coords(qvabort *ab, qvimage *img, const char *path, u32 value, int comment, int endchar,
                int windowcoords, int *count)
{
    QV_ABORT_START(ab);
    if (!img || !path) return QV_EARG;
    if (count) *count = 0;
    const int cm = comment & 0xFF, end = endchar & 0xFF;
    if (cm && !end) return QV_EARG;
    stream in;
    if (!in.open(path, "r")) return QV_EOPENREAD;
    int r = qvip8_pixset(ab, img, 0);
    if (r < 0) return r;
    qvimbltq q;
    r = qvimbltq_init(&q, img, 's', &value, nullptr, nullptr, 0, 0);
    if (r < 0) return r;
    const i64 nwx = img->window.nw.x, nwy = img->window.nw.y;
    const u64 ww = static_cast<u64>(q.width), wh = static_cast<u64>(q.height);
    FILE *f = in.f;
    int result = 1;
    int have = 0;        // coordinates of the current point read (0, 1 or 2)
    bool skip = false;   // skipping up to the end character
    u64 px = 0;
    input chars{f};
    for (int c = chars.get(); c != EOF; c = chars.get()) {
        if (end && c == end) {
            if (!skip && have == 1) result = QV_EDATA;
            have = 0;
            skip = false;
        } else if (skip) {
            continue;
        } else if (cm && c == cm) {
            if (have == 1) result = QV_EDATA;
            have = 0;
            skip = true;
        } else if (is_digit(c)) {
            if (have == 2) {
                // A number where the end character is due.
                result = QV_EDATA;
                skip = true;
                continue;
            }
            const u64 v = innum(chars, c);
            if (have == 0) {
                px = v;
                have = 1;
                continue;
            }
            u64 x = px, yy = v;
            bool inside;
            if (windowcoords) {
                inside = x < ww && yy < wh;
            } else {
                inside = x >= static_cast<u64>(nwx) && yy >= static_cast<u64>(nwy) &&
                         x - static_cast<u64>(nwx) < ww && yy - static_cast<u64>(nwy) < wh;
                x -= static_cast<u64>(nwx);
                yy -= static_cast<u64>(nwy);
            }
            if (inside) q.pointaoi_base(&q, static_cast<int>(x), static_cast<int>(yy));
            else if (result > 0) result = 0;
            have = end ? 2 : 0;
        }
    }
    if (have == 1 || (end && have == 2)) result = QV_EDATA;
    if (std::ferror(f)) result = QV_EIO;
    const int set = qvimbltq_done(&q);
    if (count) *count = set;
    return result;
}

}  // namespace
}  // namespace qv::dump

using namespace qv::dump;

QV_EXPORT int qvio8_asciiwrite(qvabort *abort, qvimage *image, const char *path, int, int terminator, int perline)
{
    return write_text<2>(abort, image, path, terminator, 0, perline);
}
QV_EXPORT int qvio8_asciiread(qvabort *abort, qvimage *image, const char *path, int terminator)
{
    return read_text<2>(abort, image, path, terminator, 0, false);
}
QV_EXPORT int qvio8_asciiwriteseq(qvabort *abort, qvimage3 *image, const char *path, int, int lineterminator,
                                  int frameterminator, int perline)
{
    return write_text<3>(abort, image, path, lineterminator, frameterminator, perline);
}
QV_EXPORT int qvio8_asciireadseq(qvabort *abort, qvimage3 *image, const char *path, int lineterminator,
                                 int frameterminator)
{
    return read_text<3>(abort, image, path, lineterminator, frameterminator, true);
}
QV_EXPORT int qvio8_asciiwritecoord(qvabort *abort, qvimage *image, const char *path, const char *header,
                                    uint32_t mask, int separator, int endchar, int windowcoords, int,
                                    int *count)
{
    return write_coords(abort, image, path, header, mask, separator, endchar, windowcoords, count);
}
QV_EXPORT int qvio8_asciireadcoord(qvabort *abort, qvimage *image, const char *path, uint32_t value, int comment,
                                   int endchar, int windowcoords, int, int *count)
{
    return read_coords(abort, image, path, value, comment, endchar, windowcoords, count);
}
