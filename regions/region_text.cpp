// The region text format: a "[qvimregion]" section, the type, the origin and
// one key=value line per member of the shape, in record order. The reader
// takes blanks around keys, "=" and values, range-checks every number and
// grows the record only as lines arrive.
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "primitives/writer_files.hpp"
#include "ops/frame.hpp"
#include "primitives/c_numbers.hpp"
#include "regions/region_internal.hpp"

using namespace qv::region;

namespace {

enum kind : u8 { INT, REAL };
// Describes one number of a fixed-size shape. Writer and reader walk the same tables, so a key,
// its type and its place in the record are changed in one spot for both directions.
struct field {
    const char *key;
    kind k;
    u8 offset;  // bytes into the shape member
};

// Binds a shape code to its key prefix and to the first count entries of a field table. Shapes can
// thus share a table and differ only in how much of it they use.
struct shape_keys {
    i32 code;
    const char *prefix;
    const field *fields;
    int count;
};

constexpr field kEllipse[] = {{"width", INT, 0}, {"height", INT, 4}, {"angle", REAL, 8}};
constexpr field kRing[] = {{"outerwidth", INT, 0},  {"outerheight", INT, 4},  {"outerangle", REAL, 8},
                           {"innerwidth", INT, 12}, {"innerheight", INT, 16}, {"innerangle", REAL, 20},
                           {"starta", REAL, 24},    {"enda", REAL, 28}};
constexpr field kWindow[] = {{"width", INT, 0}, {"height", INT, 4}};
constexpr field kEllipseF[] = {{"originf.xf", REAL, 0}, {"originf.yf", REAL, 4}, {"width", REAL, 8},
                               {"height", REAL, 12},    {"angle", REAL, 16}};
constexpr field kRingF[] = {{"originf.xf", REAL, 0},  {"originf.yf", REAL, 4},   {"outerwidth", REAL, 8},
                            {"outerheight", REAL, 12}, {"outerangle", REAL, 16}, {"innerwidth", REAL, 20},
                            {"innerheight", REAL, 24}, {"innerangle", REAL, 28}, {"starta", REAL, 32},
                            {"enda", REAL, 36}};

// The counts matter: annulus and frame stop after 6 of the 8 kRing entries, which leaves out
// starta and enda, while annulusarc uses all 8. The float versions do the same with 8 and 10 of
// kRingF.
constexpr shape_keys kFixed[] = {
    {QVIMREGELLIPSE, "ellipse", kEllipse, 3},       {QVIMREGRECTANGLE, "rectangle", kEllipse, 3},
    {QVIMREGANNULUS, "annulus", kRing, 6},          {QVIMREGANNULUSARC, "annulusarc", kRing, 8},
    {QVIMREGFRAME, "frame", kRing, 6},              {QVIMREGWINDOW, "window", kWindow, 2},
    {QVIMREGELLIPSEF, "ellipsef", kEllipseF, 5},    {QVIMREGRECTANGLEF, "rectanglef", kEllipseF, 5},
    {QVIMREGANNULUSF, "annulusf", kRingF, 8},       {QVIMREGANNULUSARCF, "annulusarcf", kRingF, 10},
    {QVIMREGFRAMEF, "framef", kRingF, 8},
};

// Expects a code already reduced by shape_of. Null is a normal answer: it sends writer and reader
// on to the polygon, scan list and path branches.
const shape_keys *fixed_keys(i32 shape)
{
    for (const shape_keys &s : kFixed)
        if (s.code == shape) return &s;
    return nullptr;
}

bool is_polygon(i32 s) { return s == QVIMREGPOLYGON || s == QVIMREGPOLYGONX || s == QVIMREGPOLYLINE; }

// Copies the bytes with memcpy, because the offset is known only at run time and the member may be
// an int or a float.
i32 get_i32(const qvimregion *r, int off)
{
    i32 v;
    std::memcpy(&v, reinterpret_cast<const char *>(&r->shape) + off, 4);
    return v;
}
float get_f32(const qvimregion *r, int off)
{
    float v;
    std::memcpy(&v, reinterpret_cast<const char *>(&r->shape) + off, 4);
    return v;
}

// Writes the lines in exactly the order read_region asks for them; a change of order or key here
// must be made there as well. Returns a negative code only when a path is too long to number.
int write_body(FILE *f, const qvimregion *r, const char *name)
{
    const i32 t = r->regiontype, s = shape_of(t);
    std::fprintf(f, "regiontype=%s", name);
    if (is_negative(t)) std::fprintf(f, "|%s", "QVIMREGNEGATIVE");
    std::fprintf(f, "\norigin.x=%d\norigin.y=%d\n", r->origin.x, r->origin.y);
    if (const shape_keys *k = fixed_keys(s)) {
        for (int i = 0; i < k->count; ++i) {
            const field &fl = k->fields[i];
            if (fl.k == INT) std::fprintf(f, "region.%s.%s=%d\n", k->prefix, fl.key, get_i32(r, fl.offset));
            else {
                char num[64];
                // Six decimals are kept, so smaller parts of a value are lost. The longest finite
                // float takes 39 digits, a sign, a point and 6 decimals, 47 characters, which fits
                // both this buffer and the reader's.
                qv::c_snprintf(num, sizeof num, "%f", static_cast<double>(get_f32(r, fl.offset)));
                std::fprintf(f, "region.%s.%s=%s\n", k->prefix, fl.key, num);
            }
        }
    } else if (is_polygon(s)) {
        const i64 n = vertex_count(r);
        const qvxy *v = vertices(r);
        std::fprintf(f, "region.polygon.N=%d\n", static_cast<int>(n));
        for (i64 i = 0; i < n; ++i) {
            std::fprintf(f, "region.polygon.vertex.%d.x=%d\n", static_cast<int>(i), v[i].x);
            std::fprintf(f, "region.polygon.vertex.%d.y=%d\n", static_cast<int>(i), v[i].y);
        }
    } else if (t == QVIMREGSCANLIST || t == QVIMREGSCANLISTB) {
        const i64 n = run_count(r);
        const qvimregscan *rs = runs(r);
        std::fprintf(f, "region.scanlist.N=%d\n", static_cast<int>(n));
        for (i64 i = 0; i < n; ++i) {
            const int ii = static_cast<int>(i);
            std::fprintf(f, "region.scanlist.scanlists.%d.coord.x=%d\n", ii, rs[i].x);
            std::fprintf(f, "region.scanlist.scanlists.%d.coord.y=%d\n", ii, rs[i].y);
            std::fprintf(f, "region.scanlist.scanlists.%d.len=%d\n", ii, rs[i].len);
        }
    } else if (s == QVIMREGPATH) {
        // Run elements are written as the plain steps they stand for.
        struct {
            i64 i, total;
        } w{0, 0};
        // The path is walked twice, since N has to be printed before the steps. For the nibbles 2,
        // 11, 4 the first element is one step in direction 2 and the second is a run in direction
        // 3 of 4 + 2 = 6 steps, so N is 7. Both walks stop under the same conditions, which keeps
        // N equal to the number of lines written.
        const i64 n = r->shape.path.N, cap = nibble_capacity(r);
        const u8 *a = nibbles(r);
        i64 k = 0;
        for (i64 e = 0; e < n && k < cap; ++e) {
            const int nib = nibble_at(a, k);
            if (nib & 8) {
                if (k + 1 >= cap) break;
                w.total += nibble_at(a, k + 1) + 2;
                k += 2;
            } else {
                w.total += 1;
                k += 1;
            }
        }
        if (w.total > INT_MAX) return QV_ERANGE;
        std::fprintf(f, "region.path.N=%d\n", static_cast<int>(w.total));
        k = 0;
        for (i64 e = 0; e < n && k < cap; ++e) {
            const int nib = nibble_at(a, k);
            int count = 1;
            if (nib & 8) {
                if (k + 1 >= cap) break;
                count = nibble_at(a, k + 1) + 2;
                k += 2;
            } else {
                k += 1;
            }
            for (int c = 0; c < count; ++c) std::fprintf(f, "region.path.pathlist.nibble.%d=%d\n", static_cast<int>(w.i++), nib & 7);
        }
    }
    return 0;
}

}  // namespace

// Arguments and record are checked before the file is opened, so a refused region leaves an
// existing file untouched. Once it is open, a failure in writing, flushing, cutting or closing
// leads to the clean-up at the end.
QV_EXPORT int qvirp_regionexport(qvabort *ab, const qvimregion *region, const char *path, const char *mode)
{
    QV_ABORT_START(ab);
    if (!path || !region) return QV_EARG;
    const char *name = type_name(region->regiontype & ~QVIMREGNEGATIVE);
    if (!name || tail_check(region) < 0) return QV_EARG;
    if (!mode) mode = "w";
    // A final symbolic link is followed once: the file behind it is written
    // and cleaned up, never the link.
    qv::fileimage::prior_file prior;
    // Has to come before fopen, which may create or truncate the file and so destroy the state the
    // clean-up relies on.
    prior.look(path, mode);
    FILE *f = std::fopen(prior.target(path), mode);
    if (!f) return QV_EOPENWRITE;
    std::fputs("[qvimregion]\n", f);
    int r = write_body(f, region, name);
    // The flush brings out write errors still hidden in the buffer, and puts the bytes in the file
    // before its length is changed through the descriptor.
    bool failed = r < 0 || std::fflush(f) != 0 || std::ferror(f);
    // Written from the first byte over a file whose bytes the mode kept
    // ("r+"): the old bytes after the region are cut off.
    if (!failed && prior.overwritten_in_place()) {
        // The position after the last write is the new length: a 200-byte region written over a
        // 500-byte file leaves 200 bytes.
        const long end = std::ftell(f);
        failed = end < 0 || ::ftruncate(::fileno(f), static_cast<off_t>(end)) != 0;
    }
    // The file is closed on the failure path too, and a failing close counts as a failed write, as
    // data may be lost at that point.
    const bool closed = std::fclose(f) == 0;
    if (failed || !closed) {
        // Leave the file system as it was: a new or truncated file goes, an
        // appended one is cut back, one opened "r+" stays; devices and other
        // special files are left alone.
        if (prior.cut_back()) (void)!::truncate(prior.target(path), static_cast<off_t>(prior.length));
        else prior.remove_failed(path, QV_EIO, true);
        return r < 0 ? r : QV_EIO;
    }
    return 0;
}

// ---- Reader ----------------------------------------------------------------------

namespace {

bool is_digit(int c) { return c >= '0' && c <= '9'; }

// Reads the file one character at a time with one character of pushback. It borrows the FILE and
// does not close it.
class reader {
public:
    explicit reader(FILE *f) : f_(f) {}
    int get() { return std::getc(f_); }
    void unget(int c) { if (c != EOF) std::ungetc(c, f_); }
    void skip_space()
    {
        int c;
        while ((c = get()) != EOF && ciswhite(c)) {}
        unget(c);
    }
    // On a mismatch only the differing character goes back; those that matched are gone. A failed
    // literal therefore cannot be retried with another key, and callers give up on false.
    bool literal(const char *s)
    {
        for (; *s; ++s) {
            int c = get();
            if (c != static_cast<unsigned char>(*s)) {
                unget(c);
                return false;
            }
        }
        return true;
    }
    // " key = " then an integer within +-2^24, then blanks.
    bool key_int(const char *key, i32 *v)
    {
        skip_space();
        if (!literal(key)) return false;
        skip_space();
        // Also guards against a key that is merely the start of a longer one: looking for
        // "nibble.1" in "nibble.10=3" matches the key and then fails here on the "0".
        if (!literal("=")) return false;
        skip_space();
        int c = get();
        bool neg = false;
        if (c == '-' || c == '+') {
            neg = c == '-';
            c = get();
        }
        if (!is_digit(c)) return false;
        i64 x = 0;
        while (is_digit(c)) {
            x = x * 10 + (c - '0');
            // Tested after each digit, so x cannot overflow however long the number is. The limit
            // itself is accepted here, though shape_check later refuses it in the fields it tests.
            if (x > kLimit) return false;
            c = get();
        }
        // The number ends at a blank or the end of the file: "1e+09" or "7,5" is no integer.
        if (c != EOF && !ciswhite(c)) return false;
        unget(c);
        skip_space();
        *v = static_cast<i32>(neg ? -x : x);
        return true;
    }
    bool key_real(const char *key, float *v)
    {
        skip_space();
        if (!literal(key)) return false;
        skip_space();
        if (!literal("=")) return false;
        skip_space();
        char buf[80];
        int n = 0, c;
        // Collects characters that can occur in a number without checking their order; the
        // conversion below does that, and it must use up the whole text. Numbers of 79 characters
        // or more are refused.
        while ((c = get()) != EOF && n < 79 && (is_digit(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E'))
            buf[n++] = static_cast<char>(c);
        if (c != EOF && !ciswhite(c)) return false;  // "7,5" is no number
        unget(c);
        if (n == 0 || n >= 79) return false;
        buf[n] = 0;
        char *end;
        errno = 0;
        const double d = qv::c_strtod(buf, &end);
        // The bound lies just under the largest float, so the cast below stays finite.
        if (end != buf + n || !std::isfinite(d) || std::fabs(d) > 3.4e38) return false;
        skip_space();
        *v = static_cast<float>(d);
        return true;
    }

private:
    FILE *f_;
};

// The record under construction: grows as elements arrive.
struct growing {
    qvimregion *r = nullptr;
    size_t size = 0;
    ~growing() { qvfree(r); }
    bool ensure(size_t need)
    {
        if (need <= size) return true;
        // Doubling keeps the number of reallocations low when elements arrive one by one.
        size_t n = size ? size : QVIMREG_MINSIZE;
        while (n < need) n *= 2;
        auto *q = static_cast<qvimregion *>(qvrealloc(r, n));
        if (!q) return false;
        // New bytes are cleared, so members the text does not mention, such as the starta of a
        // frame, read as zero.
        std::memset(reinterpret_cast<char *>(q) + size, 0, n - size);
        r = q;
        size = n;
        return true;
    }
    // Shrinks or grows to exactly the final size.
    bool finish(size_t final)
    {
        auto *q = static_cast<qvimregion *>(qvrealloc(r, final));
        if (!q) return false;
        if (final > size) std::memset(reinterpret_cast<char *>(q) + size, 0, final - size);
        r = q;
        size = final;
        r->allocsize = final;
        return true;
    }
};

// Reads the type line, with or without a section line before it. It uses up whole lines through
// getc, so the reader that follows starts at the origin.
int read_type(FILE *f, i32 *type)
{
    char line[80];
    auto read_line = [&]() {
        int n = 0, c;
        while (n < 78 && (c = std::getc(f)) != EOF) {
            line[n++] = static_cast<char>(c);
            if (c == '\n') break;
        }
        line[n] = 0;
        return n > 0;
    };
    if (!read_line()) return QV_EDATA;
    if (line[0] == '[' && !read_line()) return QV_EDATA;
    const char *p = line;
    while (*p && ciswhite(static_cast<unsigned char>(*p))) ++p;
    if (std::strncmp(p, "regiontype", 10) != 0) return QV_EDATA;
    p += 10;
    while (*p && ciswhite(static_cast<unsigned char>(*p))) ++p;
    if (*p++ != '=') return QV_EDATA;
    while (*p && ciswhite(static_cast<unsigned char>(*p))) ++p;
    const char *name = p;
    while ((*p >= 'A' && *p <= 'Z') || (*p >= 'a' && *p <= 'z')) ++p;
    const size_t len = static_cast<size_t>(p - name);
    i32 code = -1;
    // The lengths must agree as well, or QVIMREGPOLYGON would also match the start of
    // QVIMREGPOLYGONX.
    for (const regtype *t = regtypes; t->name; ++t)
        if (std::strlen(t->name) == len && std::strncmp(t->name, name, len) == 0) code = t->code;
    if (code < 0) return QV_EDATA;
    while (*p && ciswhite(static_cast<unsigned char>(*p))) ++p;
    if (*p == '|') ++p;
    while (*p && ciswhite(static_cast<unsigned char>(*p))) ++p;
    if (std::strncmp(p, "QVIMREGNEGATIVE", 15) == 0) code |= QVIMREGNEGATIVE;
    *type = code;
    return 0;
}

// Builds the record in the order of the text and sets *out only after the last check, so on
// failure the caller gets nothing to free. A type without a shape branch, such as QVIMREGWIND,
// ends after its origin.
int read_region(FILE *f, qvimregion **out)
{
    i32 type;
    int r = read_type(f, &type);
    if (r < 0) return r;
    reader in(f);
    growing g;
    if (!g.ensure(QVIMREG_MINSIZE)) return QV_ENOMEM;
    qvimage_defnull(&g.r->image);
    g.r->regiontype = type;
    if (!in.key_int("origin.x", &g.r->origin.x) || !in.key_int("origin.y", &g.r->origin.y)) return QV_EDATA;
    const i32 s = shape_of(type);
    char key[96];
    size_t final = QVIMREG_MINSIZE;
    if (const shape_keys *k = fixed_keys(s)) {
        for (int i = 0; i < k->count; ++i) {
            const field &fl = k->fields[i];
            std::snprintf(key, sizeof key, "region.%s.%s", k->prefix, fl.key);
            // The fixed shapes are written without a call to ensure: they rely on the minimum
            // record having room for their members.
            char *dst = reinterpret_cast<char *>(&g.r->shape) + fl.offset;
            if (fl.k == INT) {
                i32 v;
                if (!in.key_int(key, &v)) return QV_EDATA;
                std::memcpy(dst, &v, 4);
            } else {
                float v;
                if (!in.key_real(key, &v)) return QV_EDATA;
                std::memcpy(dst, &v, 4);
            }
        }
    } else if (is_polygon(s)) {
        i32 n;
        if (!in.key_int("region.polygon.N", &n) || n < 0) return QV_EDATA;
        for (i32 i = 0; i < n; ++i) {
            if (!g.ensure(QVIMREG_POLYSIZE(i + 1))) return QV_ENOMEM;
            // Taken after ensure, which may have moved the record.
            qvxy &v = vertices(g.r)[i];
            std::snprintf(key, sizeof key, "region.polygon.vertex.%d.x", i);
            if (!in.key_int(key, &v.x)) return QV_EDATA;
            std::snprintf(key, sizeof key, "region.polygon.vertex.%d.y", i);
            if (!in.key_int(key, &v.y)) return QV_EDATA;
        }
        g.r->shape.polygon.N = n;
        // A vertex is two 32-bit integers, 8 bytes; a run further down is three, 12 bytes.
        final = QVIMREG_MINSIZE + 8 * static_cast<size_t>(n);
    } else if (type == QVIMREGSCANLIST || type == QVIMREGSCANLISTB) {
        i32 n;
        if (!in.key_int("region.scanlist.N", &n) || n < 0) return QV_EDATA;
        for (i32 i = 0; i < n; ++i) {
            if (!g.ensure(QVIMREG_SCANSIZE(i + 1))) return QV_ENOMEM;
            qvimregscan &s = runs(g.r)[i];
            std::snprintf(key, sizeof key, "region.scanlist.scanlists.%d.coord.x", i);
            if (!in.key_int(key, &s.x)) return QV_EDATA;
            std::snprintf(key, sizeof key, "region.scanlist.scanlists.%d.coord.y", i);
            if (!in.key_int(key, &s.y)) return QV_EDATA;
            std::snprintf(key, sizeof key, "region.scanlist.scanlists.%d.len", i);
            if (!in.key_int(key, &s.len)) return QV_EDATA;
            if (type == QVIMREGSCANLIST) {
                // A sorted list of positive, disjoint runs, as the type promises.
                if (s.len <= 0) return QV_EDATA;
                if (i > 0) {
                    const qvimregscan &p = runs(g.r)[i - 1];
                    // Runs may touch but not overlap: after x = 2, length 3, the next run in that
                    // row may start at 5 or later. The sum is made in 64 bits.
                    if (s.y < p.y || (s.y == p.y && i64{s.x} < i64{p.x} + p.len)) return QV_EDATA;
                }
            }
        }
        g.r->shape.scanlist.N = n;
        final = QVIMREG_MINSIZE + 12 * static_cast<size_t>(n);
    } else if (s == QVIMREGPATH) {
        // In the text N counts nibbles, whereas the record's N counts elements. The nibbles 10, 3,
        // 0 are a run of 3 + 2 = 5 steps in direction 2 and one step in direction 0: n is 3,
        // elements is 2, and the end point is the origin moved by (1, -5).
        i32 n;
        if (!in.key_int("region.path.N", &n) || n < 0) return QV_EDATA;
        i32 elements = 0;
        bool need_count = false;
        qvxy end = g.r->origin;
        int dir = 0;
        for (i32 i = 0; i < n; ++i) {
            if (!g.ensure(QVIMREG_PATHSIZE(i + 1))) return QV_ENOMEM;
            std::snprintf(key, sizeof key, "region.path.pathlist.nibble.%d", i);
            i32 v;
            if (!in.key_int(key, &v) || v < 0 || v > 15) return QV_EDATA;
            u8 *b = nibbles(g.r) + i / 2;
            // The even nibble goes into the low half and clears the high one, the odd nibble fills
            // the high half: 3 then 5 gives 0x03, then 0x53.
            if (i & 1) *b = static_cast<u8>((*b & 0x0F) | (v << 4));
            else *b = static_cast<u8>(v);
            // The end point follows from the steps.
            static constexpr int dx[8] = {1, 1, 0, -1, -1, -1, 0, 1}, dy[8] = {0, -1, -1, -1, 0, 1, 1, 1};
            // Stays 0 for the nibble that opens a run, so the end point waits until the count has
            // been read.
            int steps = 0;
            if (need_count) {
                steps = v + 2;
                need_count = false;
            } else if (v & 8) {
                dir = v & 7;
                need_count = true;
                ++elements;
            } else {
                dir = v;
                steps = 1;
                ++elements;
            }
            // Added as unsigned numbers, because a long path could overflow a signed coordinate,
            // which is undefined.
            end.x = static_cast<i32>(static_cast<u32>(end.x) + static_cast<u32>(dx[dir] * steps));
            end.y = static_cast<i32>(static_cast<u32>(end.y) + static_cast<u32>(dy[dir] * steps));
        }
        // The last nibble opened a run whose count never came.
        if (need_count) return QV_EDATA;
        g.r->shape.path.N = elements;
        g.r->shape.path.end = end;
        final = QVIMREG_MINSIZE + (static_cast<size_t>(n) + 1) / 2 * 2;
    }
    if (!g.finish(final)) return QV_ENOMEM;
    // A shape whose outline no operation would walk is not a region this format holds.
    if (shape_check(g.r) < 0) return QV_EDATA;
    *out = g.r;
    // Ownership has passed to the caller; without this the destructor would free the record just
    // handed out.
    g.r = nullptr;
    return 0;
}

}  // namespace

// *out must be null on entry, so that a record the caller still holds is not overwritten and lost.
// It stays null when reading fails.
QV_EXPORT int qvirp_regionimport(qvabort *ab, qvimregion **out, const char *path, const char *mode)
{
    QV_ABORT_START(ab);
    if (!path || !out || *out) return QV_EARG;
    FILE *f = std::fopen(path, mode ? mode : "r");
    if (!f) return QV_EOPENREAD;
    const int r = read_region(f, out);
    std::fclose(f);
    return r;
}
