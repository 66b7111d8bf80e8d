// Bitmap soft fonts of the PCL 5 download format: the loader (the whole file behind an index,
// fields converted to native order, every count, size and code checked against the file), the
// descriptor queries, and text drawn along a baseline, ink only through the point queue or
// with a background box line by line.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "ops/frame.hpp"
#include "primitives/memory.hpp"
#include "qv_memory.h"
#include "qv_pcl_font.h"
#include "qv_point_kernels.h"
#include "qv_status.h"
#include "regions/draw_tail.hpp"
#include "regions/window_scope.hpp"

static_assert(sizeof(qvip8pclfont) == 514, "index: descriptor offset and 256 character offsets");
static_assert(offsetof(qvip8pclfont, character) == 2, "index layout");

namespace {

using i64 = int64_t;

constexpr size_t kIndexBytes = sizeof(qvip8pclfont);
constexpr uint8_t kEsc = 0x1B;
constexpr uint32_t kMaxMagnitude = 65536;
// The smallest command data the loader accepts: a descriptor, a character descriptor with
// at least one bitmap byte.
constexpr i64 kMinFontData = QVIP8_PCLFONT_DESCSIZE;
constexpr i64 kMinCharData = QVIP8_PCLFONT_CHARDESCSIZE + 1;

uint16_t be16(const uint8_t *p) { return static_cast<uint16_t>(p[0] << 8 | p[1]); }
int16_t sbe16(const uint8_t *p) { return static_cast<int16_t>(be16(p)); }

uint16_t get16(const uint8_t *p)
{
    uint16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
int16_t sget16(const uint8_t *p)
{
    int16_t v;
    std::memcpy(&v, p, sizeof v);
    return v;
}
void put16(uint8_t *p, uint16_t v) { std::memcpy(p, &v, sizeof v); }
void sput16(uint8_t *p, int16_t v) { std::memcpy(p, &v, sizeof v); }

// Quarter dots to dots, rounded: (v + 2) >> 2, the shift arithmetic for signed fields.
uint16_t dots(uint16_t v) { return static_cast<uint16_t>((uint32_t{v} + 2) >> 2); }
int16_t sdots(int16_t v) { return static_cast<int16_t>((int32_t{v} + 2) >> 2); }

bool is_digit(uint8_t c) { return c >= '0' && c <= '9'; }
bool is_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Converts a font descriptor in place: 64 bytes at d.
bool take_font_descriptor(uint8_t *d)
{
    if (be16(d + QVIP8_PCLFONT_SIZE) != QVIP8_PCLFONT_DESCSIZE) return false;
    for (int at : {QVIP8_PCLFONT_SIZE, QVIP8_PCLFONT_BASELINE, QVIP8_PCLFONT_CELLWIDTH, QVIP8_PCLFONT_CELLHEIGHT,
                   QVIP8_PCLFONT_SYMBOLSET})
        put16(d + at, be16(d + at));
    for (int at : {QVIP8_PCLFONT_PITCH, QVIP8_PCLFONT_HEIGHT, QVIP8_PCLFONT_XHEIGHT, QVIP8_PCLFONT_TEXTHEIGHT,
                   QVIP8_PCLFONT_TEXTWIDTH})
        put16(d + at, dots(be16(d + at)));
    return true;
}

// Checks a character descriptor and its bitmap against the command's n data bytes at d and
// converts it in place.
bool take_character(uint8_t *d, i64 n)
{
    if (d[0] != 4 || d[2] != 14 || d[3] != 1) return false;  // format, descriptor size, bitmap class
    const i64 width = be16(d + QVIP8_PCLCHAR_WIDTH), height = be16(d + QVIP8_PCLCHAR_HEIGHT);
    if (n < QVIP8_PCLCHAR_BITMAP + height * ((width + 7) / 8)) return false;
    sput16(d + QVIP8_PCLCHAR_LEFT, sbe16(d + QVIP8_PCLCHAR_LEFT));
    sput16(d + QVIP8_PCLCHAR_TOP, sbe16(d + QVIP8_PCLCHAR_TOP));
    put16(d + QVIP8_PCLCHAR_WIDTH, static_cast<uint16_t>(width));
    put16(d + QVIP8_PCLCHAR_HEIGHT, static_cast<uint16_t>(height));
    sput16(d + QVIP8_PCLCHAR_DELTAX, sdots(sbe16(d + QVIP8_PCLCHAR_DELTAX)));
    return true;
}

// Parses the file's size bytes behind the index and fills the index. A command is ESC, two
// group bytes, an optional sign, decimal digits and a terminator letter. After a lowercase
// terminator the ESC is left out: a digit or sign then continues the same group (the combined
// form, ESC*c1d65E), an ESC starts a new command, and anything else is the next two group
// bytes. Every 'W' command carries the data its value announces, skipped unless it is the
// font descriptor (ESC ) s) or a character (ESC ( s), so data bytes are never read as
// commands. After the last command only 0 bytes may follow.
int parse(uint8_t *block, i64 size)
{
    auto *index = reinterpret_cast<qvip8pclfont *>(block);
    uint8_t *f = block + kIndexBytes;
    i64 end = size;  // one past the last non-zero byte
    while (end > 0 && f[end - 1] == 0) --end;
    i64 p = 0;
    bool lower = false, font = false;
    uint8_t g1 = 0, g2 = 0;
    int pending = -1;
    while (p < end) {
        if (!lower || f[p] == kEsc) {
            if (f[p] != kEsc || size - p - 1 < 3) return QV_EDATA;
            g1 = f[p + 1];
            g2 = f[p + 2];
            p += 3;
        } else if (!is_digit(f[p]) && f[p] != '+' && f[p] != '-') {
            if (size - p < 3) return QV_EDATA;
            g1 = f[p];
            g2 = f[p + 1];
            p += 2;
        }
        bool negative = false;
        if (p < size && (f[p] == '+' || f[p] == '-')) negative = f[p++] == '-';
        uint32_t magnitude = 0;
        while (p < size && is_digit(f[p])) {
            magnitude = magnitude * 10 + (f[p++] - '0');
            if (magnitude > kMaxMagnitude) return QV_EDATA;
        }
        if (p >= size || !is_letter(f[p])) return QV_EDATA;
        const uint8_t term = f[p++];
        lower = term >= 'a';
        const int letter = lower ? term - 'a' + 'A' : term;
        const i64 value = negative ? -i64{magnitude} : i64{magnitude};
        if (letter == 'W') {
            if (value < 0 || value > size - p) return QV_EDATA;
            uint8_t *data = f + p;
            const auto at = static_cast<uint16_t>(kIndexBytes + static_cast<size_t>(p));
            p += value;
            if (g1 == ')' && g2 == 's') {
                if (value < kMinFontData || !take_font_descriptor(data)) return QV_EDATA;
                index->descriptor = at;  // a later descriptor replaces an earlier one
                font = true;
            } else if (g1 == '(' && g2 == 's') {
                if (pending < 0 || value < kMinCharData || !take_character(data, value)) return QV_EDATA;
                index->character[pending] = at;
                pending = -1;
            }
        } else if (letter == 'E' && g1 == '*' && g2 == 'c') {
            if (value < 0 || value > 255 || pending >= 0) return QV_EDATA;
            pending = static_cast<int>(value);
        }
    }
    return font ? QV_OK : QV_EDATA;
}

struct fd_owner {
    int fd;
    ~fd_owner()
    {
        if (fd >= 0) ::close(fd);
    }
};

// Layout of one character: its advance and extent, and its descriptor when it is drawn.
struct metrics {
    i64 advance, extent;
    const uint8_t *desc;
};

class font_view {
public:
    explicit font_view(const qvip8pclfont *f) : base_(reinterpret_cast<const uint8_t *>(f))
    {
        const uint8_t *d = base_ + f->descriptor;
        baseline_ = get16(d + QVIP8_PCLFONT_BASELINE);
        height_ = get16(d + QVIP8_PCLFONT_CELLHEIGHT);
        pitch_ = get16(d + QVIP8_PCLFONT_PITCH);
        proportional_ = d[QVIP8_PCLFONT_SPACING] != 0;
        space_ = present(' ') ? own(' ') : metrics{pitch_, pitch_, nullptr};
        space_.desc = nullptr;  // absent codes and the space draw nothing
    }
    i64 baseline() const { return baseline_; }
    i64 cell_height() const { return height_; }

    // A present character has its own metrics (the space is never drawn); an absent one
    // takes the space's.
    metrics of(uint8_t c) const
    {
        return present(c) && c != ' ' ? own(c) : space_;
    }

private:
    bool present(uint8_t c) const { return index_character(c) != 0; }
    uint16_t index_character(uint8_t c) const { return reinterpret_cast<const qvip8pclfont *>(base_)->character[c]; }
    metrics own(uint8_t c) const
    {
        const uint8_t *d = base_ + index_character(c);
        const i64 advance = proportional_ ? sget16(d + QVIP8_PCLCHAR_DELTAX) : pitch_;
        const i64 reach = i64{sget16(d + QVIP8_PCLCHAR_LEFT)} + get16(d + QVIP8_PCLCHAR_WIDTH);
        return {advance, std::max(advance, reach), d};
    }

    const uint8_t *base_;
    i64 baseline_, height_, pitch_;
    bool proportional_;
    metrics space_{};
};

struct bitmap {
    i64 left, top, width, height, pitch;
    const uint8_t *bits;
    explicit bitmap(const uint8_t *d)
        : left(sget16(d + QVIP8_PCLCHAR_LEFT)), top(sget16(d + QVIP8_PCLCHAR_TOP)),
          width(get16(d + QVIP8_PCLCHAR_WIDTH)), height(get16(d + QVIP8_PCLCHAR_HEIGHT)), pitch((width + 7) / 8),
          bits(d + QVIP8_PCLCHAR_BITMAP)
    {
    }
    bool ink(i64 i, i64 r) const { return (bits[r * pitch + (i >> 3)] << (i & 7)) & 0x80; }
};

// Columns [lo, hi) of a bitmap whose column 0 sits at x0 that fall in [a, b).
void clip(i64 x0, i64 n, i64 a, i64 b, i64 &lo, i64 &hi)
{
    lo = std::max<i64>(0, a - x0);
    hi = std::min<i64>(n, b - x0);
}

int ink_only(qvimage *img, const font_view &fv, qvxy *position, const uint8_t *text, int length, i64 gap,
             const uint32_t *forevalues)
{
    qv::draw::tail t;
    if (int r = t.open(img, 's', forevalues, nullptr, nullptr); r < 0) return r;
    const qvxywind w = img->window;
    i64 x = position->x;
    const i64 y = position->y;
    int drawn = 0;
    for (int k = 0; k < length; ++k) {
        const metrics m = fv.of(text[k]);
        if (x + 2 * gap + m.extent > w.se.x) break;
        if (m.desc) {
            const bitmap b(m.desc);
            const i64 x0 = x + gap + b.left, y0 = y - b.top;
            i64 c0, c1, r0, r1;
            clip(x0, b.width, w.nw.x, w.se.x, c0, c1);
            clip(y0, b.height, w.nw.y, w.se.y, r0, r1);
            for (i64 r = r0; r < r1; ++r)
                for (i64 i = c0; i < c1; ++i)
                    if (b.ink(i, r)) t.end(static_cast<int>(x0 + i), static_cast<int>(y0 + r));
        }
        x += 2 * gap + m.advance;
        ++drawn;
    }
    t.done();
    position->x = ltoint(x);
    return drawn;
}

template <typename T>
void fill(T *line, i64 n, int pixies, const int32_t *values);
template <>
void fill<uint8_t>(uint8_t *line, i64 n, int pixies, const int32_t *values)
{
    npfpix1_sets(line, static_cast<uint64_t>(n), pixies, 0, values);
}
template <>
void fill<uint16_t>(uint16_t *line, i64 n, int pixies, const int32_t *values)
{
    npfpix2_sets(line, static_cast<uint64_t>(n), pixies, 0, values);
}

// The background box [bx0, bx0 + bw) x [by0, by1) (inside the window), the image's window
// narrowed to it for the walk and put back after: every row filled with the background, the cell rows
// (the cell's top row at ctop) with the ink of the n characters set to the foreground.
template <typename T>
int box_lines(qvimage *img, const font_view &fv, const uint8_t *text, int n, i64 gap, i64 bx0, i64 bw, i64 by0,
              i64 by1, i64 ctop, const uint32_t (&fgv)[qv::draw::kMaxPixies],
              const uint32_t (&bgv)[qv::draw::kMaxPixies])
{
    // The caller's own record, not a copy: a view may name its parent relative to the
    // record's address.
    qv::draw::window_scope box(img);
    box.narrow(static_cast<int32_t>(bx0), static_cast<int32_t>(by0), static_cast<int32_t>(bx0 + bw),
               static_cast<int32_t>(by1));
    qvip8state st;
    const int r = qvip8init(&st, img, nullptr, nullptr, QVIP8_PIXIES | QVIP8_UINT8 | QVIP8_UINT16, 1, 0,
                            qv::frame::all_pixies_of(img));
    if (r < 0) return r;
    qvimage *io = st.block[0].ioimage;
    const int pixies = img->data.pixies;
    int32_t bg[qv::draw::kMaxPixies];
    T fg[qv::draw::kMaxPixies];
    for (int k = 0; k < qv::draw::kMaxPixies; ++k) {
        bg[k] = static_cast<int32_t>(bgv[k]);
        fg[k] = static_cast<T>(fgv[k]);
    }
    T *line = static_cast<T *>(st.bufs[0]);
    const i64 height = fv.cell_height(), baseline = fv.baseline();
    for (i64 yy = by0; yy < by1; ++yy) {
        fill<T>(line, bw, pixies, bg);
        const i64 j = yy - ctop;
        if (j >= 0 && j < height) {
            i64 left = 0;  // the character's first column in the box
            for (int k = 0; k < n; ++k) {
                const metrics m = fv.of(text[k]);
                if (m.desc) {
                    const bitmap b(m.desc);
                    const i64 row = j + b.top - baseline, x0 = left + gap + b.left;
                    if (row >= 0 && row < b.height) {
                        i64 c0, c1;
                        clip(x0, b.width, 0, bw, c0, c1);
                        for (i64 i = c0; i < c1; ++i)
                            if (b.ink(i, row)) std::copy(fg, fg + pixies, line + (x0 + i) * pixies);
                    }
                }
                left += 2 * gap + m.advance;
            }
        }
        io->iorite(io, 0, line, static_cast<uint32_t>(bw), 0, static_cast<int>(yy - by0));
    }
    qvip8initr(&st);
    return 0;
}

int boxed(qvimage *img, const font_view &fv, qvxy *position, const uint8_t *text, int length, i64 gap, i64 vgap,
          const uint32_t *backvalues, const uint32_t *forevalues)
{
    const int t = qv::frame::type_index(img);
    if (t != 0 && t != 1) return QV_ETYPE;
    const qvxywind w = img->window;
    const i64 x = position->x, y = position->y;
    // The characters that fit, as the ink path counts them.
    i64 end = x;
    int n = 0;
    for (; n < length; ++n) {
        const metrics m = fv.of(text[n]);
        if (end + 2 * gap + m.extent > w.se.x) break;
        end += 2 * gap + m.advance;
    }
    if (n == 0) return 0;
    const i64 bw = (n == length ? end : i64{w.se.x}) - x;
    const i64 ctop = y - fv.baseline();
    const i64 by0 = std::max<i64>(ctop - vgap, w.nw.y), by1 = std::min<i64>(ctop + fv.cell_height() + vgap, w.se.y);
    if (bw > 0 && by1 > by0) {
        uint32_t fg[qv::draw::kMaxPixies], bg[qv::draw::kMaxPixies];
        qv::draw::pad_values(fg, forevalues, img);
        qv::draw::pad_values(bg, backvalues, img);
        const int r = t == 0 ? box_lines<uint8_t>(img, fv, text, n, gap, x, bw, by0, by1, ctop, fg, bg)
                             : box_lines<uint16_t>(img, fv, text, n, gap, x, bw, by0, by1, ctop, fg, bg);
        if (r < 0) return r;
    }
    position->x = ltoint(x + bw);
    return n;
}

}  // namespace

QV_EXPORT int qvip8_pclfontload(const char *path, qvip8pclfont **font, const void *)
{
    if (!font || *font) return QV_EARG;
    if (!path) return QV_EOPENREAD;
    const fd_owner file{::open(path, O_RDONLY | O_CLOEXEC)};
    if (file.fd < 0) return QV_EOPENREAD;
    struct stat st;
    if (::fstat(file.fd, &st) != 0 || st.st_size < 0) return QV_EIO;
    if (st.st_size > QVIP8_PCLFONT_MAXFILE) return QV_EDATA;
    const auto size = static_cast<size_t>(st.st_size);
    qv::block<uint8_t, true> block;
    if (!block.allocate(kIndexBytes + size)) return QV_ENOMEM;
    std::memset(block.get(), 0, kIndexBytes);
    uint8_t *f = block.get() + kIndexBytes;
    for (size_t got = 0; got < size;) {
        const ssize_t n = ::read(file.fd, f + got, size - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return QV_EIO;
        got += static_cast<size_t>(n);
    }
    if (int r = parse(block.get(), static_cast<i64>(size)); r < 0) return r;
    *font = reinterpret_cast<qvip8pclfont *>(block.release());
    return QV_OK;
}

QV_EXPORT void qvip8_pclfontunload(qvip8pclfont **font)
{
    if (!font || !*font) return;
    qvfreef16(*font);
    *font = nullptr;
}

QV_EXPORT const void *qvip8_pclfontinfo(const qvip8pclfont *font)
{
    return font ? reinterpret_cast<const uint8_t *>(font) + font->descriptor : nullptr;
}

QV_EXPORT int qvip8_pclfontinfo2(const qvip8pclfont *font, void *out, int size)
{
    if (!font || !out || size != QVIP8_PCLFONT_DESCSIZE) return QV_EARG;
    std::memcpy(out, qvip8_pclfontinfo(font), QVIP8_PCLFONT_DESCSIZE);
    return QV_OK;
}

QV_EXPORT const void *qvip8_pclfontcinfo(const qvip8pclfont *font, int code)
{
    if (!font || code < 0 || code > 255 || font->character[code] == 0) return nullptr;
    return reinterpret_cast<const uint8_t *>(font) + font->character[code];
}

QV_EXPORT int qvip8_pclfontcinfo2(const qvip8pclfont *font, int code, void *out, int size)
{
    if (!font || !out || code < 0 || code > 255 || size != QVIP8_PCLFONT_CHARDESCSIZE) return QV_EARG;
    const void *d = qvip8_pclfontcinfo(font, code);
    if (!d) return QV_EABSENT;
    std::memcpy(out, d, QVIP8_PCLFONT_CHARDESCSIZE);
    return QV_OK;
}

QV_EXPORT int qvip8_pclfontdraw(qvabort *ab, qvimage *image, const qvip8pclfont *font, qvxy *position,
                                const uint8_t *text, int length, int, int, int gap, int vgap, int background,
                                const uint32_t *backvalues, const uint32_t *forevalues)
{
    QV_ABORT_START(ab);
    if (length == 0) return 0;
    if (!image || !position || !text || !font || qvimchkimage(image) < 1) return QV_EARG;
    const qvxywind &w = image->window;
    if (position->x < w.nw.x || position->x >= w.se.x || position->y < w.nw.y || position->y >= w.se.y)
        return QV_EARG;
    const font_view fv(font);
    if (position->y - fv.baseline() < w.nw.y) return QV_EARG;
    if (background == -1) return ink_only(image, fv, position, text, length, gap, forevalues);
    return boxed(image, fv, position, text, length, gap, vgap, backvalues, forevalues);
}
