// FITS files: the reader of the primary array as a file image (header cards,
// texts, the two component layouts, BZERO applied modulo 2^BITPIX), its
// information record, and the writer of image windows.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <unistd.h>

#include "formats/file_image.hpp"
#include "formats/file_patch.hpp"
#include "qv_fits.h"
#include "qv_memory.h"
#include "primitives/c_numbers.hpp"
#include "primitives/finite_values.hpp"
#include "primitives/memory.hpp"

namespace qv::fits {
namespace {

constexpr u64 block_size = 2880;
constexpr int card_size = 80;
constexpr int ntexts = 7;  // DATE, OBSERVER, OBJECT, ORIGIN, DATE_OBS, COMMENT, HISTORY

// The card the writer adds last (before END) to name the axis that holds the
// components: 1 interleaved, 3 planes. The sizes alone cannot tell the two
// layouts apart (a planes file narrower than its component count, an
// interleaved one no taller than it), so the reader honours this card and
// guesses from the sizes only for files without it.
constexpr char layout_keyword[] = "COMPAXIS";
constexpr long long layout_interleaved = 1, layout_planes = 3;

// A header text growing by whole values joined with "\n" (amortised linear).
struct text {
    char *s;  // null until the first value
    size_t len, cap;
};

struct handle {
    fileimage::handle_common hc;
    qvimfileinfo info;  // header values; the texts live in t
    text t[ntexts];
    u8 *line;
    u64 dataoff;
    u32 bzero;  // BZERO modulo 2^32
    i32 bitpix, bits, interleaved, comps, width, height, elem;
    qvimiosetfunc frame_ioset;
    qvimxwindfunc frame_xwind;
    qvimioreadfunc allread;  // all-component reader behind a run selection
    i32 first, count;
    float axsize[10];
    i32 axunit[10], axhint[10];
};

void free_handle(handle *h)
{
    if (!h) return;
    bufio_done(&h->hc.io);
    qvfree(h->line);
    for (text &t : h->t) qvfree(t.s);
    qvfree(h);
}

// Appends a card value to a text, "\n" first when the text exists. A value
// opening with a quote is a string: it ends at a single quote, a doubled one
// standing for one; other values are taken whole without trailing blanks.
int addstr(text *t, const char *value)
{
    const bool first = t->s == nullptr;
    const size_t need = t->len + (first ? 0 : 1) + std::strlen(value) + 1;
    if (need > t->cap) {
        size_t cap = t->cap ? t->cap : 64;
        while (cap < need) cap *= 2;
        char *n = static_cast<char *>(qvrealloc(t->s, cap));
        if (!n) return QV_ENOMEM;
        t->s = n;
        t->cap = cap;
    }
    char *out = t->s + t->len;
    if (!first) *out++ = '\n';
    const char *p = value;
    char *const start = out;
    if (*p == '\'') {
        ++p;
        while (*p) {
            if (*p == '\'') {
                if (p[1] != '\'') break;
                ++p;
            }
            *out++ = *p++;
        }
    } else {
        while (*p) *out++ = *p++;
        while (out > start && out[-1] == ' ') --out;
    }
    *out = 0;
    t->len = static_cast<size_t>(out - t->s);
    return QV_OK;
}

// Columns 10 to 79 of a card as a terminated string, blanks skipped.
const char *value_of(const char *card, char *buf, int from = 10)
{
    const int n = card_size - from;
    std::memcpy(buf, card + from, static_cast<size_t>(n));
    buf[n] = 0;
    const char *p = buf;
    while (*p == ' ') ++p;
    return p;
}

inline bool is(const char *card, const char *kw) { return std::memcmp(card, kw, std::strlen(kw)) == 0; }

// The keyword of a card: columns 1 to 8, kw given blank-padded to 8.
inline bool keyword_is(const char *card, const char *kw) { return std::memcmp(card, kw, 8) == 0; }

// The value indicator "= " in columns 9 and 10. A card of a keyword the reader
// uses without it is malformed: the value is read from column 11, so a value
// starting in column 10 ("NAXIS1  =16", "BZERO   =-32768") would lose its
// first character.
inline bool has_indicator(const char *card) { return card[8] == '=' && card[9] == ' '; }

inline bool is_digit(char c) { return c >= '0' && c <= '9'; }

// After a value: only blanks, or blanks and a '/' comment.
bool ends_value(const char *p)
{
    while (*p == ' ') ++p;
    return *p == 0 || *p == '/';
}

// Digits from p; answers past them (p itself when there are none).
const char *skip_digits(const char *p)
{
    while (is_digit(*p)) ++p;
    return p;
}

// An integer value (blanks already skipped): an optional sign and digits,
// then the trailer. False for anything else; a value beyond long long is
// held at its limit.
bool integer_value(const char *v, long long *out)
{
    const char *p = v;
    if (*p == '+' || *p == '-') ++p;
    const char *end = skip_digits(p);
    if (end == p || !ends_value(end)) return false;
    *out = std::strtoll(v, nullptr, 10);
    return true;
}

// A real value (blanks already skipped) in the fixed or exponent form: an
// optional sign, digits with an optional decimal point (at least one digit),
// an optional exponent (E or D, an optional sign, digits), then the trailer.
bool real_value(const char *v, double *out)
{
    char num[card_size + 1];
    size_t n = 0;
    const char *p = v;
    if (*p == '+' || *p == '-') num[n++] = *p++;
    const char *d = skip_digits(p);
    size_t digits = static_cast<size_t>(d - p);
    if (*d == '.') {
        const char *f = skip_digits(d + 1);
        digits += static_cast<size_t>(f - d - 1);
        d = f;
    }
    if (digits == 0) return false;
    std::memcpy(num + n, p, static_cast<size_t>(d - p));
    n += static_cast<size_t>(d - p);
    p = d;
    if (*p == 'E' || *p == 'D') {
        // The C library knows only the E exponent.
        num[n++] = 'E';
        ++p;
        if (*p == '+' || *p == '-') num[n++] = *p++;
        d = skip_digits(p);
        if (d == p) return false;
        std::memcpy(num + n, p, static_cast<size_t>(d - p));
        n += static_cast<size_t>(d - p);
        p = d;
    }
    if (!ends_value(p)) return false;
    num[n] = 0;
    *out = c_strtod(num, nullptr);
    return true;
}

// Element conversion from the file's big-endian form, BZERO added.
template <typename T>
void from_file(u8 *p, u64 n, u32 bz)
{
    for (u64 i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof(T));
        if constexpr (sizeof(T) == 2) v = static_cast<T>(__builtin_bswap16(v) + bz);
        else if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v) + bz;
        else v = __builtin_bswap64(v);
        std::memcpy(p + i * sizeof(T), &v, sizeof(T));
    }
}

void convert_in(const handle *h, u8 *p, u64 n)
{
    switch (h->bitpix) {
    case 8:
        if (h->bzero & 0xFF)
            for (u64 i = 0; i < n; ++i) p[i] = static_cast<u8>(p[i] + h->bzero);
        break;
    case 16: from_file<u16>(p, n, h->bzero); break;
    case 32:
    case -32: from_file<u32>(p, n, h->bitpix == 32 ? h->bzero : 0); break;
    default: from_file<u64>(p, n, 0); break;
    }
}

// Reads n elements from file offset off into p and converts them. Elements
// not wholly inside a file that ends early read as 0, whatever BZERO says;
// the end of the file stays pending for aeiou 'e'.
void read_elements(handle *h, u64 off, u8 *p, u64 n)
{
    const u64 s = static_cast<u64>(h->elem), max = h->hc.io.max;
    fileimage::read_at(&h->hc.io, off, p, static_cast<size_t>(n * s));
    u64 whole = off >= max ? 0 : (max - off) / s;
    if (whole > n) whole = n;
    convert_in(h, p, whole);
    std::memset(p + whole * s, 0, static_cast<size_t>((n - whole) * s));
}

void read_row(qvimage *img, void *buf, u32 n, i64 x, i64 y, i64)
{
    auto *h = reinterpret_cast<handle *>(fileimage::handle_of<2>(img));
    auto *out = static_cast<u8 *>(buf);
    const u64 s = static_cast<u64>(h->elem), W = static_cast<u64>(h->width), H = static_cast<u64>(h->height);
    const u64 nc = static_cast<u64>(h->comps);
    if (h->interleaved || nc == 1) {
        read_elements(h, h->dataoff + (static_cast<u64>(y) * W + static_cast<u64>(x)) * s * nc, out, u64{n} * nc);
        return;
    }
    for (u64 c = 0; c < nc; ++c) {
        read_elements(h, h->dataoff + ((c * H + static_cast<u64>(y)) * W + static_cast<u64>(x)) * s, h->line, n);
        for (u32 i = 0; i < n; ++i) std::memcpy(out + (i * nc + c) * s, h->line + i * s, s);
    }
}

// Runs of whole rows: the elements of rows that follow one another in the file
// in one read (zeros past its end written at once); rows of separate planes
// where all of them lie past the end of the file, as the first one repeated.
u32 read_rows(qvimage *img, void *buf, u32 n, u32 k, i64 x, i64 y, i64)
{
    auto *h = reinterpret_cast<handle *>(fileimage::handle_of<2>(img));
    auto *out = static_cast<u8 *>(buf);
    const u64 s = static_cast<u64>(h->elem), W = static_cast<u64>(h->width);
    const u64 nc = static_cast<u64>(h->comps);
    if (n != W) return 0;
    if (h->interleaved || nc == 1) {
        read_elements(h, h->dataoff + static_cast<u64>(y) * W * s * nc, out, u64{k} * W * nc);
        return k;
    }
    if (h->dataoff + static_cast<u64>(y) * W * s < h->hc.io.max) return 0;
    read_row(img, buf, n, x, y, 0);
    fileimage::repeat_first(out, u64{n} * nc * s, k);
    return k;
}

const fileimage::driver<2> fits_driver = {read_row, nullptr, 0x2002, 0x2001, read_rows};

// A run of components that is neither one nor all: whole pixels through the
// frame's reader, the run copied out.
uint32_t run_read(qvimage *img, uint32_t opt, void *buf, uint32_t count, int x, int y)
{
    auto *h = reinterpret_cast<handle *>(fileimage::handle_of<2>(img));
    const u32 n = img->iolen(img, count, x, y);
    const u32 ps = static_cast<u32>(img->facts.pixsize), es = static_cast<u32>(img->facts.elemsize);
    const u32 per = 2048 / ps, take = static_cast<u32>(h->count) * es, off = static_cast<u32>(h->first) * es;
    using advance2 = void (*)(const qvimage *, int *, int *, uint32_t);
    const auto advance = reinterpret_cast<advance2>(fileimage::common_of<2>(img)->advance);
    u8 tmp[2048];
    auto *out = static_cast<u8 *>(buf);
    u32 done = 0;
    while (done < n) {
        const u32 piece = n - done < per ? n - done : per;
        h->allread(img, opt & ~0x800u, tmp, piece, x, y);
        for (u32 i = 0; i < piece; ++i) std::memcpy(out + u64{done + i} * take, tmp + i * ps + off, take);
        advance(img, &x, &y, piece);
        done += piece;
    }
    return n;
}

int fits_ioset(qvimage *img, uint32_t mode, uint32_t dtype, uint32_t mask)
{
    auto *h = reinterpret_cast<handle *>(fileimage::handle_of<2>(img));
    const int pixies = img->data.pixies;
    int first = 0;
    const int k = qvimcolormap(pixies, mask, &first);
    if (k < 2 || k == pixies) return h->frame_ioset(img, mode, dtype, mask);
    const int r = h->frame_ioset(img, mode, dtype, all_pixies(pixies));
    if (r <= 0) return r;
    h->allread = img->ioread;
    h->first = first;
    h->count = k;
    img->ioread = run_read;
    return r;
}

qvxywind *fits_xwind(qvimage *img, qvxywind *w, int letter)
{
    auto *h = reinterpret_cast<handle *>(fileimage::handle_of<2>(img));
    qvxywind *r = h->frame_xwind(img, w, letter);
    img->ioset = fits_ioset;
    return r;
}

void set_all_bits(double *d) { std::memset(d, 0xFF, sizeof *d); }

int parse_header(handle *h, int lenient)
{
    bufio *io = &h->hc.io;
    const u64 flen = io->max;
    if (flen < block_size) return QV_EDATA;
    // The first keyword alone first: identification tries every file as FITS, and
    // most are refused here without reading a whole header block.
    char magic[9];
    fileimage::read_at(io, 0, magic, sizeof magic);
    if (std::memcmp(magic, "SIMPLE  =", sizeof magic) != 0) return QV_EDATA;
    char blk[block_size];
    char val[card_size + 1];
    u64 cardno = 0;
    auto card_at = [&](u64 k) -> const char * {
        if ((k * card_size) % block_size == 0) {
            if ((k * card_size) + block_size > flen) return nullptr;
            fileimage::read_at(io, k * card_size, blk, block_size);
        }
        return blk + (k * card_size) % block_size;
    };
    qvimfileinfo_fits &f = h->info.fmt.fits;
    // The mandatory cards in their places, each a value card.
    auto mandatory = [&](const char *kw) -> const char * {
        const char *m = card_at(cardno++);
        return m && keyword_is(m, kw) && has_indicator(m) ? m : nullptr;
    };
    const char *c = mandatory("SIMPLE  ");
    if (!c || *value_of(c, val) != 'T') return QV_EDATA;
    c = mandatory("BITPIX  ");
    long long bitpix = 0, naxis = 0;
    if (!c || !integer_value(value_of(c, val), &bitpix)) return QV_EDATA;
    c = mandatory("NAXIS   ");
    if (!c || !integer_value(value_of(c, val), &naxis)) return QV_EDATA;
    if (naxis < 2 || (naxis > 3 && !lenient)) return QV_EFITSVARIANT;
    if (naxis > 999) return QV_EDATA;
    f.naxis = static_cast<u16>(naxis);
    i64 axes[4] = {0, 1, 1, 1};
    // NAXIS1 = 0 with GROUPS = T: random groups, told once the header is read.
    bool naxis1_zero = false, groups = false;
    long long layout_axis = 0;  // the layout card's axis; 0 without one
    for (int n = 1; n <= naxis && n <= 9; ++n) {
        char kw[12];
        std::snprintf(kw, sizeof kw, "NAXIS%d  ", n);
        c = mandatory(kw);
        long long a = 0;
        if (!c || !integer_value(value_of(c, val), &a)) return QV_EDATA;
        if (a == 0 && n == 1) {
            naxis1_zero = true;
            continue;
        }
        if (a <= 0) return QV_EDATA;
        if (a > 65535) return QV_EFITSVARIANT;
        f.naxisn[n - 1] = static_cast<u16>(a);
        if (n <= 3) axes[n] = a;
    }
    set_all_bits(&f.datamin);
    set_all_bits(&f.datamax);
    f.bzero = 0;
    f.bscale = 1;
    bool havemin = false, havemax = false;
    for (;;) {
        c = card_at(cardno++);
        if (!c) return bufio_err(io) ? bufio_err(io) : QV_EDATA;  // no END card
        if (keyword_is(c, "END     ")) break;  // ENDTIME and such are other keywords
        double *num = keyword_is(c, "DATAMIN ")   ? &f.datamin
                      : keyword_is(c, "DATAMAX ") ? &f.datamax
                      : keyword_is(c, "BZERO   ") ? &f.bzero
                      : keyword_is(c, "BSCALE  ") ? &f.bscale
                                                  : nullptr;
        if (num) {
            if (!has_indicator(c) || !real_value(value_of(c, val), num)) return QV_EDATA;
            havemin = havemin || num == &f.datamin;
            havemax = havemax || num == &f.datamax;
            continue;
        }
        int slot = -1;
        if (keyword_is(c, "DATE    ")) slot = 0;
        else if (keyword_is(c, "OBSERVER")) slot = 1;
        else if (keyword_is(c, "OBJECT  ")) slot = 2;
        else if (keyword_is(c, "ORIGIN  ")) slot = 3;
        else if (keyword_is(c, "DATE_OBS")) slot = 4;
        if (slot >= 0) {
            if (!has_indicator(c)) return QV_EDATA;
            const char *v = value_of(c, val);
            if (!*v) return QV_EDATA;
            if (addstr(&h->t[slot], v) < 0) return QV_ENOMEM;
            continue;
        }
        if (keyword_is(c, "GROUPS  ")) {
            groups = has_indicator(c) && *value_of(c, val) == 'T';
            continue;
        }
        if (keyword_is(c, layout_keyword)) {
            // Another value, or a card without the indicator, is not this
            // library's: the sizes decide as for any other program's file.
            long long axis = 0;
            if (has_indicator(c) && integer_value(value_of(c, val), &axis) &&
                (axis == layout_interleaved || axis == layout_planes))
                layout_axis = axis;
            continue;
        }
        if (is(c, "COMMENT ") || is(c, "HISTORY ")) {
            if (addstr(&h->t[c[0] == 'C' ? 5 : 6], value_of(c, val, 8)) < 0) return QV_ENOMEM;
            continue;
        }
        if (is(c, "        ") && std::memcmp(c + 10, "AXIS", 4) == 0 && c[14] >= '0' && c[14] <= '9') {
            const int d = c[14] - '0';
            if (std::memcmp(c + 15, "UNT=", 4) == 0) {
                text t{};
                if (addstr(&t, value_of(c, val, 20)) < 0) return QV_ENOMEM;
                const int unit = qvimstringtounit(t.s), hint = qvimstringtohint(t.s);
                qvfree(t.s);
                if (unit >= 0) h->axunit[d] = unit;
                if (hint >= 0) h->axhint[d] = hint;
            } else if (std::memcmp(c + 15, "DIM=", 4) == 0) {
                h->axsize[d] = static_cast<float>(c_strtod(value_of(c, val, 20), nullptr));
            }
        }
    }
    if (const int e = bufio_err(io)) return e;
    // Random groups are a valid layout the reader does not take; an empty
    // first axis of any other header is damage.
    if (naxis1_zero) return groups ? QV_EFITSVARIANT : QV_EDATA;
    h->dataoff = (cardno * card_size + block_size - 1) / block_size * block_size;

    // Axes and layout: the layout card's when there is one, else interleaved
    // exactly when NAXIS1 < NAXIS3.
    i64 w, ht, comps;
    if (naxis == 2) {
        w = axes[1], ht = axes[2], comps = 1;
    } else if (layout_axis ? layout_axis == layout_interleaved : axes[1] < axes[3]) {
        h->interleaved = 1;
        comps = axes[1], w = axes[2], ht = axes[3];
    } else {
        w = axes[1], ht = axes[2], comps = axes[3];
    }
    f.interleaved = static_cast<u8>(h->interleaved);
    if ((comps > 4 && !lenient) || comps > 32) return QV_EFITSVARIANT;

    u32 type;
    int bits = 0;
    const bool integral_bzero = std::isfinite(f.bzero) && f.bzero == std::trunc(f.bzero);
    switch (bitpix) {
    case 8:
    case 16:
    case 32: {
        type = bitpix == 8 ? QVIM_UINT8 : bitpix == 16 ? QVIM_UINT16 : QVIM_UINT32;
        bits = static_cast<int>(bitpix);
        if (!lenient) {
            if (f.bscale != 1.0) return QV_EFITSVARIANT;
            if (!integral_bzero || f.bzero < 0 || f.bzero > std::ldexp(1.0, bits - 1)) return QV_EFITSVARIANT;
            if (havemin && f.datamin != 0.0) return QV_EFITSVARIANT;
            if (havemax && !(std::isfinite(f.datamax) && f.datamax == std::trunc(f.datamax))) return QV_EFITSVARIANT;
        }
        if (havemax && std::isfinite(f.datamax)) {
            // The fewest bits whose largest value holds DATAMAX.
            int b = 1;
            while (b < bits && std::ldexp(1.0, b) - 1 < f.datamax) ++b;
            bits = b;
        }
        double bz = integral_bzero ? f.bzero : std::trunc(f.bzero);
        if (!std::isfinite(bz)) bz = 0;
        bz = std::fmod(bz, 4294967296.0);
        h->bzero = static_cast<u32>(static_cast<i64>(bz));
        break;
    }
    case -32:
    case -64:
        type = bitpix == -32 ? QVIM_FLOAT : QVIM_DOUBLE;
        if (!lenient && (f.bscale != 1.0 || f.bzero != 0.0)) return QV_EFITSVARIANT;
        break;
    case 64: return QV_EFITSVARIANT;  // 64-bit integers: a valid array that no pixel type holds
    default: return QV_EDATA;
    }
    f.bitpix = static_cast<int16_t>(bitpix);
    h->bitpix = static_cast<i32>(bitpix);
    h->bits = bits;
    h->width = static_cast<i32>(w);
    h->height = static_cast<i32>(ht);
    h->comps = static_cast<i32>(comps);
    h->elem = static_cast<i32>(qvimdatasize(type));
    h->line = static_cast<u8 *>(qvmallocz(static_cast<size_t>(w) * static_cast<size_t>(h->elem) * comps));
    if (!h->line) return QV_ENOMEM;
    return static_cast<int>(type);
}

int open_file(qvimage *img, handle *h, const char *path, const char *mode, int bufsize, int lenient)
{
    const int r = bufio_init(&h->hc.io, path, mode ? mode : "rb", bufsize < 0 ? ~u64{0} : static_cast<u64>(bufsize), 0);
    if (r < 0) return r;
    const int type = parse_header(h, lenient);
    if (type < 0) return type;
    qvimage_defnull(img);
    img->extent.se.x = img->window.se.x = h->width;
    img->extent.se.y = img->window.se.y = h->height;
    const int xa = h->interleaved ? 2 : 1, ya = h->interleaved ? 3 : 2, ha = h->interleaved ? 1 : 3;
    qviminitdata(&img->data, static_cast<u32>(type), h->bits, h->comps, 0);
    img->data.colorhint = h->axhint[ha];
    qviminitfacts(&img->facts, &img->data);
    qviminithints(&img->hints, h->axunit[xa], h->axunit[ya], 0, h->axsize[xa] / static_cast<float>(h->width),
                  h->axsize[ya] / static_cast<float>(h->height), 0.0f);
    fileimage::install<2>(img, &fits_driver, &h->hc, "QVIMFITS");
    h->frame_ioset = img->ioset;
    h->frame_xwind = img->xwind;
    img->ioset = fits_ioset;
    img->xwind = fits_xwind;
    return QV_OK;
}

// ---------------------------------------------------------------- writer

struct card {
    char c[card_size];
    card() { std::memset(c, ' ', sizeof c); }
    explicit card(const char *kw) : card() { std::memcpy(c, kw, std::strlen(kw)); }
};

// Places text so that its last character lies in column `last`, within
// `span` columns; numbers too long in their "%f" form take a "%G" form.
void put_right(card &cd, int last, int span, const char *text)
{
    const size_t n = std::strlen(text);
    std::memcpy(cd.c + last + 1 - static_cast<int>(n), text, n);
    (void)span;
}

void put_number(card &cd, int last, int span, double v)
{
    char buf[512];
    c_snprintf(buf, sizeof buf, "%f", v);
    for (int prec = 15; std::strlen(buf) > static_cast<size_t>(span) && prec > 0; --prec)
        c_snprintf(buf, sizeof buf, "%.*G", prec, v);
    put_right(cd, last, span, buf);
}

}  // namespace

// A quoted string value at dst: quotes doubled, at most room columns in all;
// answers where the text was cut (null when it was written whole).
const char *copystr(char *dst, const char *text, int room, int length, int whole)
{
    if (whole) length = static_cast<int>(std::strlen(text));
    int written = 0;
    dst[written++] = '\'';
    int k = 0;
    for (; k < length && text[k]; ++k) {
        if (written > room - 3) {
            dst[written] = '\'';
            return text + k;
        }
        if (text[k] == '\'') dst[written++] = '\'';
        dst[written++] = text[k];
    }
    dst[written] = '\'';
    return nullptr;
}

namespace {

void write_card(bufio *io, const card &cd) { bufio_io(io, const_cast<char *>(cd.c), card_size, 'w'); }

// Cards for one string keyword; a text cut at the card's end continues on
// further cards only when `continued`.
void write_string_cards(bufio *io, u64 *cards, const char *kw, int col, int room, const char *text, int length,
                        bool continued)
{
    for (;;) {
        card cd(kw);
        const char *rest = copystr(cd.c + col, text, room, length, 0);
        write_card(io, cd);
        ++*cards;
        if (!rest || !continued) return;
        length -= static_cast<int>(rest - text);
        text = rest;
    }
}

// COMMENT or HISTORY: one card per line, lines split at "\n".
void write_lines(bufio *io, u64 *cards, const char *kw, const char *text)
{
    for (;;) {
        const char *nl = std::strchr(text, '\n');
        const int len = static_cast<int>(nl ? nl - text : static_cast<long>(std::strlen(text)));
        write_string_cards(io, cards, kw, 10, 70, text, len, true);
        if (!nl) return;
        text = nl + 1;
    }
}

void axis_unit_card(bufio *io, u64 *cards, int axis, const char *name)
{
    card cd;
    char kw[12];
    std::snprintf(kw, sizeof kw, "AXIS%dUNT=", axis);
    std::memcpy(cd.c + 10, kw, 9);
    copystr(cd.c + 20, name, 60, 0, 1);
    write_card(io, cd);
    ++*cards;
}

// An axis size that is not a finite number has no value in FITS ("nan" and
// "inf" are not numbers there): its card is left out, as for an axis without
// a unit.
void axis_size_card(bufio *io, u64 *cards, int axis, double size)
{
    if (!all_finite(size)) return;
    card cd;
    char kw[12];
    std::snprintf(kw, sizeof kw, "AXIS%dDIM=", axis);
    std::memcpy(cd.c + 10, kw, 9);
    put_number(cd, 39, 20, size);
    write_card(io, cd);
    ++*cards;
}

// An integer value card, with a comment after " / " when one is given.
void int_card(bufio *io, u64 *cards, const char *kw, long long v, const char *comment = nullptr)
{
    card cd(kw);
    char buf[32];
    std::snprintf(buf, sizeof buf, "%lld", v);
    put_right(cd, 29, 20, buf);
    if (comment) {
        std::memcpy(cd.c + 30, " / ", 3);
        std::memcpy(cd.c + 33, comment, std::strlen(comment));
    }
    write_card(io, cd);
    ++*cards;
}

template <typename T>
void to_file(u8 *p, u64 n, T flip)
{
    for (u64 i = 0; i < n; ++i) {
        T v;
        std::memcpy(&v, p + i * sizeof(T), sizeof(T));
        v ^= flip;
        if constexpr (sizeof(T) == 2) v = __builtin_bswap16(v);
        else if constexpr (sizeof(T) == 4) v = __builtin_bswap32(v);
        else v = __builtin_bswap64(v);
        std::memcpy(p + i * sizeof(T), &v, sizeof(T));
    }
}

// At least the bytes of the header the writer puts in front of the data for
// parameters p, in whole blocks: at most 21 fixed cards (DATE and the four
// single texts one card each), and for COMMENT and HISTORY one card per line
// and one more for every 33 characters carried on (a card holds at least
// that many, quotes doubled).
u64 header_bound(const qvimfileinfo &p)
{
    u64 cards = 24;
    for (int k : {5, 6}) {
        if (!p.text[k]) continue;
        u64 n = 0, lines = 1;
        for (const char *c = p.text[k]; *c; ++c, ++n) lines += *c == '\n';
        cards += lines + n / 33 + 1;
    }
    return (cards * card_size + block_size - 1) / block_size * block_size;
}

void pad_to_block(bufio *io, u8 fill)
{
    const u64 rest = io->pos % block_size;
    if (!rest) return;
    u8 pad[block_size];
    std::memset(pad, fill, sizeof pad);
    bufio_io(io, pad, block_size - rest, 'w');
}

}  // namespace
}  // namespace qv::fits

QV_EXPORT int qvimage_fitsread(qvimage *img, void *, void **phandle, const char *path, const char *mode, int bufsize,
                               int lenient)
{
    using namespace qv::fits;
    if (!img) return QV_EARG;
    qvimage_defnull(img);
    return qv::fileimage::open_reader_handle<handle>(
        phandle, path, [&](handle *h) { return open_file(img, h, path, mode, bufsize, lenient); }, free_handle, [&] { qvimage_defnull(img); });
}

QV_EXPORT int qvimage_fitsreaddone(qvimage *img, void *, void **phandle)
{
    qv::fileimage::free_reader_handle<qv::fits::handle>(phandle, qv::fits::free_handle);
    if (img) qvimage_defnull(img);
    return QV_OK;
}

QV_EXPORT int qvimage_fitsreadinfo(void *phandle, qvimfileinfo *info)
{
    if (!phandle || !info) return QV_EARG;
    const auto *h = static_cast<const qv::fits::handle *>(phandle);
    qv::fileinfo::begin(info, &h->hc, 1, "fts");
    info->fmt.fits = h->info.fmt.fits;
    for (int k = 0; k < qv::fits::ntexts; ++k) {
        if (!qv::fileinfo::set_text(info, k, h->t[k].s)) {
            qvimage_fitsinfodone(info);
            return QV_ENOMEM;
        }
    }
    return QV_OK;
}

QV_EXPORT int qvimage_fitsinfo(qvimfileinfo *info, const char *path, const char *mode, int bufsize)
{
    if (!info || !path) return QV_EARG;
    qvimage img;
    void *h = nullptr;
    const int r = qvimage_fitsread(&img, nullptr, &h, path, mode, bufsize, 1);
    if (r < 0) return r;
    const int f = qvimage_fitsreadinfo(h, info);
    qvimage_fitsreaddone(&img, nullptr, &h);
    return f;
}

QV_EXPORT int qvimage_fitswrite(qvabort *ab, qvimage *img, void *, const char *path, const char *mode, int bufsize,
                                const qvimfileinfo *parms)
{
    using namespace qv;
    using namespace qv::fits;
    if (!img || !path) return QV_EARG;
    const i64 w = width_of(img), ht = height_of(img);
    if (w <= 0 || ht <= 0 || w > 0x7FFFFFFF || ht > 0x7FFFFFFF) return QV_EARG;
    int bitpix;
    switch (img->data.pixtype) {
    case QVIM_UINT8: bitpix = 8; break;
    case QVIM_UINT16: bitpix = 16; break;
    case QVIM_UINT32: bitpix = 32; break;
    case QVIM_FLOAT: bitpix = -32; break;
    case QVIM_DOUBLE: bitpix = -64; break;
    default: return QV_ETYPE;
    }
    const int comps = img->data.pixies;
    const int elem = static_cast<int>(qvimdatasize(static_cast<u32>(img->data.pixtype)));
    const int bits = bitpix > 0 ? static_cast<int>(qv::used_bits(img)) : 0;
    const bool bz = (bitpix == 16 && bits == 16) || (bitpix == 32 && bits == 32);
    qvimfileinfo p{};
    if (parms) std::memcpy(static_cast<void *>(&p), parms, sizeof p);
    // The record's BZERO and BSCALE are not written (the writer stores the
    // elements as they are, with a BZERO of its own for full 16- and 32-bit
    // data), but one that is not a number can only be a caller's mistake:
    // refused before the file is touched.
    if (!all_finite(p.fmt.fits.bzero, p.fmt.fits.bscale)) return QV_EARG;
    const bool interleaved = p.fmt.fits.interleaved != 0;
    // A DATE that does not fit its card makes no file.
    if (p.text[0]) {
        card cd;
        if (copystr(cd.c + 10, p.text[0], 70, 0, 1)) return QV_ERANGE;
    }

    if (fileimage::ask_abort(ab, 0, 0)) return fileimage::ask_abort(ab, 0, 0);
    fileimage::writer_file out;
    int result = out.start(path, mode, "wb", bufsize, true);
    if (result >= 0) result = out.keep_head(header_bound(p));
    if (result < 0) return out.finish(path, result);
    bufio *io = &out.io;
    u64 cards = 0;
    {
        card cd("SIMPLE  =");
        cd.c[29] = 'T';
        write_card(io, cd);
        ++cards;
    }
    int_card(io, &cards, "BITPIX  =", bitpix);
    int_card(io, &cards, "NAXIS   =", 3);
    const i64 axes[3] = {interleaved ? comps : w, interleaved ? w : ht, interleaved ? ht : comps};
    int_card(io, &cards, "NAXIS1  =", axes[0]);
    int_card(io, &cards, "NAXIS2  =", axes[1]);
    int_card(io, &cards, "NAXIS3  =", axes[2]);
    if (bitpix > 0) {
        int_card(io, &cards, "DATAMIN =", 0);
        int_card(io, &cards, "DATAMAX =", bits >= 64 ? -1 : static_cast<long long>((u64{1} << bits) - 1));
    } else {
        // The descriptor's range; a bound that is not a finite number (a nan,
        // an infinity) has no FITS value, so its card is left out, as readers
        // take a range that is not known.
        const struct {
            const char *kw;
            double v;
        } range[] = {{"DATAMIN =", img->data.use.minimum}, {"DATAMAX =", img->data.place.maximum}};
        for (const auto &b : range) {
            if (!all_finite(b.v)) continue;
            card cd(b.kw);
            put_number(cd, 29, 20, b.v);
            write_card(io, cd);
            ++cards;
        }
    }
    if (bz) int_card(io, &cards, "BZERO   =", bitpix == 16 ? 32768 : 2147483648LL);
    if (p.text[0]) {
        write_string_cards(io, &cards, "DATE    =", 10, 70, p.text[0], static_cast<int>(std::strlen(p.text[0])), false);
    } else {
        const std::time_t now = std::time(nullptr);
        std::tm tm{};
        gmtime_r(&now, &tm);
        char date[64];
        std::snprintf(date, sizeof date, "%.4d-%.2d-%.2dT%.2d:%.2d:%.2d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday,
                      tm.tm_hour, tm.tm_min, tm.tm_sec);
        write_string_cards(io, &cards, "DATE    =", 10, 70, date, static_cast<int>(std::strlen(date)), false);
    }
    const struct {
        const char *kw;
        int slot;
    } named[] = {{"DATE_OBS=", 4}, {"OBSERVER=", 1}, {"OBJECT  =", 2}, {"ORIGIN  =", 3}};
    for (const auto &n : named)
        if (p.text[n.slot])
            write_string_cards(io, &cards, n.kw, 10, 70, p.text[n.slot], static_cast<int>(std::strlen(p.text[n.slot])),
                               false);
    if (p.text[5]) write_lines(io, &cards, "COMMENT ", p.text[5]);
    if (p.text[6]) write_lines(io, &cards, "HISTORY ", p.text[6]);
    const char *hint = img->data.colorhint ? qvimhinttostring(static_cast<u32>(img->data.colorhint)) : nullptr;
    if (hint) axis_unit_card(io, &cards, interleaved ? 1 : 3, hint);
    const char *xu = img->hints.xunit ? qvimunittostring(img->hints.xunit) : nullptr;
    if (xu) {
        axis_size_card(io, &cards, interleaved ? 2 : 1, static_cast<double>(w) * img->hints.xsize);
        axis_unit_card(io, &cards, interleaved ? 2 : 1, xu);
    }
    const char *yu = img->hints.yunit ? qvimunittostring(img->hints.yunit) : nullptr;
    if (yu) {
        axis_size_card(io, &cards, interleaved ? 3 : 2, static_cast<double>(ht) * img->hints.ysize);
        axis_unit_card(io, &cards, interleaved ? 3 : 2, yu);
    }
    {
        // Last, so that the cards before it keep their places.
        char kw[12];
        std::snprintf(kw, sizeof kw, "%-8s=", layout_keyword);
        int_card(io, &cards, kw, interleaved ? layout_interleaved : layout_planes,
                 interleaved ? "axis of the components: interleaved" : "axis of the components: planes");
    }
    write_card(io, card("END"));
    ++cards;
    pad_to_block(io, ' ');
    const u64 dataoff = io->pos;

    const u64 rowbytes = static_cast<u64>(w) * static_cast<u64>(elem) * (interleaved ? comps : 1);
    qv::block<u8> row(static_cast<size_t>(w) * static_cast<size_t>(elem) * comps);
    if (!row) return out.finish(path, QV_ENOMEM);
    const int planes = interleaved ? 1 : comps;
    int stop_plane = -1;
    i64 stop_row = 0;
    for (int pl = 0; pl < planes && stop_plane < 0 && result >= 0; ++pl) {
        for (i64 y = 0; y < ht; ++y) {
            const int a = fileimage::ask_abort(ab, static_cast<int>(y), static_cast<int>(ht));
            if (a) {
                result = fileimage::ask_abort(ab, static_cast<int>(y), static_cast<int>(ht));
                stop_plane = pl;
                stop_row = y;
                break;
            }
            if (y == 0) {
                const int ir = img->ioset(img, 0, static_cast<u32>(img->data.pixtype) | 0x200u,
                                          interleaved ? all_pixies(comps) : 1u << pl);
                if (ir < 0) {
                    result = ir;
                    break;
                }
            }
            if (y == 0 && pl == 0) out.release_head();
            img->ioread(img, 0, row.get(), static_cast<u32>(w), 0, static_cast<int>(y));
            const u64 n = rowbytes / static_cast<u64>(elem);
            // DATAMAX declares 2^bits - 1: an element above it is stored as DATAMAX.
            if (bitpix > 0) fileimage::limit_samples(row.get(), n, elem, bits);
            if (elem == 2) to_file<u16>(row.get(), n, bz ? 0x8000 : 0);
            else if (elem == 4) to_file<u32>(row.get(), n, bz ? 0x80000000u : 0);
            else if (elem == 8) to_file<u64>(row.get(), n, 0);
            bufio_io(io, row.get(), static_cast<size_t>(rowbytes), 'w');
        }
    }
    if (stop_plane == 0 && stop_row == 0) {
        // Stopped before the first row: the file would hold no image, so it
        // goes, or is put back as it was; the second answer is the result.
        const int e = out.drop(path);
        return e < 0 ? e : result;
    }
    if (result >= 0 && stop_plane >= 0) {
        // Stopped: the file keeps whole rows (planes: the finished planes, or
        // the rows of plane 0) with its axes cut to them.
        i64 kept[3] = {axes[0], axes[1], axes[2]};
        u64 bytes;
        if (interleaved) {
            kept[2] = stop_row;
            bytes = static_cast<u64>(stop_row) * rowbytes;
        } else if (stop_plane == 0) {
            kept[1] = stop_row;
            kept[2] = 1;
            bytes = static_cast<u64>(stop_row) * rowbytes;
        } else {
            kept[2] = stop_plane;
            bytes = static_cast<u64>(stop_plane) * static_cast<u64>(ht) * rowbytes;
        }
        // Written straight to the file: the writer's mode may not allow
        // reading a window back. (A file appended to is cut back to its old
        // length instead: nothing it held is cut away.)
        const u64 kept_len = dataoff + bytes;
        out.restore_from(kept_len);
        for (int k = 0; k < 3; ++k) {
            char kw[12];
            std::snprintf(kw, sizeof kw, "NAXIS%d  =", k + 1);
            card cd(kw);
            char buf[32];
            std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(kept[k]));
            put_right(cd, 29, 20, buf);
            fileimage::put_direct(io, static_cast<u64>(3 + k) * card_size, cd.c, card_size);
        }
        const u64 pad = (block_size - kept_len % block_size) % block_size;
        u8 zeros[block_size] = {};
        fileimage::put_direct(io, kept_len, zeros, static_cast<size_t>(pad));
        io->max = io->pos = kept_len + pad;
    } else if (result >= 0) {
        pad_to_block(io, 0);
    }
    (void)cards;
    return out.finish(path, result);
}
