// Round trips through the writers of the formats the library also reads: an
// image of any element type, bits in use and component count a writer takes,
// 1 to 64 pixels a side, 1 to 3 planes, with a random window, written and read
// back.
//
// Oracles, from the headers:
// - the pixels read back equal those written after the stated mappings: an
//   element above 2^bits - 1 stored as 2^bits - 1 (TIFF, PNM, FITS, BMP and
//   AVI palette indices), a P4 pixel white (1) for any value but 0, text reals
//   as "%g" writes them and strtof / strtod read them back, raw and
//   hexadecimal dumps as the elements lie; JPEG within 1 (grey) or 2 (colour,
//   see jpeg() below) of libjpeg-turbo's decode of the same bytes;
// - identification, and the format's information call, report the written
//   size, sample type and page or frame count;
// - a write refused (a status below 0) leaves no file the call created, and a
//   write stopped by the abort callback before its first row leaves no file
//   and answers the second answer; stopped after some rows, TIFF, PNM and BMP
//   files keep exactly those rows (BMP: the bottom ones), FITS files the rows
//   or planes finished;
// - a FITS file reads back in the layout written (planes or interleaved),
//   whatever its sizes.
//
// PCX, which the library reads only as far as its header, is decoded here.
//
// Input: writer, element type, bits, components, width, height, planes,
// window (4 bytes), variant, stop; then pixel bytes, repeated to fill. An
// integer image at its element's whole width is given 0 bits in use instead
// when the bits byte has its top bit set: 0 stands for that width, so every
// oracle above holds unchanged (the dumps' destinations likewise), and the
// file written equals, byte for byte, the one the image at its element's width
// gives (or neither leaves one).
#include <dirent.h>
#include <setjmp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include <jpeglib.h>

#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_dumps.h"
#include "qv_fileinfo.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"
#include "qv_pcx.h"
#include "qv_pnm.h"
#include "qv_rawfile.h"
#include "qv_status.h"
#include "qv_tiff.h"

namespace {

const char *g_case = "";  // the writer and form being checked, for messages

[[noreturn]] void fail(const char *what, long long a, long long b)
{
    std::fprintf(stderr, "writer_roundtrip: %s: %s (%lld against %lld)\n", g_case, what, a, b);
    std::abort();
}

void expect(bool ok, const char *what, long long a, long long b)
{
    if (!ok) fail(what, a, b);
}

// One temporary folder per process; the file of each input is removed after it.
const std::string &folder()
{
    static std::string dir = [] {
        char tmpl[] = "/tmp/qv_writer_roundtrip_XXXXXX";
        char shm[] = "/dev/shm/qv_writer_roundtrip_XXXXXX";
        const char *d = ::mkdtemp(shm);
        if (!d) d = ::mkdtemp(tmpl);
        if (!d) std::abort();
        return std::string(d);
    }();
    // The folder is emptied after every input; it goes when the process ends.
    static const bool cleanup = std::atexit([] { ::rmdir(folder().c_str()); }) == 0;
    (void)cleanup;
    return dir;
}

bool exists(const std::string &path)
{
    struct stat st;
    return ::stat(path.c_str(), &st) == 0;
}

std::vector<uint8_t> file_bytes(const std::string &path)
{
    std::vector<uint8_t> out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    uint8_t buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) out.insert(out.end(), buf, buf + n);
    std::fclose(f);
    return out;
}

void put_file(const std::string &path, const std::vector<uint8_t> &b)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    if (!f) std::abort();
    if (!b.empty() && std::fwrite(b.data(), 1, b.size(), f) != b.size()) std::abort();
    std::fclose(f);
}

// The abort callback: answers 0 until call `stop_at` (0 is the first), then
// `answer`, and `second` when asked again.
struct stopper {
    qvabort ab{&call};
    int stop_at = -1, answer = 0, second = 0;
    int calls = 0, zero_answers = 0;
    bool stopped = false;
    static int call(qvabort *self, int, int)
    {
        auto *s = reinterpret_cast<stopper *>(self);
        const int k = s->calls++;
        if (s->stopped) return s->second;
        if (k == s->stop_at) {
            s->stopped = true;
            return s->answer;
        }
        ++s->zero_answers;
        return 0;
    }
};

// The source: a memory image of width x height x depth pixels and its window.
struct source {
    int type = QVIM_UINT8, bits = 8, pixies = 1, hint = QVIM_HINT_GREY;
    bool zero = false;  // images made with 0 bits in use (bits is then the element's width)
    int width = 1, height = 1, depth = 1;
    qvxywind win{};  // x and y of the window, every plane
    int esize = 1;
    std::vector<uint8_t> buf;
    size_t plane_bytes() const { return static_cast<size_t>(width) * height * pixies * esize; }
    int ww() const { return win.se.x - win.nw.x; }
    int wh() const { return win.se.y - win.nw.y; }
    const uint8_t *elem(int x, int y, int z, int c) const
    {
        return buf.data() + plane_bytes() * z + (static_cast<size_t>(y) * width + x) * pixies * esize + c * esize;
    }
    // Element c of window pixel (x, y) of plane z, as a number.
    double value(int x, int y, int z, int c) const
    {
        const uint8_t *p = elem(win.nw.x + x, win.nw.y + y, z, c);
        switch (type) {
        case QVIM_UINT8: return *p;
        case QVIM_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case QVIM_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case QVIM_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
        default: { double v; std::memcpy(&v, p, 8); return v; }
        }
    }
    bool real() const { return type == QVIM_FLOAT || type == QVIM_DOUBLE; }
    double maxval() const { return std::ldexp(1.0, bits) - 1; }
    void image(qvimage *img, int z) const
    {
        const qvxy dims{width, height};
        if (qvimage_memory(img, const_cast<uint8_t *>(buf.data()) + plane_bytes() * z, &dims, 0, type, bits, pixies,
                           hint, 0) != 0)
            fail("memory image", 0, 0);
        if (zero) img->data.use.bitsused = 0;
        img->window = win;
    }
    void image3(qvimage3 *img) const
    {
        const qvxyz dims{width, height, depth};
        if (qvimage3_memory(img, const_cast<uint8_t *>(buf.data()), &dims, 0, type, bits, pixies, hint, 0) != 0)
            fail("memory image 3", 0, 0);
        if (zero) img->data.use.bitsused = 0;
        img->window.nw = {win.nw.x, win.nw.y, 0};
        img->window.se = {win.se.x, win.se.y, depth};
    }
};

// The pixels of a plane of a read image, as numbers, rows of the window.
uint32_t rd(qvimage *img, int, void *b, uint32_t n, int x, int y) { return img->ioread(img, 0, b, n, x, y); }
uint32_t rd(qvimage3 *img, int z, void *b, uint32_t n, int x, int y) { return img->ioread(img, 0, b, n, x, y, z); }

template <typename Img>
std::vector<double> read_back(Img *img, int z, int *status)
{
    const int w = img->window.se.x - img->window.nw.x, h = img->window.se.y - img->window.nw.y;
    const int pixies = img->data.pixies;
    const uint32_t all = pixies >= 32 ? 0xFFFFFFFFu : (1u << pixies) - 1;
    if (img->ioset(img, QVIM_SCAN_X, static_cast<uint32_t>(img->data.pixtype) | QVIM_DT_LOW, all) <= 0)
        fail("ioset of the file image", 0, 0);
    const int es = img->facts.elemsize;
    std::vector<uint8_t> row(static_cast<size_t>(w) * pixies * es);
    std::vector<double> out;
    out.reserve(static_cast<size_t>(w) * h * pixies);
    for (int y = 0; y < h; ++y) {
        if (rd(img, z, row.data(), static_cast<uint32_t>(w), img->window.nw.x, img->window.nw.y + y) !=
            static_cast<uint32_t>(w))
            fail("short read of the file image", y, w);
        for (size_t i = 0; i < static_cast<size_t>(w) * pixies; ++i) {
            const uint8_t *p = row.data() + i * es;
            switch (img->data.pixtype) {
            case QVIM_UINT8: out.push_back(*p); break;
            case QVIM_UINT16: { uint16_t v; std::memcpy(&v, p, 2); out.push_back(v); break; }
            case QVIM_UINT32: { uint32_t v; std::memcpy(&v, p, 4); out.push_back(v); break; }
            case QVIM_FLOAT: { float v; std::memcpy(&v, p, 4); out.push_back(v); break; }
            case QVIM_DOUBLE: { double v; std::memcpy(&v, p, 8); out.push_back(v); break; }
            default: fail("file image type", img->data.pixtype, 0);
            }
        }
    }
    *status = static_cast<int>(img->aeiou(img, QVIM_Q_ERROR, 1, 0, nullptr));
    return out;
}

bool same(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return a == b;
}

// Compares a read plane against the window's plane z under `map` (source
// value, component -> expected value), rows y0 .. y0 + rows - 1 of the window.
template <typename Map>
void compare(const source &s, int z, const std::vector<double> &got, int pixies, Map map, int y0 = 0, int rows = -1)
{
    if (rows < 0) rows = s.wh();
    expect(got.size() == static_cast<size_t>(s.ww()) * rows * pixies, "values read back", static_cast<long long>(got.size()),
           static_cast<long long>(s.ww()) * rows * pixies);
    size_t i = 0;
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < s.ww(); ++x)
            for (int c = 0; c < pixies; ++c, ++i) {
                const double want = map(s.value(x, y0 + y, z, c), c);
                if (!same(got[i], want)) {
                    std::fprintf(stderr, "writer_roundtrip: %s: pixel (%d, %d) plane %d component %d: %.17g, want %.17g\n",
                                 g_case, x, y0 + y, z, c, got[i], want);
                    std::abort();
                }
            }
}

double clamp_bits(const source &s, double v) { return s.real() ? v : (v > s.maxval() ? s.maxval() : v); }

// Identification reports the written size, type and count.
void identified(const std::string &path, const char *type, int w, int h, int pixtype, int pixies, int count)
{
    qvimfileinfo id;
    const int r = qvio8_fileinfo(path.c_str(), &id, 0, 0);
    expect(r == 0, "identification refuses the file written", r, 0);
    expect(std::memcmp(id.type, type, 4) == 0, "identification's type", id.type[0], type[0]);
    expect(id.width == w && id.height == h, "identification's size", int64_t{id.width} << 32 | id.height,
           int64_t{w} << 32 | h);
    expect(id.data.pixtype == pixtype && id.data.pixies == pixies, "identification's sample type and components",
           id.data.pixtype * 100 + id.data.pixies, pixtype * 100 + pixies);
    int64_t n = id.images;
    if (!std::memcmp(type, "pgm", 4) || !std::memcmp(type, "ppm", 4) || !std::memcmp(type, "pbm", 4))
        n = id.fmt.pnm.frames;
    if (!std::memcmp(type, "avi", 4)) n = id.fmt.avi.frames;
    if (!std::memcmp(type, "tif", 4)) n = id.fmt.tiff.pages;
    expect(n == count, "identification's count", n, count);
    qvio8_fileinfodone(&id);
}

// A refused or stopped-early write left no file the call created.
void no_file(const std::string &path, const char *what, int r)
{
    if (exists(path)) fail(what, r, 0);
}

// How a stopped write answered: true when the stop came at (0, 0) or before
// the first row, which leaves no file and answers the second answer.
bool early_stop(const stopper &st, int r, const std::string &path, bool asked_again = true)
{
    if (!st.stopped || st.stop_at > 1) return false;
    expect(r == (asked_again ? st.second : st.answer), "a stop before the first row answers the second answer", r,
           asked_again ? st.second : st.answer);
    no_file(path, "a stop before the first row left a file", r);
    return true;
}

// ---- TIFF -------------------------------------------------------------------
void tiff(const source &s, int variant, stopper &st, const std::string &path)
{
    static const int codes[] = {1, 5, 517, 32773, 32885};
    qvimfileinfo parms;
    std::memset(&parms, 0, sizeof parms);
    parms.fmt.tiff.compression = codes[variant % 5];
    const int form = (variant / 5) % 3;  // one page, every plane, init / add / done
    static char name[64];
    std::snprintf(name, sizeof name, "tiff compression %d form %d", codes[variant % 5], form);
    g_case = name;
    int r;
    int pages = 1;
    if (form == 0) {
        qvimage img;
        s.image(&img, 0);
        r = qvimage_tiffwrite(&st.ab, &img, nullptr, path.c_str(), nullptr, 0, 0, &parms, 0, 0, 0);
    } else if (form == 1) {
        // Stops at the questions before each plane have rules of their own:
        // only the stop at (0, 0) is checked here.
        if (st.stop_at > 0) st.stop_at = -1;
        qvimage3 img;
        s.image3(&img);
        r = qvimage3_tiffwrite(&st.ab, &img, nullptr, path.c_str(), nullptr, 0, 0, &parms, 0, 0, 0);
        pages = s.depth;
    } else {
        st.stop_at = -1;  // the sequence's stops have rules of their own, not checked here
        void *h = nullptr;
        r = qvimage_tiffwriteinit(nullptr, &h, path.c_str(), nullptr, 0, nullptr, 0);
        expect(r == 0, "init", r, 0);
        for (int z = 0; z < s.depth && r >= 0; ++z) {
            qvimage img;
            s.image(&img, z);
            r = qvimage_tiffwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &img, nullptr, &parms, 0, 0, 0);
        }
        if (r < 0) {
            expect(h == nullptr, "a failed add leaves the handle", r, 0);
            no_file(path, "a failed add left the file the sequence created", r);
            return;
        }
        r = qvimage_tiffwritedone(nullptr, &h, path.c_str(), nullptr, 0);
        expect(r == 0 && h == nullptr, "done", r, 0);
        pages = s.depth;
    }
    if (early_stop(st, r, path)) return;
    if (r < 0) {
        no_file(path, "a refused write left the file it created", r);
        return;
    }
    int rows = s.wh();
    if (st.stopped) {
        // Stopped after rows: result 0, the page holds the rows written (a
        // sequence of planes stopped in a later page keeps the finished pages).
        expect(r == 0, "a stop after a row answers 0", r, 0);
        if (form == 1) return;
        rows = st.zero_answers - 1;
    }
    qvimage3 img;
    qvimage pal;
    void *h = nullptr;
    r = qvimage3_tiffread(&img, &pal, &h, path.c_str(), nullptr, 0, 0);
    expect(r == 0, "the written file does not open", r, 0);
    const int depth = img.window.se.z - img.window.nw.z;
    expect(depth == pages, "pages read back", depth, pages);
    expect(img.window.se.x - img.window.nw.x == s.ww() && img.window.se.y - img.window.nw.y == rows,
           "size read back", img.window.se.y - img.window.nw.y, rows);
    const int want_type = s.real() ? s.type : s.bits <= 8 ? QVIM_UINT8 : s.bits <= 16 ? QVIM_UINT16 : QVIM_UINT32;
    expect(img.data.pixtype == want_type && img.data.pixies == s.pixies, "type read back", img.data.pixtype, want_type);
    for (int z = 0; z < depth; ++z) {
        int status;
        const std::vector<double> got = read_back(&img, z, &status);
        expect(status == 0, "status of the pixels read back", status, 0);
        compare(s, z, got, s.pixies, [&](double v, int) { return clamp_bits(s, v); }, 0, rows);
    }
    qvimage3_tiffreaddone(&img, &pal, &h);
    if (rows > 0) identified(path, "tif", s.ww(), rows, want_type, s.pixies, pages);
}

// ---- PBM / PGM / PPM -------------------------------------------------------
void pnm(const source &s, int variant, stopper &st, const std::string &path)
{
    const int form = variant % 3;
    static char name[64];
    std::snprintf(name, sizeof name, "pnm form %d", form);
    g_case = name;
    int r;
    int frames = 1;
    if (form == 0) {
        qvimage img;
        s.image(&img, 0);
        r = qvimage_pgmwrite(&st.ab, &img, path.c_str(), nullptr, 0, 0, nullptr, 0, 0);
    } else if (form == 1) {
        qvimage3 img;
        s.image3(&img);
        r = qvimage_pgmwriteseq(&st.ab, &img, path.c_str(), nullptr, 0, 0, nullptr, 0, 0);
        frames = s.depth;
    } else {
        st.stop_at = -1;
        void *h = nullptr;
        qvimage img;
        s.image(&img, 0);
        r = qvimage_pgmwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &img, 0, nullptr, 0, 0);
        if (r < 0) {
            expect(h == nullptr, "a failed init leaves the handle", r, 0);
            no_file(path, "a refused init left a file", r);
            return;
        }
        for (int z = 0; z < s.depth && r >= 0; ++z) {
            s.image(&img, z);
            r = qvimage_pgmwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &img, 0, 0, 0);
        }
        expect(r == 0, "add", r, 0);
        r = qvimage_pgmwritedone(nullptr, &h, path.c_str(), nullptr, 0);
        expect(r == 0 && h == nullptr, "done", r, 0);
        frames = s.depth;
    }
    if (early_stop(st, r, path)) return;
    if (r < 0) {
        no_file(path, "a refused write left the file it created", r);
        return;
    }
    int rows = s.wh();
    if (st.stopped) {
        expect(r == 0, "a stop after a row answers 0", r, 0);
        if (form == 1) return;
        rows = st.zero_answers - 1;
    }
    qvimage3 img;
    void *h = nullptr;
    r = qvimage3_pgmread(&img, &h, path.c_str(), nullptr, 0, -1);
    expect(r == 0, "the written file does not open", r, 0);
    const int depth = img.window.se.z - img.window.nw.z;
    expect(depth == frames, "frames read back", depth, frames);
    expect(img.window.se.x - img.window.nw.x == s.ww() && img.window.se.y - img.window.nw.y == rows,
           "size read back", img.window.se.y - img.window.nw.y, rows);
    const bool p4 = s.pixies == 1 && s.bits == 1;
    const int ppix = s.pixies == 1 ? 1 : 3;
    const int want_type = s.bits <= 8 ? QVIM_UINT8 : QVIM_UINT16;
    expect(img.data.pixtype == want_type && img.data.pixies == ppix, "type read back", img.data.pixtype, want_type);
    for (int z = 0; z < depth; ++z) {
        int status;
        const std::vector<double> got = read_back(&img, z, &status);
        expect(status == 0, "status of the pixels read back", status, 0);
        compare(s, z, got, ppix, [&](double v, int) { return p4 ? (v != 0 ? 1.0 : 0.0) : clamp_bits(s, v); }, 0, rows);
    }
    qvimage3_pgmreaddone(&img, &h);
    if (rows > 0) identified(path, p4 ? "pbm" : ppix == 1 ? "pgm" : "ppm", s.ww(), rows, want_type, ppix, frames);
}

// ---- BMP ------------------------------------------------------------------------
void bmp(const source &s, int, stopper &st, const std::string &path)
{
    g_case = "bmp";
    qvimage img;
    s.image(&img, 0);
    int r = qvimage_bmpwrite(&st.ab, &img, nullptr, path.c_str(), nullptr, 0, nullptr, 0, 0, 0);
    if (early_stop(st, r, path)) return;
    if (r < 0 || (st.stopped && st.second < 0)) {
        no_file(path, "a refused or stopped write left the file it created", r);
        return;
    }
    int rows = s.wh();
    if (st.stopped) rows = st.zero_answers - 1;  // the bottom rows
    qvimage rimg, pal;
    void *h = nullptr;
    r = qvimage_bmpread(&rimg, &pal, &h, path.c_str(), nullptr, 0, 0, 0, 0);
    expect(r == 0, "the written file does not open", r, 0);
    expect(rimg.window.se.x - rimg.window.nw.x == s.ww() && rimg.window.se.y - rimg.window.nw.y == rows,
           "size read back", rimg.window.se.y - rimg.window.nw.y, rows);
    const int ppix = s.pixies == 1 ? 1 : 3;
    expect(rimg.data.pixtype == QVIM_UINT8 && rimg.data.pixies == ppix, "type read back", rimg.data.pixies, ppix);
    int status;
    const std::vector<double> got = read_back(&rimg, 0, &status);
    expect(status == 0, "status of the pixels read back", status, 0);
    compare(s, 0, got, ppix, [&](double v, int) { return clamp_bits(s, v); }, s.wh() - rows, rows);
    qvimage_bmpreaddone(&rimg, &pal, &h);
    identified(path, "bmp", s.ww(), rows, QVIM_UINT8, ppix, 1);
}

// ---- FITS -------------------------------------------------------------------------
void fits(const source &s, int variant, stopper &st, const std::string &path)
{
    const bool interleaved = variant & 1;
    g_case = interleaved ? "fits interleaved" : "fits planes";
    qvimfileinfo parms;
    std::memset(&parms, 0, sizeof parms);
    parms.fmt.fits.interleaved = interleaved;
    qvimage img;
    s.image(&img, 0);
    int r = qvimage_fitswrite(&st.ab, &img, nullptr, path.c_str(), nullptr, 0, &parms);
    if (early_stop(st, r, path)) return;
    if (r < 0 || (st.stopped && st.second < 0)) {
        no_file(path, "a refused or stopped write left the file it created", r);
        return;
    }
    // Every file reads back in the layout written, whatever its sizes. A
    // stop after some rows keeps them: interleaved, the rows before the stop;
    // planes, the rows of plane 0 before it (one component) or the planes
    // finished before the one it came in. The questions are (0, 0), then
    // one before each row of each plane.
    int rows = s.wh(), pixies = s.pixies;
    if (st.stopped) {
        expect(r == st.second, "a stopped write answers the second answer", r, st.second);
        const int k = st.stop_at - 1, plane = k / s.wh(), row = k % s.wh();
        if (interleaved || plane == 0) {
            rows = row;
            if (!interleaved) pixies = 1;
        } else {
            pixies = plane;
        }
    }
    qvimage rimg;
    void *h = nullptr;
    r = qvimage_fitsread(&rimg, nullptr, &h, path.c_str(), nullptr, 0, 1);
    expect(r == 0, "the written file does not open", r, 0);
    expect(rimg.window.se.x - rimg.window.nw.x == s.ww() && rimg.window.se.y - rimg.window.nw.y == rows,
           "size read back",
           int64_t{rimg.window.se.x - rimg.window.nw.x} << 32 | (rimg.window.se.y - rimg.window.nw.y),
           int64_t{s.ww()} << 32 | rows);
    expect(rimg.data.pixtype == s.type && rimg.data.pixies == pixies, "type read back",
           rimg.data.pixtype * 100 + rimg.data.pixies, s.type * 100 + pixies);
    qvimfileinfo info{};
    expect(qvimage_fitsreadinfo(h, &info) == 0 && info.fmt.fits.interleaved == (interleaved ? 1 : 0),
           "the record's layout flag", info.fmt.fits.interleaved, interleaved);
    qvimage_fitsinfodone(&info);
    int status;
    const std::vector<double> got = read_back(&rimg, 0, &status);
    expect(status == 0, "status of the pixels read back", status, 0);
    compare(s, 0, got, pixies, [&](double v, int) { return clamp_bits(s, v); }, 0, rows);
    qvimage_fitsreaddone(&rimg, nullptr, &h);
    identified(path, "fts", s.ww(), rows, s.type, pixies, 1);
}

// ---- AVI --------------------------------------------------------------------------
void avi(const source &s, int variant, stopper &st, const std::string &path)
{
    const int kind = variant & 1 ? QVIM_AVI_KIND_ODML : QVIM_AVI_KIND_AVI1;
    const bool seq = variant & 2;
    static char name[64];
    std::snprintf(name, sizeof name, "avi kind %d %s", kind, seq ? "init/add/done" : "one call");
    g_case = name;
    qvimfileinfo parms;
    std::memset(&parms, 0, sizeof parms);
    parms.fmt.avi.rate = 25;
    parms.fmt.avi.scale = 1;
    int r;
    if (!seq) {
        if (st.stop_at > 0) st.stop_at = -1;  // frame stops have rules of their own
        qvimage3 img;
        s.image3(&img);
        r = qvimage3_aviwrite(&st.ab, &img, nullptr, path.c_str(), nullptr, 0, &parms, 0, 0, kind);
        if (st.stopped) {
            expect(r == st.second, "a stop at (0, 0) answers the second answer", r, st.second);
            no_file(path, "a stop at (0, 0) left a file", r);
            return;
        }
    } else {
        st.stop_at = -1;
        void *h = nullptr;
        qvimage img;
        s.image(&img, 0);
        r = qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &img, nullptr, &parms, 0, 0, s.depth, kind);
        if (r < 0) {
            expect(h == nullptr, "a failed init leaves the handle", r, 0);
            no_file(path, "a refused init left a file", r);
            return;
        }
        for (int z = 0; z < s.depth && r >= 0; ++z) {
            s.image(&img, z);
            r = qvimage_aviwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &img, nullptr, nullptr, 0, 0);
        }
        expect(r >= 0, "add", r, 0);
        r = qvimage_aviwritedone(nullptr, &h, path.c_str(), nullptr, 0);
        expect(r == 0 && h == nullptr, "done", r, 0);
    }
    if (r < 0) {
        no_file(path, "a refused write left the file it created", r);
        return;
    }
    qvimage3 img;
    qvimage pal;
    void *h = nullptr;
    r = qvimage3_aviread(&img, &pal, &h, path.c_str(), nullptr, 0, 0, 0, 0);
    expect(r == 0, "the written file does not open", r, 0);
    const int depth = img.window.se.z - img.window.nw.z;
    expect(depth == s.depth, "frames read back", depth, s.depth);
    const int ppix = s.pixies == 1 ? 1 : 3;
    expect(img.window.se.x - img.window.nw.x == s.ww() && img.window.se.y - img.window.nw.y == s.wh(),
           "size read back", img.window.se.x - img.window.nw.x, s.ww());
    expect(img.data.pixtype == QVIM_UINT8 && img.data.pixies == ppix, "type read back", img.data.pixies, ppix);
    for (int z = 0; z < depth; ++z) {
        int status;
        const std::vector<double> got = read_back(&img, z, &status);
        expect(status == 0, "status of the pixels read back", status, 0);
        compare(s, z, got, ppix, [&](double v, int) { return clamp_bits(s, v); });
    }
    qvimage3_avireaddone(&img, &pal, &h);
    qvimfileinfo fi;
    r = qvimage_aviinfo(&fi, path.c_str(), nullptr, 0);
    expect(r == 0 && fi.fmt.avi.frames == s.depth, "information call's frame count", fi.fmt.avi.frames, s.depth);
    expect(fi.fmt.avi.variant == (kind == QVIM_AVI_KIND_ODML ? 2000 : 1000), "information call's variant",
           fi.fmt.avi.variant, kind);
    qvimage_aviinfodone(&fi);
    identified(path, "avi", s.ww(), s.wh(), QVIM_UINT8, ppix, s.depth);
}

// ---- JPEG -------------------------------------------------------------------------
struct jerr {
    jpeg_error_mgr mgr;
    jmp_buf jump;
};

void jpeg_fail(j_common_ptr c)
{
    longjmp(reinterpret_cast<jerr *>(c->err)->jump, 1);
}

// libjpeg-turbo's decode of the file's bytes: components interleaved, rows top down.
bool reference_decode(const std::vector<uint8_t> &file, std::vector<uint8_t> &out, int *w, int *h, int *comps)
{
    jpeg_decompress_struct d;
    jerr e;
    d.err = jpeg_std_error(&e.mgr);
    e.mgr.error_exit = jpeg_fail;
    if (setjmp(e.jump)) {
        jpeg_destroy_decompress(&d);
        return false;
    }
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, file.data(), static_cast<unsigned long>(file.size()));
    jpeg_read_header(&d, TRUE);
    // The library's decoder runs a floating-point inverse DCT: compared with
    // libjpeg-turbo's floating-point one (its default integer one differs from
    // both by up to 2 at some samples, within what the standard allows).
    d.dct_method = JDCT_FLOAT;
    jpeg_start_decompress(&d);
    *w = static_cast<int>(d.output_width);
    *h = static_cast<int>(d.output_height);
    *comps = d.output_components;
    out.assign(static_cast<size_t>(*w) * *h * *comps, 0);
    while (d.output_scanline < d.output_height) {
        JSAMPROW row = out.data() + static_cast<size_t>(d.output_scanline) * *w * *comps;
        jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);
    return true;
}

void jpeg(const source &s, int, stopper &st, const std::string &path)
{
    g_case = "jpeg";
    qvimage img;
    s.image(&img, 0);
    int r = qvimage_jpegwrite(&st.ab, &img, path.c_str(), nullptr, 0, nullptr);
    // A stop at a band is answered at once, not asked again (at (0, 0) it is).
    if (early_stop(st, r, path, st.stop_at == 0)) return;
    if (r < 0 || (st.stopped && st.answer < 0)) {
        no_file(path, "a refused or stopped write left the file it created", r);
        return;
    }
    if (st.stopped) return;
    std::vector<uint8_t> ref;
    int w, h, comps;
    if (!reference_decode(file_bytes(path), ref, &w, &h, &comps)) fail("libjpeg-turbo cannot decode the file", 0, 0);
    expect(w == s.ww() && h == s.wh() && comps == s.pixies, "libjpeg-turbo's size", w * 1000 + h, s.ww() * 1000 + s.wh());
    qvimage rimg;
    void *hd = nullptr;
    r = qvimage_jpegread(&rimg, &hd, path.c_str(), nullptr, 0);
    expect(r == 0, "the written file does not open", r, 0);
    expect(rimg.window.se.x == w && rimg.window.se.y == h && rimg.data.pixies == comps && rimg.data.pixtype == QVIM_UINT8,
           "size read back", rimg.window.se.x, w);
    int status;
    const std::vector<double> got = read_back(&rimg, 0, &status);
    expect(status == 0, "status of the pixels read back", status, 0);
    // Grey within 1. Colour within 2: libjpeg-turbo rounds Y, Cb and Cr to
    // integers before its fixed-point colour conversion, which alone moves a
    // red or blue sample by up to 1.4 from the unrounded conversion.
    const double tol = comps == 1 ? 1 : 2;
    for (size_t i = 0; i < got.size(); ++i) {
        if (std::fabs(got[i] - ref[i]) > tol) fail("sample further from libjpeg-turbo's than allowed (index)", static_cast<long long>(i),
                                                  static_cast<long long>(got[i]) * 1000 + ref[i]);
    }
    qvimage_jpegreaddone(&rimg, &hd);
    identified(path, "jpg", w, h, QVIM_UINT8, comps, 1);
}

// ---- Dumps: native raw, hexadecimal, text; qvimage_filewrite -----------------------
// A destination of the window's size and the source's descriptor, cleared.
struct dest {
    std::vector<uint8_t> buf;
    qvimage img;
    qvimage3 img3;
    dest(const source &s, bool three)
    {
        buf.assign(static_cast<size_t>(s.ww()) * s.wh() * s.pixies * s.esize * (three ? s.depth : 1), 0);
        const qvxy dims{s.ww(), s.wh()};
        const qvxyz dims3{s.ww(), s.wh(), s.depth};
        if (three) qvimage3_memory(&img3, buf.data(), &dims3, 0, s.type, s.bits, s.pixies, s.hint, 0);
        else qvimage_memory(&img, buf.data(), &dims, 0, s.type, s.bits, s.pixies, s.hint, 0);
        if (s.zero) (three ? img3.data : img.data).use.bitsused = 0;
    }
    double value(const source &s, size_t i) const
    {
        const uint8_t *p = buf.data() + i * s.esize;
        switch (s.type) {
        case QVIM_UINT8: return *p;
        case QVIM_UINT16: { uint16_t v; std::memcpy(&v, p, 2); return v; }
        case QVIM_UINT32: { uint32_t v; std::memcpy(&v, p, 4); return v; }
        case QVIM_FLOAT: { float v; std::memcpy(&v, p, 4); return v; }
        default: { double v; std::memcpy(&v, p, 8); return v; }
        }
    }
};

template <typename Map>
void compare_dest(const source &s, const dest &d, int planes, Map map)
{
    size_t i = 0;
    for (int z = 0; z < planes; ++z)
        for (int y = 0; y < s.wh(); ++y)
            for (int x = 0; x < s.ww(); ++x)
                for (int c = 0; c < s.pixies; ++c, ++i) {
                    const double want = map(s.value(x, y, z, c));
                    const double got = d.value(s, i);
                    bool ok = same(got, want);
                    if (ok && std::isnan(want)) ok = std::signbit(got) == std::signbit(want);
                    if (!ok) {
                        std::fprintf(stderr,
                                     "writer_roundtrip: %s: pixel (%d, %d) plane %d component %d: %.17g, want %.17g\n",
                                     g_case, x, y, z, c, got, want);
                        std::abort();
                    }
                }
}

void raw(const source &s, int variant, stopper &st, const std::string &path)
{
    const int form = variant % 3;
    static const char *names[] = {"raw one window", "raw every plane", "raw init/add/done"};
    g_case = names[form];
    st.stop_at = -1;
    int r;
    if (form == 0) {
        qvimage img;
        s.image(&img, 0);
        r = qvio8_binwrite(nullptr, &img, path.c_str());
    } else if (form == 1) {
        qvimage3 img;
        s.image3(&img);
        r = qvio8_binwriteseq(nullptr, &img, path.c_str());
    } else {
        void *h = nullptr;
        qvimage img;
        s.image(&img, 0);
        r = qvio8_binwriteseqinit(nullptr, &h, path.c_str(), &img, 0);
        expect(r >= 0, "init", r, 0);
        for (int z = 0; z < s.depth; ++z) {
            s.image(&img, z);
            r = qvio8_binwriteseqadd(nullptr, &h, path.c_str(), &img);
            expect(r == 1, "add", r, 1);
        }
        r = qvio8_binwriteseqdone(nullptr, &h, path.c_str());
        expect(r == 0 && h == nullptr, "done", r, 0);
        r = 1;
    }
    expect(r == 1, "the raw writer's answer", r, 1);
    const int planes = form == 0 ? 1 : s.depth;
    dest d(s, form != 0);
    r = form == 0 ? qvio8_binread(nullptr, &d.img, path.c_str(), 0) : qvio8_binreadseq(nullptr, &d.img3, path.c_str(), 0, 0, 0);
    expect(r == 1, "the raw reader's answer", r, 1);
    // Bytes equal, nans included.
    for (int z = 0, i = 0; z < planes; ++z)
        for (int y = 0; y < s.wh(); ++y) {
            const size_t n = static_cast<size_t>(s.ww()) * s.pixies * s.esize;
            if (std::memcmp(d.buf.data() + static_cast<size_t>(i) * n, s.elem(s.win.nw.x, s.win.nw.y + y, z, 0), n) != 0)
                fail("raw row differs (plane, row)", z, y);
            ++i;
        }
    expect(file_bytes(path).size() == d.buf.size(), "raw file size", static_cast<long long>(file_bytes(path).size()),
           static_cast<long long>(d.buf.size()));
}

void hex(const source &s, int variant, stopper &, const std::string &path)
{
    g_case = "hexadecimal";
    if (s.type != QVIM_UINT8 && s.type != QVIM_UINT16) return;
    static const int terms[] = {'\n', ';', '|', ','};
    const int term = terms[variant % 4];
    qvimage img;
    s.image(&img, 0);
    int r = qvio8_hexwrite(nullptr, &img, path.c_str(), term);
    expect(r == 1, "the hexadecimal writer's answer", r, 1);
    dest d(s, false);
    r = qvio8_hexread(nullptr, &d.img, path.c_str());
    expect(r == 1, "the hexadecimal reader's answer", r, 1);
    compare_dest(s, d, 1, [](double v) { return v; });
}

void text(const source &s, int variant, stopper &, const std::string &path)
{
    static const int terms[] = {'\n', ' ', ';', '|'};
    const int term = terms[variant % 4];
    const int perline = (variant / 4) % 4;
    const bool seq = (variant / 16) & 1;
    static char name[64];
    std::snprintf(name, sizeof name, "text terminator %d per line %d%s", term, perline, seq ? " every plane" : "");
    g_case = name;
    int r;
    dest d(s, seq);
    if (!seq) {
        qvimage img;
        s.image(&img, 0);
        r = qvio8_asciiwrite(nullptr, &img, path.c_str(), 0, term, perline);
        expect(r == 0, "the text writer's answer", r, 0);
        r = qvio8_asciiread(nullptr, &d.img, path.c_str(), term);
    } else {
        qvimage3 img;
        s.image3(&img);
        r = qvio8_asciiwriteseq(nullptr, &img, path.c_str(), 0, term, '\n', perline);
        expect(r == 0, "the text writer's answer", r, 0);
        r = qvio8_asciireadseq(nullptr, &d.img3, path.c_str(), term, '\n');
    }
    expect(r == 1, "the text reader's answer", r, 1);
    compare_dest(s, d, seq ? s.depth : 1, [&](double v) -> double {
        if (!s.real()) return v;
        // Six significant digits: what "%g" writes, read back as the C library reads it.
        char b[64];
        std::snprintf(b, sizeof b, "%g", v);
        return s.type == QVIM_FLOAT ? static_cast<double>(std::strtof(b, nullptr)) : std::strtod(b, nullptr);
    });
}

// qvimage_filewrite: "wb", "r+b" over a longer file (cut to the bytes
// written) and "a+b" after old bytes; stopped, a created or emptied file is
// removed, an "a" file cut back to its old length, an "r+b" file stays.
void filewrite(const source &s, int variant, stopper &st, const std::string &path)
{
    static const char *modes[] = {"wb", "r+b", "a+b"};
    const char *mode = modes[variant % 3];
    static char name[64];
    std::snprintf(name, sizeof name, "qvimage_filewrite mode %s", mode);
    g_case = name;
    if (s.pixies != 1) return;
    std::vector<uint8_t> old;
    if (variant % 3 != 0) {
        old.assign(static_cast<size_t>(s.ww()) * s.wh() * s.esize + 5 + variant % 7, 0xA5);
        put_file(path, old);
    }
    if (st.stop_at == 0) st.stop_at = 1;  // asked per line only
    qvimage img;
    s.image(&img, 0);
    const int r = qvimage_filewrite(st.stopped || st.stop_at >= 0 ? &st.ab : nullptr, &img, path.c_str(), mode, 0);
    const std::vector<uint8_t> got = file_bytes(path);
    std::vector<uint8_t> rows;
    for (int y = 0; y < s.wh(); ++y) {
        const uint8_t *p = s.elem(s.win.nw.x, s.win.nw.y + y, 0, 0);
        rows.insert(rows.end(), p, p + static_cast<size_t>(s.ww()) * s.esize);
    }
    if (st.stopped) {
        expect(r == st.second, "a stopped write answers the second answer", r, st.second);
        if (variant % 3 == 0) no_file(path, "a stopped \"wb\" write left its file", r);
        else if (variant % 3 == 2) expect(got == old, "a stopped \"a+b\" write did not cut the file back", 
                                           static_cast<long long>(got.size()), static_cast<long long>(old.size()));
        else expect(exists(path), "a stopped \"r+b\" write removed the file", r, 0);
        return;
    }
    expect(r == 0, "the answer", r, 0);
    if (variant % 3 == 2) {
        // An "a" mode puts every write after the old bytes, which stay; where the
        // window's bytes land there the header does not say.
        expect(got.size() >= old.size() + rows.size() && std::equal(old.begin(), old.end(), got.begin()),
               "the old bytes of an \"a+b\" file", static_cast<long long>(got.size()), static_cast<long long>(old.size()));
        return;
    }
    expect(got == rows, "the file's bytes", static_cast<long long>(got.size()), static_cast<long long>(rows.size()));
}


// ---- PCX: the library checks headers only, so the run-length coded rows are
// decoded here ------------------------------------------------------------------
void pcx(const source &s, int, stopper &st, const std::string &path)
{
    g_case = "pcx";
    qvimage img;
    s.image(&img, 0);
    int r = qvimage_pcxwrite(&st.ab, &img, nullptr, path.c_str(), nullptr, 0, 0, 0);
    if (early_stop(st, r, path)) return;
    if (r < 0 || (st.stopped && st.second < 0)) {
        no_file(path, "a refused or stopped write left the file it created", r);
        return;
    }
    const int rows = st.stopped ? st.zero_answers - 1 : s.wh();
    const std::vector<uint8_t> f = file_bytes(path);
    expect(f.size() >= 128 && f[0] == 0x0A && f[2] == 1, "PCX header", static_cast<long long>(f.size()), 128);
    const int bpp = f[3], planes = f[65];
    const int xmax = f[8] | f[9] << 8, ymax = f[10] | f[11] << 8, xmin = f[4] | f[5] << 8, ymin = f[6] | f[7] << 8;
    const int bpl = f[66] | f[67] << 8;
    expect(xmax - xmin + 1 == s.ww() && ymax - ymin + 1 == rows, "PCX header's size", xmax - xmin + 1, s.ww());
    expect(planes == (s.pixies == 3 ? 3 : 1) && bpp == s.bits, "PCX planes and bits", planes * 100 + bpp,
           s.pixies * 100 + s.bits);
    // Rows: planes x bytes per line each, runs (0xC0 | n, value) or literal bytes.
    std::vector<uint8_t> dec;
    size_t at = 128;
    const size_t need = static_cast<size_t>(rows) * planes * bpl;
    while (dec.size() < need && at < f.size()) {
        const uint8_t c = f[at++];
        if ((c & 0xC0) == 0xC0) {
            expect(at < f.size(), "PCX run cut short", static_cast<long long>(at), 0);
            dec.insert(dec.end(), c & 0x3F, f[at++]);
        } else {
            dec.push_back(c);
        }
    }
    expect(dec.size() >= need, "PCX rows cut short", static_cast<long long>(dec.size()), static_cast<long long>(need));
    for (int y = 0; y < rows; ++y)
        for (int x = 0; x < s.ww(); ++x)
            for (int c = 0; c < planes; ++c) {
                const uint8_t *line = dec.data() + (static_cast<size_t>(y) * planes + c) * bpl;
                const int bit = x * bpp;
                const int v = (line[bit / 8] >> (8 - bpp - bit % 8)) & ((1 << bpp) - 1);
                const double want = clamp_bits(s, s.value(x, y, 0, c));
                if (v != want) {
                    std::fprintf(stderr, "writer_roundtrip: pcx: pixel (%d, %d) plane %d: %d, want %.0f\n", x, y, c, v, want);
                    std::abort();
                }
            }
    // The header check: one image of the size written; three planes of fewer
    // than 8 bits are one 3-bit component (1 bit) or refused (2 and 4 bits).
    qvimfileinfo fi;
    r = qvimage_pcxinfo(&fi, path.c_str(), nullptr, 0);
    if (planes == 3 && (bpp == 2 || bpp == 4)) {
        expect(r == QV_ENOTOFFERED, "three planes of 2 or 4 bits are refused", r, QV_ENOTOFFERED);
        return;
    }
    expect(r == 0, "the header check refuses the file written", r, 0);
    expect(fi.width == s.ww() && fi.height == rows && fi.images == 1, "the header check's size", fi.width, s.ww());
    const int pix = planes == 3 && bpp == 8 ? 3 : 1;
    expect(fi.data.pixies == pix, "the header check's components", fi.data.pixies, pix);
}

// ---- Bit-packed raw: values within their bits in use (the form keeps each
// value's top b bits of them) -------------------------------------------------------
void bin1(source &s, int variant, stopper &, const std::string &path)
{
    const int flags = variant & (QVDUMP_MSBFIRST | QVDUMP_BITSUSED);
    const bool seq = variant & 4;
    static char name[64];
    std::snprintf(name, sizeof name, "bit-packed flags %d%s", flags, seq ? " every plane" : "");
    g_case = name;
    if (s.type != QVIM_UINT8 && s.type != QVIM_UINT16) return;
    // Values within the bits in use: what lies above them has no place in this form.
    for (size_t i = 0; i < s.buf.size(); i += s.esize) {
        if (s.esize == 1) s.buf[i] = static_cast<uint8_t>(s.buf[i] & static_cast<int>(s.maxval()));
        else {
            uint16_t v;
            std::memcpy(&v, &s.buf[i], 2);
            v = static_cast<uint16_t>(v & static_cast<int>(s.maxval()));
            std::memcpy(&s.buf[i], &v, 2);
        }
    }
    dest d(s, seq);
    int r;
    if (!seq) {
        qvimage img;
        s.image(&img, 0);
        r = qvio8_bin1write(nullptr, &img, path.c_str(), flags);
        expect(r == 1, "the bit-packed writer's answer", r, 1);
        r = qvio8_bin1read(nullptr, &d.img, path.c_str(), flags, 0);
    } else {
        qvimage3 img;
        s.image3(&img);
        r = qvio8_bin1writeseq(nullptr, &img, path.c_str(), flags);
        expect(r == 1, "the bit-packed writer's answer", r, 1);
        r = qvio8_bin1readseq(nullptr, &d.img3, path.c_str(), flags, 0, 0);
    }
    expect(r == 1, "the bit-packed reader's answer", r, 1);
    const int b = flags & QVDUMP_BITSUSED ? s.bits : 1;
    const size_t line = (static_cast<size_t>(s.ww()) * s.pixies * b + 7) / 8;
    expect(file_bytes(path).size() == line * s.wh() * (seq ? s.depth : 1), "bit-packed file size",
           static_cast<long long>(file_bytes(path).size()), static_cast<long long>(line * s.wh()));
    const uint32_t keep = static_cast<uint32_t>(s.maxval()) & ~((1u << (s.bits - b)) - 1);
    compare_dest(s, d, seq ? s.depth : 1, [&](double v) { return static_cast<double>(static_cast<uint32_t>(v) & keep); });
}

// ---- Coordinate lists -------------------------------------------------------------
void coords(const source &s, int variant, stopper &, const std::string &path)
{
    const int separator = variant & 1 ? ',' : ' ';
    const int endchar = variant & 2 ? ';' : '\n';
    const int windowcoords = (variant >> 2) & 1;
    const uint32_t mask = 1u << ((variant >> 3) % s.bits);
    static char name[64];
    std::snprintf(name, sizeof name, "coordinates window %d mask %u", windowcoords, mask);
    g_case = name;
    if (s.real() || s.pixies != 1) return;
    qvimage img;
    s.image(&img, 0);
    int written = -1;
    int r = qvio8_asciiwritecoord(nullptr, &img, path.c_str(), nullptr, mask, separator, endchar, windowcoords, 0,
                                  &written);
    expect(r == 0, "the coordinate writer's answer", r, 0);
    // Read into an image of the source's size and window, its pixels 0x5A
    // outside the window, which the reader does not touch.
    std::vector<uint8_t> buf(s.buf.size() / s.depth, 0x5A);
    const qvxy dims{s.width, s.height};
    qvimage back;
    qvimage_memory(&back, buf.data(), &dims, 0, s.type, s.bits, 1, QVIM_HINT_GREY, 0);
    back.window = s.win;
    const uint32_t value = 1 + (variant >> 5);
    int got = -1;
    r = qvio8_asciireadcoord(nullptr, &back, path.c_str(), value, 0, endchar, windowcoords, 0, &got);
    expect(r == 1, "the coordinate reader's answer", r, 1);
    int set = 0;
    for (int y = 0; y < s.height; ++y)
        for (int x = 0; x < s.width; ++x) {
            const bool inside = x >= s.win.nw.x && x < s.win.se.x && y >= s.win.nw.y && y < s.win.se.y;
            const uint8_t *p = buf.data() + (static_cast<size_t>(y) * s.width + x) * s.esize;
            uint32_t v = 0, want;
            std::memcpy(&v, p, static_cast<size_t>(s.esize));
            if (!inside) {
                uint32_t fill = 0;
                std::memset(&fill, 0x5A, static_cast<size_t>(s.esize));
                want = fill;
            } else {
                const bool listed = (static_cast<uint32_t>(s.value(x - s.win.nw.x, y - s.win.nw.y, 0, 0)) & mask) != 0;
                set += listed;
                want = listed ? value : 0;
            }
            if (v != want) {
                std::fprintf(stderr, "writer_roundtrip: %s: pixel (%d, %d): %u, want %u\n", g_case, x, y, v, want);
                std::abort();
            }
        }
    expect(written == set && got == set, "entries written and pixels set", written * 10000LL + got, set);
}
}  // namespace

namespace {

// The clock stamps TIFF ("YYYY:MM:DD HH:MM:SS") and FITS ("YYYY-MM-DDTHH:MM:SS")
// writers put in, blanked: two writes a second apart differ there alone.
void unstamp(std::vector<uint8_t> &b)
{
    static const char tiff_form[] = "dddd:dd:dd dd:dd:dd", fits_form[] = "dddd-dd-ddTdd:dd:dd";
    const size_t n = sizeof tiff_form - 1;
    auto fits = [&](size_t at, const char *form) {
        for (size_t k = 0; k < n; ++k) {
            const uint8_t c = b[at + k];
            if (form[k] == 'd' ? (c < '0' || c > '9') : c != static_cast<uint8_t>(form[k])) return false;
        }
        return true;
    };
    for (size_t at = 0; at + n <= b.size(); ++at)
        if (fits(at, tiff_form) || fits(at, fits_form))
            std::fill(b.begin() + static_cast<long>(at), b.begin() + static_cast<long>(at + n), 0);
}

void run_writer(int writer, source &s, int variant, stopper &st, const std::string &path)
{
    switch (writer) {
    case 0: tiff(s, variant, st, path); break;
    case 1: pnm(s, variant, st, path); break;
    case 2: bmp(s, variant, st, path); break;
    case 3: fits(s, variant, st, path); break;
    case 4: avi(s, variant, st, path); break;
    case 5: jpeg(s, variant, st, path); break;
    case 6: raw(s, variant, st, path); break;
    case 7: hex(s, variant, st, path); break;
    case 8: text(s, variant, st, path); break;
    case 9: filewrite(s, variant, st, path); break;
    case 10: pcx(s, variant, st, path); break;
    case 11: bin1(s, variant, st, path); break;
    default: coords(s, variant, st, path); break;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 12) return 0;
    const std::string path = folder() + "/f";
    ::unlink(path.c_str());
    source s;
    const int writer = data[0] % 13;
    static const int types[] = {QVIM_UINT8, QVIM_UINT16, QVIM_UINT32, QVIM_FLOAT, QVIM_DOUBLE};
    s.type = types[data[1] % 5];
    s.esize = s.type == QVIM_UINT8 ? 1 : s.type == QVIM_UINT16 ? 2 : s.type == QVIM_DOUBLE ? 8 : 4;
    s.bits = s.real() ? s.esize * 8 : 1 + data[2] % (s.esize * 8);
    s.pixies = 1 + data[3] % 4;
    s.width = 1 + data[4] % 64;
    s.height = 1 + data[5] % 64;
    s.depth = 1 + data[6] % 3;
    s.win.nw.x = data[7] % s.width;
    s.win.nw.y = data[8] % s.height;
    s.win.se.x = s.win.nw.x + 1 + data[9] % (s.width - s.win.nw.x);
    s.win.se.y = s.win.nw.y + 1 + data[10] % (s.height - s.win.nw.y);
    const int variant = data[11];
    stopper st;
    size_t at = 12;
    if (size > at && (data[at] & 0x80)) {
        st.stop_at = data[at] & 0x1F;
        st.answer = (data[at] & 0x40) ? -1 : 1;
        st.second = (data[at] & 0x20) ? -2 : 2;
    }
    ++at;
    // Each writer's own element types and components.
    switch (writer) {
    case 2:  // BMP: 1, 4 or 8 bits of one component, or 8-bit colour
    case 4:  // AVI likewise
        s.type = QVIM_UINT8;
        s.esize = 1;
        s.pixies = s.pixies == 1 ? 1 : 3;
        s.bits = s.pixies == 1 ? (data[2] % 3 == 0 ? 1 : data[2] % 3 == 1 ? 4 : 8) : 8;
        break;
    case 10:  // PCX: 1, 2, 4 or 8 bits of one component or three
        s.type = QVIM_UINT8;
        s.esize = 1;
        s.pixies = s.pixies == 1 ? 1 : 3;
        s.bits = 1 << (data[2] % 4);
        break;
    case 5:  // JPEG: 8-bit grey or red-first colour
        s.type = QVIM_UINT8;
        s.esize = 1;
        s.pixies = s.pixies == 1 ? 1 : 3;
        s.bits = 8;
        break;
    case 1:  // PNM: unsigned 8- or 16-bit, one or three components
        if (s.type != QVIM_UINT8) s.type = QVIM_UINT16;
        s.esize = s.type == QVIM_UINT8 ? 1 : 2;
        s.bits = 1 + data[2] % (s.esize * 8);
        s.pixies = s.pixies == 1 ? 1 : 3;
        break;
    default: break;
    }
    s.zero = !s.real() && (data[2] & 0x80) && s.bits == s.esize * 8;
    s.hint = s.pixies == 3 ? (writer == 2 || writer == 4 ? QVIM_HINT_BGR : QVIM_HINT_RGB)
             : s.pixies == 1 ? QVIM_HINT_GREY : QVIM_HINT_UNKNOWN;
    s.buf.resize(s.plane_bytes() * s.depth);
    for (size_t i = 0; i < s.buf.size(); ++i) s.buf[i] = at < size ? data[at + i % (size - at)] : static_cast<uint8_t>(i * 37);
    if (s.zero) {
        // The same pixels at the element's width first: at 0 bits in use the
        // writer must leave the same file (or none), byte for byte.
        source full = s;
        full.zero = false;
        stopper fst = st;
        run_writer(writer, full, variant, fst, path);
        const bool had = exists(path);
        std::vector<uint8_t> want = file_bytes(path);
        unstamp(want);
        ::unlink(path.c_str());
        run_writer(writer, s, variant, st, path);
        const bool has = exists(path);
        std::vector<uint8_t> got = file_bytes(path);
        unstamp(got);
        g_case = "0 bits in use";
        expect(has == had, "a file at 0 bits in use where the element's width leaves one (1) or none (0)", has, had);
        expect(got == want, "the file's bytes at 0 bits in use against the element's width",
               static_cast<long long>(got.size()), static_cast<long long>(want.size()));
    } else {
        run_writer(writer, s, variant, st, path);
    }
    ::unlink(path.c_str());
    return 0;
}
