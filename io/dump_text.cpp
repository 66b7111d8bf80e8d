// Text dumps of pixel values and coordinate lists.
//
// Writers format whole lines into a text buffer and hand them to the stream
// in one call. Readers take the stream character by character: numbers start
// at a digit (reals also at '+', '-' or '.'), every other character except
// the terminators separates numbers; a space or line feed terminator, which
// the writer also puts between values, ends only a full line or stands as
// the writer ends a line.
#include <cctype>
#include <cstdio>
#include <cstring>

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

template <int N>
int start_values(walk<N> &w, typename walk<N>::image *img, kind k)
{
    const u32 all = all_pixies(img->data.pixies);
    if (k == kind::integer)
        return w.init(img, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16 | QVIP8_UINT32, 1, int_dtype, all);
    if (k == kind::real) return w.init(img, QVIP8_PIXIES | QVIP8_FLOAT | QVIP8_DOUBLE, 1, real_dtype, all);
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
    const int width = value_width(img->data.use.bitsused);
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

// The number reader: digits from the first one (already read) on; a 0 read
// while the value is still 0 switches to octal for the rest, whose digits 8
// and 9 keep their face value. The first non-digit is put back. The value
// wraps modulo 2^64.
u64 innum(FILE *f, int c)
{
    u64 v = 0, base = 10;
    while (c >= '0' && c <= '9') {
        if (v == 0 && c == '0') base = 8;
        v = v * base + static_cast<u64>(c - '0');
        c = getc_unlocked(f);
    }
    if (c != EOF) ungetc(c, f);
    return v;
}

inline bool is_digit(int c) { return c >= '0' && c <= '9'; }
inline bool starts_real(int c) { return is_digit(c) || c == '+' || c == '-' || c == '.'; }

template <int N>
int read_text(qvabort *ab, typename walk<N>::image *img, const char *path, int lineterm, int frameterm, bool seq)
{
    QV_ABORT_START(ab);
    if (!img || !path) return QV_EARG;
    stream in;
    if (!in.open(path, "r")) return QV_EOPENREAD;
    const kind k = kind_of(img);
    walk<N> w;
    int r = start_values(w, img, k);
    if (r < 0) return r;
    FILE *f = in.f;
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
        const int next = getc_unlocked(f);
        if (next == EOF) return false;
        ungetc(next, f);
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
    while (z < d && !(z == d - 1 && y >= h)) {
        if (fresh) {
            fresh = false;
            const i64 line = z * h + y;
            if (y < h && (line & 7) == 0 && ask(ab, line, total) != 0) return ask(ab, line, total);
        }
        const int c = getc_unlocked(f);
        if (c == EOF) return std::ferror(f) ? QV_EIO : QV_EDATA;
        if (lt && c == lt && ends_line(c)) {
            end_line(true);
        } else if (ft && c == ft && ends_line(c)) {
            if (y < h) end_line(true);
            ++z;
            y = 0;
            cnt = 0;
            fresh = true;
        } else if (k == kind::real ? starts_real(c) : is_digit(c)) {
            double dv = 0;
            u64 uv = 0;
            if (k == kind::real) {
                ungetc(c, f);
                // No white space is skipped after the number: a terminator
                // that is white space must still be seen. Read in the C
                // locale: a decimal point, whatever the caller's locale.
                int got;
                {
                    const c_locale_scope c_numbers;
                    got = std::fscanf(f, "%lf", &dv);
                }
                if (got != 1) return QV_EDATA;
            } else {
                uv = innum(f, c);
            }
            if (y < h && cnt < n) {
                if (k == kind::real) rv[cnt] = dv;
                else iv[cnt] = static_cast<u32>(uv);
                ++cnt;
                if (!lt && cnt == n) end_line(false);
            } else if (!seq && result > 0) {
                result = 0;  // values beyond the line
            }
        }
    }
    // Surplus data after the window's last line.
    for (int c = getc_unlocked(f); c != EOF; c = getc_unlocked(f))
        if (is_digit(c) && result > 0) result = 0;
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
    for (int c = getc_unlocked(f); c != EOF; c = getc_unlocked(f)) {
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
            const u64 v = innum(f, c);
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
