// Stopped and failing writes of the BMP, PNM and TIFF writers, for a file the
// call creates, one it overwrites and one it appends to: what is left on disk
// is a valid file (checked with libtiff's tools, netpbm and the BMP converter)
// holding what the rules keep, or the file as it was, or nothing. Then the
// seven writers that take the caller's fopen mode, failing or stopped with a
// file opened in a mode that keeps its bytes ("a", "r+") or truncates it, and
// writing a whole file over a longer one ("r+"). Every writer that cleans up
// after itself, given a symbolic link. Failures are write errors provoked with
// a file-size limit.
#include <signal.h>
#include <sys/resource.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "qv_avi.h"
#include "qv_bmp.h"
#include "qv_dumps.h"
#include "qv_fits.h"
#include "qv_io.h"
#include "qv_jpeg.h"
#include "qv_pcx.h"
#include "qv_pnm.h"
#include "qv_rawfile.h"
#include "qv_region.h"
#include "qv_status.h"
#include "qv_tga.h"
#include "qv_views.h"
#include "tests/formats/tiff_test_util.hpp"
#include "tool_support.hpp"

using namespace tiff_test;

namespace {

enum class target { created, overwritten, appended };
enum class event { stop_positive, stop_negative, failure };

const char *name_of(target t)
{
    return t == target::created ? "created" : t == target::overwritten ? "overwritten" : "appended";
}
const char *name_of(event e)
{
    return e == event::stop_positive ? "positive stop" : e == event::stop_negative ? "negative stop" : "failure";
}

// Lets writes grow files to at most `limit` bytes while it lives: a write
// beyond fails (EFBIG) instead of raising SIGXFSZ.
class size_limit {
public:
    explicit size_limit(uint64_t limit)
    {
        ::getrlimit(RLIMIT_FSIZE, &old_);
        rlimit r = old_;
        r.rlim_cur = limit;
        on_ = ::setrlimit(RLIMIT_FSIZE, &r) == 0;
        prev_ = ::signal(SIGXFSZ, SIG_IGN);
    }
    ~size_limit()
    {
        ::setrlimit(RLIMIT_FSIZE, &old_);
        ::signal(SIGXFSZ, prev_);
    }
    bool on() const { return on_; }

private:
    rlimit old_{};
    void (*prev_)(int) = nullptr;
    bool on_ = false;
};

// Answers `answer` when asked (row, rows) for the `nth` time (counting from
// 1, rows > 0; row -1: any row), and `again` (the same unless set) on the
// call right after (the second question). With `marks` it answers a plane
// mark (row, -planes) instead.
struct stopper {
    qvabort ab{f};
    int row, nth, answer, again;
    int seen = 0;
    bool fired = false;
    bool always = false;  // answer every question
    bool marks = false;
    std::vector<std::pair<int, int>> calls;
    stopper(int r, int n, int a) : row(r), nth(n), answer(a), again(a) {}
    static int f(qvabort *self, int a, int b)
    {
        auto *me = reinterpret_cast<stopper *>(self);
        me->calls.emplace_back(a, b);
        if (me->always) return me->answer;
        if (me->fired) {
            me->fired = false;
            return me->again;
        }
        if ((me->marks ? b < 0 : b > 0) && (a == me->row || me->row < 0) && ++me->seen == me->nth) {
            me->fired = true;
            return me->answer;
        }
        return 0;
    }
};

// Runs a tool that must succeed without a message.
void quiet(const std::string &cmd)
{
    std::string err;
    EXPECT_EQ(run(cmd, &err), 0) << cmd;
    EXPECT_EQ(err, "") << cmd;
}

void need(const char *tool) { tooltest::need_tool(tool); }

constexpr int W = 40, H = 30, K = 7;  // image size; a stop comes before row K
constexpr size_t ROW = size_t{W} * 3;  // bytes of a row of the 3 x 8-bit images

// Rows [0, n) of an image's pixels.
bytes rows_of(const mem_image &m, int n) { return bytes(m.data.begin(), m.data.begin() + static_cast<long>(ROW * n)); }

// ---- TIFF ---------------------------------------------------------------------------------

// The pages of a TIFF file as libtiff sees them: tiffinfo and tiffcp without a
// message, and the pages of tiffcp's copy hold the expected pixels.
void expect_tiff(const std::string &path, const std::vector<bytes> &pages)
{
    quiet("tiffinfo -D " + path);
    const std::string copy = tmp_path("stop_copy.tif");
    quiet("tiffcp -c none " + path + " " + copy);
    qvimfileinfo info;
    std::memset(&info, 0, sizeof info);
    ASSERT_EQ(qvimage_tiffinfo(&info, copy.c_str(), nullptr, 0, 0), 0);
    qvimage_tiffinfodone(&info);
    ASSERT_EQ(info.images, static_cast<int>(pages.size()));
    for (size_t p = 0; p < pages.size(); ++p) {
        int st = 0;
        EXPECT_EQ(read_tiff(copy, static_cast<int>(p), &st), pages[p]) << "page " << p;
    }
    std::remove(copy.c_str());
}

struct tiff_case {
    const char *name;
    int compression;
};

TEST(WriterStop, TiffOnePage)
{
    need("tiffinfo");
    need("tiffcp");
    mem_image base(20, 10, QVIM_UINT8, 8, 3, 67), img(W, H, QVIM_UINT8, 8, 3, 67);
    fill_random(base, 8, 1);
    fill_random(img, 8, 2);
    const std::string path = tmp_path("stop_one.tif");
    for (int compression : {1, 5, 32773}) {
        for (target t : {target::created, target::overwritten, target::appended}) {
            for (event e : {event::stop_positive, event::stop_negative, event::failure}) {
                SCOPED_TRACE(std::string(name_of(t)) + ", " + name_of(e) + ", compression " + std::to_string(compression));
                std::remove(path.c_str());
                if (t != target::created) {
                    ASSERT_EQ(write_tiff(&base.img, path), 0);
                }
                const bytes before = read_file(path);
                qvimfileinfo p;
                std::memset(&p, 0, sizeof p);
                p.fmt.tiff.compression = compression;
                p.fmt.tiff.stripsize = 4 * ROW;  // several strips, the last one cut short
                const int page = t == target::appended ? 1 : 0;
                stopper stop(K, 1, e == event::stop_negative ? -3 : 2);
                int r;
                if (e == event::failure) {
                    size_limit lim((t == target::appended ? before.size() : 0) + 2000);
                    ASSERT_TRUE(lim.on());
                    r = qvimage_tiffwrite(nullptr, &img.img, nullptr, path.c_str(), nullptr, 10, page, &p, 0, 0, 0);
                } else {
                    r = qvimage_tiffwrite(&stop.ab, &img.img, nullptr, path.c_str(), nullptr, 10, page, &p, 0, 0, 0);
                    EXPECT_EQ(stop.calls.front(), std::make_pair(0, 0));
                    EXPECT_EQ(stop.calls.back(), std::make_pair(K, H));  // asked twice
                }
                if (e == event::failure) {
                    EXPECT_EQ(r, -7);
                    if (t == target::appended) EXPECT_EQ(read_file(path), before);
                    else EXPECT_FALSE(exists(path));
                    continue;
                }
                EXPECT_EQ(r, 0);
                if (t == target::appended && e == event::stop_negative) {
                    EXPECT_EQ(read_file(path), before);
                    continue;
                }
                std::vector<bytes> pages;
                if (t == target::appended) pages.push_back(base.data);
                pages.push_back(rows_of(img, K));
                expect_tiff(path, pages);
            }
        }
    }
    // A stop before the first row leaves the page out and answers the second answer.
    ASSERT_EQ(write_tiff(&base.img, path), 0);
    const bytes before = read_file(path);
    stopper first(0, 1, 1);
    EXPECT_EQ(qvimage_tiffwrite(&first.ab, &img.img, nullptr, path.c_str(), nullptr, 0, 1, nullptr, 0, 0, 0), 1);
    EXPECT_EQ(read_file(path), before);
    // An answer to the first question is returned and nothing is written.
    stopper at_start(0, 0, -5);
    at_start.always = true;
    EXPECT_EQ(qvimage_tiffwrite(&at_start.ab, &img.img, nullptr, path.c_str(), nullptr, 0, 1, nullptr, 0, 0, 0), -5);
    EXPECT_EQ(at_start.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}}));
    EXPECT_EQ(read_file(path), before);
    std::remove(path.c_str());
}

// A three-dimensional image of three planes.
struct volume {
    bytes data;
    qvimage3 img{};
    volume()
    {
        data.resize(ROW * H * 3);
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 11);
        const qvxyz dims{W, H, 3};
        EXPECT_EQ(qvimage3_memory(&img, data.data(), &dims, 0, QVIM_UINT8, 8, 3, 67, 0), 0);
    }
    bytes plane(int z, int rows = H) const
    {
        const auto at = data.begin() + static_cast<long>(ROW * H * z);
        return bytes(at, at + static_cast<long>(ROW * rows));
    }
};

TEST(WriterStop, TiffPlanesAndSequences)
{
    need("tiffinfo");
    need("tiffcp");
    mem_image base(20, 10, QVIM_UINT8, 8, 1, 1);
    fill_random(base, 8, 3);
    volume vol;
    mem_image a(W, H, QVIM_UINT8, 8, 3, 67), b(W, H, QVIM_UINT8, 8, 3, 67), c(W, H, QVIM_UINT8, 8, 3, 67);
    fill_random(a, 8, 4);
    fill_random(b, 8, 5);
    fill_random(c, 8, 6);
    const std::string path = tmp_path("stop_planes.tif"), other = tmp_path("stop_other.tif");
    for (target t : {target::created, target::overwritten, target::appended}) {
        for (event e : {event::stop_positive, event::stop_negative, event::failure}) {
            SCOPED_TRACE(std::string(name_of(t)) + ", " + name_of(e));
            const int page = t == target::appended ? 1 : 0;
            const int answer = e == event::stop_negative ? -3 : 2;
            auto kept = [&](const bytes &before) { return t == target::appended ? before.size() : 0; };
            auto prepare = [&] {
                std::remove(path.c_str());
                if (t != target::created) {
                    EXPECT_EQ(write_tiff(&base.img, path), 0);
                }
                return read_file(path);
            };
            // The planes: a stop in the second plane keeps the first page.
            bytes before = prepare();
            stopper stop(K, 2, answer);
            if (e == event::failure) {
                size_limit lim(kept(before) + ROW * H + ROW * H / 2);
                EXPECT_EQ(qvimage3_tiffwrite(nullptr, &vol.img, nullptr, path.c_str(), nullptr, 10, page, nullptr, 0,
                                             0, 0),
                          -7);
            } else {
                EXPECT_EQ(qvimage3_tiffwrite(&stop.ab, &vol.img, nullptr, path.c_str(), nullptr, 10, page, nullptr, 0,
                                             0, 0),
                          0);
            }
            if (e == event::failure || (t == target::appended && e == event::stop_negative)) {
                if (t == target::appended) EXPECT_EQ(read_file(path), before);
                else EXPECT_FALSE(exists(path));
            } else {
                std::vector<bytes> pages;
                if (t == target::appended) pages.push_back(base.data);
                pages.push_back(vol.plane(0));
                expect_tiff(path, pages);
            }

            // A sequence: a stopped add drops its page and the sequence goes on;
            // a failing add ends it.
            before = prepare();
            void *h = nullptr;
            ASSERT_EQ(qvimage_tiffwriteinit(nullptr, &h, path.c_str(), nullptr, 10, nullptr, page), 0);
            EXPECT_EQ(qvimage_tiffwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &a.img, nullptr, nullptr, 0, 0, 0), 0);
            if (e == event::failure) {
                write_file(other, bytes{1, 2, 3});
                size_limit lim(kept(before) + ROW * H + ROW * H / 2);
                // The path given is not the one removed: the sequence removes its own file.
                EXPECT_EQ(qvimage_tiffwriteadd(nullptr, &h, other.c_str(), nullptr, 0, &b.img, nullptr, nullptr, 0, 0, 0),
                          -7);
                EXPECT_EQ(h, nullptr);
                if (t == target::appended) EXPECT_EQ(read_file(path), before);
                else EXPECT_FALSE(exists(path));
                EXPECT_TRUE(exists(other));
                std::remove(other.c_str());
                continue;
            }
            stopper seqstop(K, 1, answer);
            EXPECT_EQ(qvimage_tiffwriteadd(&seqstop.ab, &h, path.c_str(), nullptr, 0, &b.img, nullptr, nullptr, 0, 0, 0), 0);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(qvimage_tiffwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &c.img, nullptr, nullptr, 0, 0, 0), 0);
            EXPECT_EQ(qvimage_tiffwritedone(nullptr, &h, path.c_str(), nullptr, 0), 0);
            std::vector<bytes> pages;
            if (t == target::appended) pages.push_back(base.data);
            pages.push_back(a.data);
            pages.push_back(c.data);
            expect_tiff(path, pages);
        }
    }
    // A stop in the first plane of a file the call creates keeps its rows.
    stopper first(K, 1, 1);
    EXPECT_EQ(qvimage3_tiffwrite(&first.ab, &vol.img, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0), 0);
    expect_tiff(path, {vol.plane(0, K)});
    std::remove(path.c_str());
}

// ---- PBM/PGM/PPM ----------------------------------------------------------------------------

// What our writer puts in front of W x rows 8-bit colour frames; the height is
// right-aligned in the place of `height_field` digits.
bytes ppm_header(int rows, int height_field = H)
{
    const int digits = static_cast<int>(std::to_string(height_field).size());
    std::string h = std::to_string(rows);
    h.insert(0, static_cast<size_t>(digits) - h.size(), ' ');
    const std::string s = "P6\n" + std::to_string(W) + "\n" + h + "\n255\n";
    return bytes(s.begin(), s.end());
}

bytes cat(std::initializer_list<bytes> parts)
{
    bytes out;
    for (const bytes &p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// netpbm reads the first image of the file without a message; a file of one
// frame is exactly one image.
void expect_netpbm(const std::string &path, bool one_frame)
{
    quiet(std::string("pamfile ") + (one_frame ? "-allimages " : "") + path);
}

TEST(WriterStop, PnmFramesPlanesAndSequences)
{
    need("pamfile");
    mem_image base(W, H, QVIM_UINT8, 8, 3, 67), img(W, H, QVIM_UINT8, 8, 3, 67), c(W, H, QVIM_UINT8, 8, 3, 67);
    fill_random(base, 8, 7);
    fill_random(img, 8, 8);
    fill_random(c, 8, 9);
    volume vol;
    const std::string path = tmp_path("stop.ppm");
    for (target t : {target::created, target::overwritten, target::appended}) {
        for (event e : {event::stop_positive, event::stop_negative, event::failure}) {
            SCOPED_TRACE(std::string(name_of(t)) + ", " + name_of(e));
            const int frame = t == target::appended ? 1 : 0;
            const int answer = e == event::stop_negative ? -3 : 2;
            auto prepare = [&] {
                std::remove(path.c_str());
                if (t != target::created) {
                    EXPECT_EQ(qvimage_pgmwrite(nullptr, &base.img, path.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
                }
                return read_file(path);
            };
            auto kept = [&](const bytes &before) { return t == target::appended ? before.size() : 0; };
            auto failed = [&](const bytes &before) {
                if (t == target::appended) EXPECT_EQ(read_file(path), before);
                else EXPECT_FALSE(exists(path));
            };
            const bytes head = ppm_header(H);

            // One frame: a file the call created keeps the rows written, a frame
            // added to a file is dropped.
            bytes before = prepare();
            stopper stop(K, 1, answer);
            if (e == event::failure) {
                size_limit lim(kept(before) + ROW * H / 2);
                EXPECT_EQ(qvimage_pgmwrite(nullptr, &img.img, path.c_str(), nullptr, 10, frame, nullptr, 0, 0), -7);
                failed(before);
            } else {
                EXPECT_EQ(qvimage_pgmwrite(&stop.ab, &img.img, path.c_str(), nullptr, 10, frame, nullptr, 0, 0), 0);
                EXPECT_EQ(stop.calls.front(), std::make_pair(0, 0));
                if (t == target::appended) {
                    EXPECT_EQ(read_file(path), before);
                } else {
                    EXPECT_EQ(read_file(path), cat({ppm_header(K), rows_of(img, K)}));
                    expect_netpbm(path, true);
                }
            }

            // Planes: a stop in the second plane keeps the first frame (adding
            // to a file, a negative answer keeps nothing).
            before = prepare();
            stopper planes(K, 2, answer);
            if (e == event::failure) {
                size_limit lim(kept(before) + ROW * H + ROW * H / 2);
                EXPECT_EQ(qvimage_pgmwriteseq(nullptr, &vol.img, path.c_str(), nullptr, 10, frame, nullptr, 0, 0), -7);
                failed(before);
            } else {
                EXPECT_EQ(qvimage_pgmwriteseq(&planes.ab, &vol.img, path.c_str(), nullptr, 10, frame, nullptr, 0, 0), 0);
                if (t != target::appended) EXPECT_EQ(read_file(path), cat({head, vol.plane(0)}));
                else if (e == event::stop_negative) EXPECT_EQ(read_file(path), before);
                else EXPECT_EQ(read_file(path), cat({before, vol.plane(0)}));
                expect_netpbm(path, t != target::appended);
            }

            // A sequence: a stopped add drops its frame, a failing add ends it.
            before = prepare();
            void *h = nullptr;
            ASSERT_EQ(qvimage_pgmwriteinit(nullptr, &h, path.c_str(), nullptr, 10, &img.img, frame, nullptr, 0, 0), 0);
            EXPECT_EQ(qvimage_pgmwriteadd(nullptr, &h, nullptr, nullptr, 0, &img.img, 0, 0, 0), 0);
            if (e == event::failure) {
                size_limit lim(kept(before) + ROW * H + ROW * H / 2);
                EXPECT_EQ(qvimage_pgmwriteadd(nullptr, &h, nullptr, nullptr, 0, &c.img, 0, 0, 0), -7);
                EXPECT_EQ(h, nullptr);
                failed(before);
                continue;
            }
            stopper seqstop(K, 1, answer);
            EXPECT_EQ(qvimage_pgmwriteadd(&seqstop.ab, &h, nullptr, nullptr, 0, &base.img, 0, 0, 0), 0);
            ASSERT_NE(h, nullptr);
            EXPECT_EQ(qvimage_pgmwriteadd(nullptr, &h, nullptr, nullptr, 0, &c.img, 0, 0, 0), 0);
            EXPECT_EQ(qvimage_pgmwritedone(nullptr, &h, nullptr, nullptr, 0), 0);
            EXPECT_EQ(read_file(path), cat({t == target::appended ? before : head, img.data, c.data}));
            expect_netpbm(path, false);
        }
    }
    // A stop in the first plane of a file the call creates keeps its rows.
    stopper first(K, 1, -1);
    EXPECT_EQ(qvimage_pgmwriteseq(&first.ab, &vol.img, path.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    EXPECT_EQ(read_file(path), cat({ppm_header(K), vol.plane(0, K)}));
    expect_netpbm(path, true);
    // A P4 file cut to its rows: the height is the last header number.
    std::vector<uint8_t> bits(size_t{W} * 12, 1);
    for (size_t i = 0; i < bits.size(); i += 3) bits[i] = 0;
    mem_image bw(W, 12, QVIM_UINT8, 1, 1, 1);
    bw.data = bits;
    stopper cut(5, 1, 1);
    EXPECT_EQ(qvimage_pgmwrite(&cut.ab, &bw.img, path.c_str(), nullptr, 0, 0, nullptr, 0, 0), 0);
    expect_netpbm(path, true);
    std::string out;
    EXPECT_EQ(run("pamfile " + path, nullptr, &out), 0);
    EXPECT_NE(out.find(std::to_string(W) + " by 5"), std::string::npos) << out;
    std::remove(path.c_str());
}

// ---- Stops that leave no image -------------------------------------------------------------

// A front end writing the W x H colour image (or the volume) to path with the
// abort record; the sequences run init and done without it.
struct front_end_writer {
    const char *name;
    bool appends;   // adds to a file holding one image of the same format
    bool sequence;  // init / add / done: a stop ends a sequence whose file holds no image
    std::function<int(qvabort *ab, const char *path)> write;
    const char *ext = "out";  // the file's extension (ImageMagick knows a TGA by it)
    bool later = true;        // a stop after row 3 keeps 3 rows, result 0 (below)
    bool once = false;        // asks once per band and answers the first answer
};

// The pixels ImageMagick reads from a file, as 8-bit RGB; *w and *h their size.
bytes magick_pixels(const std::string &path, int *w, int *h)
{
    bool ok = false;
    const tooltest::pnm p = tooltest::parse_pnm(tooltest::run(std::string(magick) + " '" + path + "' -depth 8 ppm:- 2>&1", &ok));
    EXPECT_TRUE(ok) << path;
    *w = p.w;
    *h = p.h;
    return p.px;
}

// Stopped at its first row, a write leaves no file that holds no image: the
// file the call (or the sequence) created is removed, a file added to is
// byte for byte as it was, and the callback's second answer (JPEG: its only
// one) is the result, positive or negative, through the front ends; so for
// every writer, the AVI one a single frame. Stopped after row 3, a PBM/PGM/PPM
// or TIFF file the call created holds those 3 rows, which ImageMagick reads,
// and the result is 0.
TEST(WriterStop, FirstRowLeavesNoImage)
{
    need(magick);
    mem_image img(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(img, 8, 15);
    volume vol;
    qvimage *im = &img.img;
    qvimage3 *v = &vol.img;
    qvimage3 frame;
    ASSERT_EQ(qvimage_def3from2(&frame, im, 0), 0);
    qvimfileinfo avi{};
    avi.fmt.avi.rate = 25;
    avi.fmt.avi.scale = 1;
    // A sequence: init, one add with the abort record, done unless the add ended it.
    auto pgm_sequence = [im](qvabort *ab, const char *p, int frame, int before) {
        void *h = nullptr;
        EXPECT_EQ(qvio8_pgmwriteseqinit(nullptr, &h, p, im, 8, frame, nullptr, nullptr), 0);
        for (int k = 0; k < before; ++k) EXPECT_EQ(qvio8_pgmwriteseqadd(nullptr, &h, p, im, 8, nullptr), 0);
        const int r = qvio8_pgmwriteseqadd(ab, &h, p, im, 8, nullptr);
        if (h) {
            EXPECT_EQ(qvio8_pgmwriteseqdone(nullptr, &h, p), 0);
        }
        return r;
    };
    auto tif_sequence = [im](qvabort *ab, const char *p, int before) {
        void *h = nullptr;
        EXPECT_EQ(qvio8_tifwriteseqinit(nullptr, &h, p, nullptr, nullptr, 0, 0, 0, nullptr), 0);
        for (int k = 0; k < before; ++k) EXPECT_EQ(qvio8_tifwriteseqadd(nullptr, &h, p, im, nullptr, 8, 0, nullptr), 0);
        const int r = qvio8_tifwriteseqadd(ab, &h, p, im, nullptr, 8, 0, nullptr);
        if (h) {
            EXPECT_EQ(qvio8_tifwriteseqdone(nullptr, &h, p), 0);
        }
        return r;
    };
    const std::vector<front_end_writer> writers = {
        {"PGM frame 0", false, false, [&](qvabort *ab, const char *p) { return qvio8_pgmwrite(ab, im, p, 8, 0, nullptr); }},
        {"PGM frame 1", true, false, [&](qvabort *ab, const char *p) { return qvio8_pgmwrite(ab, im, p, 8, 1, nullptr); }},
        {"PGM planes from frame 0", false, false, [&](qvabort *ab, const char *p) { return qvio8_pgmwriteseq(ab, v, p, 8, 0, nullptr); }},
        {"PGM planes from frame 1", true, false, [&](qvabort *ab, const char *p) { return qvio8_pgmwriteseq(ab, v, p, 8, 1, nullptr); }},
        {"PGM sequence", false, true, [&](qvabort *ab, const char *p) { return pgm_sequence(ab, p, 0, 0); }},
        {"PGM sequence from frame 1", true, false, [&](qvabort *ab, const char *p) { return pgm_sequence(ab, p, 1, 0); }},
        {"TIFF page 0", false, false, [&](qvabort *ab, const char *p) { return qvio8_tifwrite(ab, im, nullptr, p, 8, 0, 0, nullptr); }},
        {"TIFF page 1", true, false, [&](qvabort *ab, const char *p) { return qvio8_tifwrite(ab, im, nullptr, p, 8, 0, 1, nullptr); }},
        {"TIFF planes from page 0", false, false, [&](qvabort *ab, const char *p) { return qvio8_tifwriteseq(ab, v, nullptr, p, 8, 0, 0, nullptr); }},
        {"TIFF planes from page 1", true, false, [&](qvabort *ab, const char *p) { return qvio8_tifwriteseq(ab, v, nullptr, p, 8, 0, 1, nullptr); }},
        {"TIFF sequence", false, true, [&](qvabort *ab, const char *p) { return tif_sequence(ab, p, 0); }},
        {"BMP", false, false,
         [&](qvabort *ab, const char *p) { return qvio8_bmpwrite(ab, im, nullptr, p, 8, nullptr); }, "bmp", false},
        {"PCX", false, false,
         [&](qvabort *ab, const char *p) { return qvio8_pcxwrite(ab, im, nullptr, p, 8, nullptr); }, "pcx", false},
        {"TGA", false, false, [&](qvabort *ab, const char *p) { return qvio8_tgawrite(ab, im, nullptr, p, 0, 0); },
         "tga", false},
        {"JPEG", false, false,
         [&](qvabort *ab, const char *p) { return qvio8_jpegwrite(ab, im, nullptr, p, 8, nullptr); }, "jpg", false,
         true},
        {"FITS", false, false,
         [&](qvabort *ab, const char *p) {
             return qvio8_fitswrite(ab, im, nullptr, p, 8, nullptr, nullptr, nullptr, nullptr);
         },
         "fits", false},
        {"AVI", false, false,
         [&](qvabort *ab, const char *p) { return qvio8_aviwriteseq(ab, &frame, nullptr, p, 8, &avi); }, "avi", false},
    };
    for (const front_end_writer &wr : writers) {
        const std::string path = tmp_path(std::string("first_row.") + wr.ext);
        const bool tiff = std::string(wr.name).rfind("TIFF", 0) == 0;
        const bool planes = std::string(wr.name).find("planes") != std::string::npos;
        for (const int stop_row : {0, 3})
        for (const bool mark : {false, true})
        for (const auto &[answer, again] : {std::pair{1, 5}, std::pair{-3, -4}}) {
            // The plane mark before the first page of the TIFF planes writer.
            if (mark && (!tiff || !planes || stop_row != 0)) continue;
            if (stop_row != 0 && (wr.appends || !wr.later)) continue;  // the other tests
            SCOPED_TRACE(std::string(wr.name) + (mark ? ", plane mark" : ", row " + std::to_string(stop_row)) +
                         ", answers " + std::to_string(answer) + " " + std::to_string(again));
            std::remove(path.c_str());
            if (wr.appends) {
                ASSERT_EQ(tiff ? qvio8_tifwrite(nullptr, im, nullptr, path.c_str(), 8, 0, 0, nullptr)
                               : qvio8_pgmwrite(nullptr, im, path.c_str(), 8, 0, nullptr),
                          0);
            }
            const bytes before = read_file(path);
            // The first row asked about, whatever its number (BMP and AVI
            // count from 1).
            stopper stop(mark ? 1 : stop_row == 0 ? -1 : stop_row, 1, answer);
            stop.again = again;
            stop.marks = mark;
            const int r = wr.write(&stop.ab, path.c_str());
            EXPECT_EQ(stop.calls.front(), std::make_pair(0, 0));
            ASSERT_GE(stop.calls.size(), 3u);
            // A row is asked about twice with the same arguments, a plane mark once.
            if (!mark && !wr.once) {
                EXPECT_EQ(stop.calls[stop.calls.size() - 2], stop.calls.back());
            }
            if (stop_row == 0 || wr.sequence) {
                EXPECT_EQ(r, mark || wr.once ? answer : again);
                if (wr.appends) EXPECT_EQ(read_file(path), before);
                else EXPECT_FALSE(exists(path));
                continue;
            }
            EXPECT_EQ(r, 0);
            int w = 0, h = 0;
            const bytes px = magick_pixels(path, &w, &h);
            EXPECT_EQ(w, W);
            EXPECT_EQ(h, stop_row);
            EXPECT_EQ(px, planes ? vol.plane(0, stop_row) : rows_of(img, stop_row));
        }
    }
    const std::string path = tmp_path("first_row.out");
    // A sequence whose file holds images: an add stopped at its first row
    // writes nothing and answers the second answer; the sequence goes on.
    for (const bool tiff : {false, true}) {
        SCOPED_TRACE(tiff ? "TIFF sequence" : "PGM sequence");
        std::remove(path.c_str());
        stopper stop(0, 1, 2);
        stop.again = 6;
        EXPECT_EQ(tiff ? tif_sequence(&stop.ab, path.c_str(), 1) : pgm_sequence(&stop.ab, path.c_str(), 0, 1), 6);
        int w = 0, h = 0;
        EXPECT_EQ(magick_pixels(path, &w, &h), img.data);
    }
    // A sequence that no image was added to leaves no file.
    void *h = nullptr;
    ASSERT_EQ(qvio8_pgmwriteseqinit(nullptr, &h, path.c_str(), im, 8, 0, nullptr, nullptr), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(qvio8_pgmwriteseqdone(nullptr, &h, path.c_str()), 0);
    EXPECT_FALSE(exists(path));
    ASSERT_EQ(qvio8_tifwriteseqinit(nullptr, &h, path.c_str(), nullptr, nullptr, 0, 0, 0, nullptr), 0);
    EXPECT_TRUE(exists(path));
    EXPECT_EQ(qvio8_tifwriteseqdone(nullptr, &h, path.c_str()), 0);
    EXPECT_FALSE(exists(path));
}

// ---- BMP ------------------------------------------------------------------------------------

// The pixels bmptopnm finds in a 24-bit BMP, red first; the height in *rows.
bytes bmptopnm_pixels(const std::string &path, int *rows)
{
    std::string out, err;
    EXPECT_EQ(run("bmptopnm -quiet " + path, &err, &out), 0);
    EXPECT_EQ(err, "");
    int w = 0, h = 0, m = 0, n = 0;
    if (std::sscanf(out.c_str(), "P6 %d %d %d%n", &w, &h, &m, &n) != 3) return {};
    *rows = h;
    return bytes(out.begin() + n + 1, out.end());
}

TEST(WriterStop, Bmp)
{
    need("bmptopnm");
    mem_image img(W, H, QVIM_UINT8, 8, 3, 3);  // blue first, as stored
    fill_random(img, 8, 10);
    const std::string path = tmp_path("stop.bmp");
    const size_t stored = (ROW + 3) / 4 * 4;
    // A 2-byte file window has dropped the header's window by the time the
    // height is patched.
    for (int bufsize : {10, 1})
    for (target t : {target::created, target::overwritten}) {
        for (event e : {event::stop_positive, event::stop_negative, event::failure}) {
            SCOPED_TRACE(std::string(name_of(t)) + ", " + name_of(e) + ", window 2^" + std::to_string(bufsize));
            std::remove(path.c_str());
            if (t == target::overwritten) write_file(path, bytes(5000, 0x5A));
            const int answer = e == event::stop_negative ? -3 : 2;
            // The rows go bottom up: a stop asked with (K + 1, H) has written K rows.
            stopper stop(K + 1, 1, answer);
            int r;
            if (e == event::failure) {
                size_limit lim(54 + stored * K);
                r = qvimage_bmpwrite(nullptr, &img.img, nullptr, path.c_str(), nullptr, bufsize, nullptr, 0, 0, 0);
            } else {
                r = qvimage_bmpwrite(&stop.ab, &img.img, nullptr, path.c_str(), nullptr, bufsize, nullptr, 0, 0, 0);
                EXPECT_EQ(stop.calls.front(), std::make_pair(0, 0));
            }
            if (e != event::stop_positive) {
                EXPECT_EQ(r, e == event::failure ? -7 : answer);
                EXPECT_FALSE(exists(path));
                continue;
            }
            EXPECT_EQ(r, answer);
            EXPECT_EQ(read_file(path).size(), 54 + stored * K);
            int rows = 0;
            const bytes px = bmptopnm_pixels(path, &rows);
            EXPECT_EQ(rows, K);
            // The bottom K rows of the image, red first.
            bytes want(img.data.end() - static_cast<long>(ROW * K), img.data.end());
            for (size_t i = 0; i < want.size(); i += 3) std::swap(want[i], want[i + 2]);
            EXPECT_EQ(px, want);
            qvimage back;
            void *h = nullptr;
            ASSERT_EQ(qvimage_bmpread(&back, nullptr, &h, path.c_str(), nullptr, 0, 0, 0, 0), 0);
            EXPECT_EQ(back.extent.se.y, K);
            qvimage_bmpreaddone(&back, nullptr, &h);
        }
    }
    std::remove(path.c_str());
}

// ---- The caller's fopen mode ------------------------------------------------------------------

// One of the writers that take the caller's mode, writing the W x H colour
// image to path.
struct mode_writer {
    const char *name;
    bool keeps_rows;  // a negative stop keeps the rows of a file the call created (result 0)
    int (*write)(qvabort *ab, qvimage *img, const char *path, const char *mode, int bufsize);
};

const mode_writer mode_writers[] = {
    {"BMP", false,
     [](qvabort *ab, qvimage *img, const char *p, const char *m, int bs) {
         return qvimage_bmpwrite(ab, img, nullptr, p, m, bs, nullptr, 0, 0, 0);
     }},
    {"PCX", false,
     [](qvabort *ab, qvimage *img, const char *p, const char *m, int bs) {
         return qvimage_pcxwrite(ab, img, nullptr, p, m, bs, 0, 0);
     }},
    {"TGA", false,
     [](qvabort *ab, qvimage *img, const char *p, const char *m, int bs) {
         return qvimage_tgawrite(ab, img, nullptr, p, m, bs, 0, 0);
     }},
    {"JPEG", false,
     [](qvabort *ab, qvimage *img, const char *p, const char *m, int bs) {
         return qvimage_jpegwrite(ab, img, p, m, bs, nullptr);
     }},
    {"FITS", false,
     [](qvabort *ab, qvimage *img, const char *p, const char *m, int bs) {
         return qvimage_fitswrite(ab, img, nullptr, p, m, bs, nullptr);
     }},
    {"PGM frame 0", true,
     [](qvabort *ab, qvimage *img, const char *p, const char *m, int bs) {
         return qvimage_pgmwrite(ab, img, p, m, bs, 0, nullptr, 0, 0);
     }},
    {"TIFF page 0", true,
     [](qvabort *ab, qvimage *img, const char *p, const char *m, int bs) {
         return qvimage_tiffwrite(ab, img, nullptr, p, m, bs, 0, nullptr, 0, 0, 0);
     }},
};

// Every writer, for a file the call makes and one that was there, failing
// (the file-size limit) or stopped by a negative answer (asked on row 16,
// which every writer asks about): a file that was there is never removed,
// and with an "a" mode it is cut back to exactly what it was; a "w" mode
// still removes it, "r+" leaves it. A positive stop keeps all the bytes of a
// file appended to.
TEST(WriterStop, CallersModeKeepsTheFile)
{
    mem_image img(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(img, 8, 11);
    const bytes old = [] {
        bytes b(5000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
        return b;
    }();
    const std::string path = tmp_path("mode.out");
    for (const mode_writer &wr : mode_writers) {
        // The size of the whole file, for a limit that cuts the write in half.
        std::remove(path.c_str());
        ASSERT_EQ(wr.write(nullptr, &img.img, path.c_str(), nullptr, 0), 0) << wr.name;
        const size_t full = read_file(path).size();
        for (const char *mode : {"ab", "a+b", "r+b", "w+b"})
        for (target t : {target::created, target::overwritten})
        for (event e : {event::failure, event::stop_negative, event::stop_positive})
        for (int bufsize : {0, 10}) {
            const bool appends = mode[0] == 'a', existed = t == target::overwritten;
            if (!existed && mode[0] == 'r') continue;  // "r+" opens only a file that is there
            if (!existed && bufsize != 0) continue;
            if (e == event::stop_positive && !(existed && appends)) continue;  // the other tests
            SCOPED_TRACE(std::string(wr.name) + ", mode " + mode + ", " + (existed ? "existing" : "new") + " file, " +
                         name_of(e) + ", window 2^" + std::to_string(bufsize ? bufsize : 16));
            std::remove(path.c_str());
            if (existed) write_file(path, old);
            stopper stop(16, 1, e == event::stop_negative ? -3 : 2);
            int r;
            if (e == event::failure) {
                // Writes reach past half the new file's length (after the old
                // bytes where the mode appends).
                size_limit lim((existed && appends ? old.size() : 0) + full / 2);
                ASSERT_TRUE(lim.on());
                r = wr.write(nullptr, &img.img, path.c_str(), mode, bufsize);
            } else {
                r = wr.write(&stop.ab, &img.img, path.c_str(), mode, bufsize);
                // (A write-only stream of a file that is there may fail first.)
                if (!(existed && std::string(mode) == "ab")) {
                    EXPECT_NE(std::find(stop.calls.begin(), stop.calls.end(), std::make_pair(16, H)),
                              stop.calls.end());
                }
            }
            if (e == event::failure) {
                EXPECT_EQ(r, QV_EIO);
            } else if (!wr.keeps_rows && e == event::stop_negative) {
                EXPECT_LT(r, 0);
            }
            if (e == event::stop_positive) {
                // What the stopped write keeps follows the old bytes, all there.
                const bytes now = read_file(path);
                ASSERT_GE(now.size(), old.size());
                EXPECT_EQ(bytes(now.begin(), now.begin() + static_cast<long>(old.size())), old);
            } else if (existed && appends) {
                // Nothing of the write is left, and nothing of the file is lost.
                EXPECT_EQ(read_file(path), old);
            } else if (existed && mode[0] == 'r') {
                EXPECT_TRUE(exists(path));
            } else if (e == event::stop_negative && wr.keeps_rows) {
                // A file laid out from its start keeps the rows written.
                EXPECT_EQ(r, 0);
                EXPECT_TRUE(exists(path));
                EXPECT_LT(read_file(path).size(), full);
            } else {
                EXPECT_FALSE(exists(path));
            }
        }
    }
    std::remove(path.c_str());
}

// Every writer over a 200 KB file opened "r+b" ends its file where the file
// it writes ends: byte for byte what it writes into a new file (the FITS DATE
// card aside), which our reader and the format's tool accept.
TEST(WriterStop, WholeFileOverLongerFile)
{
    need("/usr/bin/identify");
    need("fitsverify");
    mem_image img(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(img, 8, 12);
    bytes old(200000);
    for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
    const std::string fresh = tmp_path("whole_fresh.out"), path = tmp_path("whole.out");
    // A FITS file's DATE card holds the time of writing: compared blank.
    auto undated = [](bytes b) {
        for (size_t at = 0; at + 80 <= b.size() && at < 2880; at += 80)
            if (std::memcmp(b.data() + at, "DATE    =", 9) == 0) std::fill(b.begin() + static_cast<long>(at) + 9, b.begin() + static_cast<long>(at) + 80, ' ');
        return b;
    };
    for (const mode_writer &wr : mode_writers) {
        if (std::string(wr.name) == "TIFF page 0") continue;  // places its page after the old bytes
        const bool fits = std::string(wr.name) == "FITS";
        for (int bufsize : {0, 10}) {
            SCOPED_TRACE(std::string(wr.name) + ", window 2^" + std::to_string(bufsize ? bufsize : 16));
            std::remove(fresh.c_str());
            ASSERT_EQ(wr.write(nullptr, &img.img, fresh.c_str(), "w+b", bufsize), 0);
            write_file(path, old);
            ASSERT_EQ(wr.write(nullptr, &img.img, path.c_str(), "r+b", bufsize), 0);
            const bytes want = read_file(fresh), got = read_file(path);
            ASSERT_LT(want.size(), old.size());
            EXPECT_EQ(fits ? undated(got) : got, fits ? undated(want) : want);
            qvimfileinfo info;
            std::memset(&info, 0, sizeof info);
            // Our reader (the library reads no TGA).
            const std::string name = wr.name;
            if (name != "TGA") {
                ASSERT_EQ(name == "PCX" ? qvimage_pcxinfo(&info, path.c_str(), nullptr, 0)
                                        : qvio8_fileinfo(path.c_str(), &info, 0, 0),
                          0);
                EXPECT_EQ(info.width, W);
                EXPECT_EQ(info.height, H);
                qvio8_fileinfodone(&info);
            }
            std::string out, err;
            if (fits) {
                EXPECT_EQ(run("fitsverify '" + path + "'", &err, &out), 0);
                EXPECT_NE(out.find("0 error(s)"), std::string::npos) << out;
            } else {
                const std::string type = std::string(wr.name) == "PGM frame 0" ? "PPM" : wr.name;
                const std::string cmd = "/usr/bin/identify -format '%m %w %h' '" + type + ":" + path + "'";
                EXPECT_EQ(run(cmd, &err, &out), 0) << cmd;
                EXPECT_EQ(err, "") << cmd;
                // (ImageMagick names the BMP version: "BMP3".)
                EXPECT_EQ(out.substr(0, type.size()), type) << cmd;
                EXPECT_NE(out.find(" " + std::to_string(W) + " " + std::to_string(H)), std::string::npos) << out;
            }
        }
    }
    // A headerless raw file likewise.
    write_file(path, old);
    ASSERT_EQ(qvimage_filewrite(nullptr, &img.img, path.c_str(), "r+b", 0), 0);
    EXPECT_EQ(read_file(path), img.data);
    std::remove(fresh.c_str());
    std::remove(path.c_str());
}

// ---- Stops and refusals over a file that was there ---------------------------------------

// A writer, or a sequence, over path with the caller's mode and file window.
struct existing_writer {
    const char *name;
    int stops;  // 2: asks twice and answers the second answer, 1: asks once, 0: asks nothing
    std::function<int(qvabort *ab, const char *path, const char *mode, int bufsize)> write;
};

// Stopped before the first row (answers 1 and -3), every writer and sequence
// over a file that was there, opened with a mode that keeps its bytes ("r+b",
// "ab", "a+b"), leaves it byte for byte as it was: a file shorter than what
// the writer puts in front of its first row and one much longer, in a 64 KiB
// window and ("r+b") in one of 2 bytes, with comments that make the JPEG, FITS
// and PBM/PGM/PPM headers span several windows and FITS blocks. The result is the second answer (JPEG: its only
// one). A "w" mode, which empties the file, leaves no file. A sequence that
// init opened and done closed without an image does the same.
TEST(WriterStop, FirstRowStopLeavesExistingFile)
{
    mem_image img(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(img, 8, 16);
    qvimage *im = &img.img;
    std::string lines;
    for (int k = 0; k < 40; ++k) lines += "a 'quoted' line of " + std::to_string(k) + (k % 3 ? " words\n" : "\n");
    const std::string comment(1000, 'c');
    qvimfileinfo jpeg_notes{}, fits_notes{}, pnm_notes{};
    jpeg_notes.text[0] = jpeg_notes.text[2] = const_cast<char *>(comment.c_str());
    fits_notes.text[5] = fits_notes.text[6] = const_cast<char *>(lines.c_str());
    pnm_notes.text[0] = pnm_notes.text[3] = const_cast<char *>(comment.c_str());
    auto pgm_sequence = [im](qvabort *ab, const char *p, const char *m, int bs) {
        void *h = nullptr;
        int r = qvimage_pgmwriteinit(nullptr, &h, p, m, bs, im, 0, nullptr, 0, 0);
        if (r < 0) return r;
        if (ab) r = qvimage_pgmwriteadd(ab, &h, p, nullptr, 0, im, 0, 0, 0);
        const int d = h ? qvimage_pgmwritedone(nullptr, &h, p, nullptr, 0) : 0;
        return d < 0 ? d : r;
    };
    auto tif_sequence = [im](qvabort *ab, const char *p, const char *m, int bs) {
        void *h = nullptr;
        int r = qvimage_tiffwriteinit(nullptr, &h, p, m, bs, nullptr, 0);
        if (r < 0) return r;
        if (ab) r = qvimage_tiffwriteadd(ab, &h, p, nullptr, 0, im, nullptr, nullptr, 0, 0, 0);
        const int d = h ? qvimage_tiffwritedone(nullptr, &h, p, nullptr, 0) : 0;
        return d < 0 ? d : r;
    };
    const std::vector<existing_writer> writers = {
        {"BMP", 2, [&](qvabort *ab, const char *p, const char *m, int bs) {
             return qvimage_bmpwrite(ab, im, nullptr, p, m, bs, nullptr, 0, 0, 0);
         }},
        {"PCX", 2, [&](qvabort *ab, const char *p, const char *m, int bs) {
             return qvimage_pcxwrite(ab, im, nullptr, p, m, bs, 0, 0);
         }},
        {"TGA", 2, [&](qvabort *ab, const char *p, const char *m, int bs) {
             return qvimage_tgawrite(ab, im, nullptr, p, m, bs, 0, 0);
         }},
        {"JPEG", 1, [&](qvabort *ab, const char *p, const char *m, int bs) {
             return qvimage_jpegwrite(ab, im, p, m, bs, &jpeg_notes);
         }},
        {"FITS", 2, [&](qvabort *ab, const char *p, const char *m, int bs) {
             return qvimage_fitswrite(ab, im, nullptr, p, m, bs, &fits_notes);
         }},
        {"PGM frame 0", 2, [&](qvabort *ab, const char *p, const char *m, int bs) {
             return qvimage_pgmwrite(ab, im, p, m, bs, 0, &pnm_notes, 0, 0);
         }},
        {"TIFF page 0", 2, [&](qvabort *ab, const char *p, const char *m, int bs) {
             return qvimage_tiffwrite(ab, im, nullptr, p, m, bs, 0, nullptr, 0, 0, 0);
         }},
        {"PGM sequence, first add stopped", 2, pgm_sequence},
        {"TIFF sequence, first add stopped", 2, tif_sequence},
        {"PGM sequence, init and done", 0, pgm_sequence},
        {"TIFF sequence, init and done", 0, tif_sequence},
    };
    const std::string path = tmp_path("existing.out");
    for (const existing_writer &wr : writers)
    for (const size_t size : {size_t{64}, size_t{40000}})
    for (const char *mode : {"r+b", "a+b", "ab", "w+b"})
    for (const int bufsize : {0, 1})
    for (const auto &[answer, again] : {std::pair{1, 5}, std::pair{-3, -4}}) {
        if (wr.stops == 0 && answer < 0) continue;  // asks nothing
        if (bufsize != 0 && mode[0] != 'r') continue;  // a small window matters where bytes are laid over
        SCOPED_TRACE(std::string(wr.name) + ", " + std::to_string(size) + "-byte file, mode " + mode + ", window 2^" +
                     std::to_string(bufsize ? bufsize : 16) + ", answers " + std::to_string(answer) + " " +
                     std::to_string(again));
        bytes old(size);
        for (size_t i = 0; i < size; ++i) old[i] = static_cast<uint8_t>(i * 2654435761u >> 17);
        write_file(path, old);
        stopper stop(-1, 1, answer);
        stop.again = again;
        const int r = wr.write(wr.stops ? &stop.ab : nullptr, path.c_str(), mode, bufsize);
        const int want = wr.stops == 0 ? 0 : wr.stops == 1 ? answer : again;
        // (With an "a" mode the writer may fail first: a write-only stream
        // cannot read back, and a TIFF header that went to the end of the
        // file is not where the writer reads it.)
        if (mode[0] != 'a') {
            EXPECT_EQ(r, want);
        } else if (r != want) {
            EXPECT_LT(r, 0);
        }
        if (mode[0] == 'w') EXPECT_FALSE(exists(path));
        else EXPECT_EQ(read_file(path), old);
    }
    std::remove(path.c_str());
}

// Adding frame or page 1 or 2 with a mode that empties the file cannot work:
// the call answers QV_EDATA, as for a file of another frame count, and the
// file that was there is left byte for byte as it was.
TEST(WriterStop, EmptyingModeRefusedForLaterFrames)
{
    mem_image img(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(img, 8, 17);
    qvimage *im = &img.img;
    volume vol;
    using call = std::function<int(const char *path, const char *mode, int frame)>;
    const std::vector<std::pair<const char *, call>> writers = {
        {"PGM",
         [&](const char *p, const char *m, int f) { return qvimage_pgmwrite(nullptr, im, p, m, 0, f, nullptr, 0, 0); }},
        {"PGM planes",
         [&](const char *p, const char *m, int f) {
             return qvimage_pgmwriteseq(nullptr, &vol.img, p, m, 0, f, nullptr, 0, 0);
         }},
        {"PGM sequence", [&](const char *p, const char *m, int f) {
             void *h = nullptr;
             const int r = qvimage_pgmwriteinit(nullptr, &h, p, m, 0, im, f, nullptr, 0, 0);
             EXPECT_EQ(h, nullptr);
             return r;
         }},
        {"TIFF", [&](const char *p, const char *m, int f) {
             return qvimage_tiffwrite(nullptr, im, nullptr, p, m, 0, f, nullptr, 0, 0, 0);
         }},
        {"TIFF planes", [&](const char *p, const char *m, int f) {
             return qvimage3_tiffwrite(nullptr, &vol.img, nullptr, p, m, 0, f, nullptr, 0, 0, 0);
         }},
        {"TIFF sequence", [&](const char *p, const char *m, int f) {
             void *h = nullptr;
             const int r = qvimage_tiffwriteinit(nullptr, &h, p, m, 0, nullptr, f);
             EXPECT_EQ(h, nullptr);
             return r;
         }},
    };
    const std::string path = tmp_path("emptying.out");
    for (const auto &[name, write] : writers) {
        const bool tiff = std::string(name).rfind("TIFF", 0) == 0;
        std::remove(path.c_str());
        ASSERT_EQ(tiff ? qvimage_tiffwrite(nullptr, im, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0)
                       : qvimage_pgmwrite(nullptr, im, path.c_str(), nullptr, 0, 0, nullptr, 0, 0),
                  0);
        const bytes before = read_file(path);
        for (const char *mode : {"w", "w+", "wb", "w+b"})
        for (const int frame : {1, 2}) {
            SCOPED_TRACE(std::string(name) + ", mode " + mode + ", frame " + std::to_string(frame));
            EXPECT_EQ(write(path.c_str(), mode, frame), QV_EDATA);
            EXPECT_EQ(read_file(path), before);
        }
        // The one-shot writers still add frame 1 in a mode that keeps the file.
        if (std::string(name).find("sequence") == std::string::npos) {
            EXPECT_EQ(write(path.c_str(), "r+b", 1), 0);
        }
    }
    std::remove(path.c_str());
}

// "ab" opens a file write-only, and every writer reads back what it wrote (a
// header to patch, a frame count to check): on a file that is not empty each
// one fails with QV_EIO, before or after writing, and leaves the file byte
// for byte as it was, for a first frame and for frames added to a file of
// one frame alike.
TEST(WriterStop, AppendOnlyModeOnAFileFails)
{
    mem_image img(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(img, 8, 21);
    qvimage *im = &img.img;
    volume vol;
    using call = std::function<int(const char *path, int frame)>;
    struct writer { const char *name; int frames; call write; };  // frames: the largest frame index it takes
    const writer writers[] = {
        {"BMP", 0, [&](const char *p, int) { return qvimage_bmpwrite(nullptr, im, nullptr, p, "ab", 0, nullptr, 0, 0, 0); }},
        {"raw file", 0, [&](const char *p, int) { return qvimage_filewrite(nullptr, im, p, "ab", 0); }},
        {"raw file, mode a", 0, [&](const char *p, int) { return qvimage_filewrite(nullptr, im, p, "a", 0); }},
        {"JPEG", 0, [&](const char *p, int) { return qvimage_jpegwrite(nullptr, im, p, "ab", 0, nullptr); }},
        {"FITS", 0, [&](const char *p, int) { return qvimage_fitswrite(nullptr, im, nullptr, p, "ab", 0, nullptr); }},
        {"PGM", 1, [&](const char *p, int f) { return qvimage_pgmwrite(nullptr, im, p, "ab", 0, f, nullptr, 0, 0); }},
        {"PGM planes", 1,
         [&](const char *p, int f) { return qvimage_pgmwriteseq(nullptr, &vol.img, p, "ab", 0, f, nullptr, 0, 0); }},
        {"PGM sequence", 1,
         [&](const char *p, int f) {
             void *h = nullptr;
             int r = qvimage_pgmwriteinit(nullptr, &h, p, "ab", 0, im, f, nullptr, 0, 0);
             if (r >= 0) r = qvimage_pgmwriteadd(nullptr, &h, p, nullptr, 0, im, 0, 0, 0);
             const int d = h ? qvimage_pgmwritedone(nullptr, &h, p, nullptr, 0) : 0;
             return r < 0 ? r : d;
         }},
        {"TIFF", 1,
         [&](const char *p, int f) { return qvimage_tiffwrite(nullptr, im, nullptr, p, "ab", 0, f, nullptr, 0, 0, 0); }},
        {"TIFF planes", 1,
         [&](const char *p, int f) {
             return qvimage3_tiffwrite(nullptr, &vol.img, nullptr, p, "ab", 0, f, nullptr, 0, 0, 0);
         }},
        {"TIFF sequence", 1,
         [&](const char *p, int f) {
             void *h = nullptr;
             int r = qvimage_tiffwriteinit(nullptr, &h, p, "ab", 0, nullptr, f);
             if (r >= 0) r = qvimage_tiffwriteadd(nullptr, &h, p, nullptr, 0, im, nullptr, nullptr, 0, 0, 0);
             const int d = h ? qvimage_tiffwritedone(nullptr, &h, p, nullptr, 0) : 0;
             return r < 0 ? r : d;
         }},
    };
    const std::string path = tmp_path("append_only.out");
    for (const writer &wr : writers)
    for (int frame = 0; frame <= wr.frames; ++frame) {
        SCOPED_TRACE(std::string(wr.name) + ", frame " + std::to_string(frame));
        // Frame 0 over bytes of no format; frame 1 after a file of one frame.
        bytes old(3000);
        for (size_t i = 0; i < old.size(); ++i) old[i] = static_cast<uint8_t>(i * 2654435761u >> 9);
        if (frame == 0) {
            write_file(path, old);
        } else {
            std::remove(path.c_str());
            const bool tiff = std::string(wr.name).rfind("TIFF", 0) == 0;
            ASSERT_EQ(tiff ? qvimage_tiffwrite(nullptr, im, nullptr, path.c_str(), nullptr, 0, 0, nullptr, 0, 0, 0)
                           : qvimage_pgmwrite(nullptr, im, path.c_str(), nullptr, 0, 0, nullptr, 0, 0),
                      0);
            old = read_file(path);
        }
        EXPECT_EQ(wr.write(path.c_str(), frame), QV_EIO);
        EXPECT_EQ(read_file(path), old);
    }
    std::remove(path.c_str());
}

// An AVI frame stopped before its first row, whatever the answer's sign,
// leaves no chunk and no index entry, and the sequence goes on: the file is
// byte for byte the one written without that frame, for both layouts.
TEST(WriterStop, AviFrameStoppedAtFirstRow)
{
    mem_image a(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB), b(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB),
        c(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    fill_random(a, 8, 18);
    fill_random(b, 8, 19);
    fill_random(c, 8, 20);
    qvimfileinfo avi{};
    avi.fmt.avi.rate = 25;
    avi.fmt.avi.scale = 1;
    const std::string path = tmp_path("avi_stop.avi"), plain = tmp_path("avi_plain.avi");
    // init for 3 frames, adds of the images (the one at `stopped` with the
    // abort record), done.
    auto sequence = [&](const std::string &p, int kind, qvabort *ab, int stopped, int want,
                        std::vector<qvimage *> imgs) {
        void *h = nullptr;
        ASSERT_EQ(qvimage_aviwriteinit(nullptr, &h, p.c_str(), nullptr, 0, &a.img, nullptr, &avi, 0, 0, 3, kind), 0);
        for (size_t k = 0; k < imgs.size(); ++k) {
            const bool stops = static_cast<int>(k) == stopped;
            const int r = qvimage_aviwriteadd(stops ? ab : nullptr, &h, p.c_str(), nullptr, 0, imgs[k], nullptr,
                                              nullptr, 0, 0);
            EXPECT_EQ(r, stops ? want : 0);
            ASSERT_NE(h, nullptr);
        }
        ASSERT_EQ(qvimage_aviwritedone(nullptr, &h, p.c_str(), nullptr, 0), 0);
    };
    for (const int kind : {QVIM_AVI_KIND_AVI1, QVIM_AVI_KIND_ODML})
    for (const int stopped : {0, 1})
    for (const auto &[answer, again] : {std::pair{1, 5}, std::pair{-3, -4}}) {
        SCOPED_TRACE("kind " + std::to_string(kind) + ", add " + std::to_string(stopped) + " stopped, answers " +
                     std::to_string(answer) + " " + std::to_string(again));
        stopper stop(1, 1, answer);
        stop.again = again;
        std::vector<qvimage *> with = {&a.img, &b.img, &c.img}, without = {&a.img, &c.img};
        if (stopped == 0) with = {&b.img, &a.img, &c.img};
        sequence(path, kind, &stop.ab, stopped, again, with);
        EXPECT_EQ(stop.calls.back(), std::make_pair(1, H));
        sequence(plain, kind, nullptr, -1, 0, without);
        EXPECT_EQ(read_file(path), read_file(plain));
    }
    std::remove(path.c_str());
    std::remove(plain.c_str());
}

// ---- Symbolic links ---------------------------------------------------------------------------

// A writer that cleans up after a failed or stopped write, writing the W x H
// colour image (or, for the one-pixie writers, its first component) to path.
struct link_writer {
    const char *name;
    std::vector<const char *> modes;  // the fopen modes it takes (a "w" mode for those that take none)
    bool stops;       // asks the abort record on row 16 after opening the file
    bool keeps_rows;  // a negative stop keeps the rows of a file the call laid out
    int done;         // its status on success
    std::function<int(qvabort *ab, const char *path, const char *mode)> write;
};

// The target of a link after a failed write: "w" removes it, "a" puts it back
// as it was, "r+" leaves it; a file the call made goes again. The link stays.
TEST(WriterStop, SymbolicLinks)
{
    need("/usr/bin/identify");
    mem_image img(W, H, QVIM_UINT8, 8, 3, QVIM_HINT_RGB), grey(W, H, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    fill_random(img, 8, 13);
    fill_random(grey, 8, 14);
    volume vol;
    std::vector<unsigned char> regmem(QVIMREG_MINSIZE, 0);
    auto *region = reinterpret_cast<qvimregion *>(regmem.data());
    std::memcpy(static_cast<void *>(&region->image), &img.img, sizeof img.img);
    region->regiontype = QVIMREGWINDOW;
    region->allocsize = regmem.size();
    region->origin = qvxy{3, 4};
    region->shape.window = {20, 10};
    qvimfileinfo avi{};
    avi.fmt.avi.rate = 25;
    avi.fmt.avi.scale = 1;

    std::vector<link_writer> writers;
    for (const mode_writer &m : mode_writers) {
        auto *write = m.write;
        writers.push_back({m.name, {"w+b", "r+b", "ab", "a+b"}, true, m.keeps_rows, 0,
                           [&img, write](qvabort *ab, const char *p, const char *md) { return write(ab, &img.img, p, md, 0); }});
    }
    const std::vector<const char *> w_only{"w"};
    writers.push_back({"raw file", {"wb", "r+b", "ab", "a+b"}, true, false, 0,
                       [&](qvabort *ab, const char *p, const char *md) { return qvimage_filewrite(ab, &img.img, p, md, 0); }});
    writers.push_back({"region text", {"w", "r+", "a"}, false, false, 0,
                       [&](qvabort *ab, const char *p, const char *md) { return qvirp_regionexport(ab, region, p, md); }});
    writers.push_back({"AVI", w_only, true, false, 0, [&](qvabort *ab, const char *p, const char *) {
                           return qvimage3_aviwrite(ab, &vol.img, nullptr, p, nullptr, 0, &avi, 0, 0, QVIM_AVI_KIND_AVI1);
                       }});
    writers.push_back({"text dump", w_only, true, false, 0, [&](qvabort *ab, const char *p, const char *) {
                           return qvio8_asciiwrite(ab, &img.img, p, 0, 0, 0);
                       }});
    writers.push_back({"coordinate dump", w_only, true, false, 0, [&](qvabort *ab, const char *p, const char *) {
                           return qvio8_asciiwritecoord(ab, &grey.img, p, nullptr, 0xFF, ',', 0, 0, 0, nullptr);
                       }});
    writers.push_back({"hex dump", w_only, true, false, 1,
                       [&](qvabort *ab, const char *p, const char *) { return qvio8_hexwrite(ab, &img.img, p, 0); }});
    writers.push_back({"binary dump", w_only, true, false, 1,
                       [&](qvabort *ab, const char *p, const char *) { return qvio8_binwrite(ab, &img.img, p); }});
    writers.push_back({"binary dump sequence", w_only, true, false, 0, [&](qvabort *ab, const char *p, const char *) {
                           void *h = nullptr;
                           int r = qvio8_binwriteseqinit(nullptr, &h, p, &img.img, 0);
                           if (r < 0) return r;
                           for (int k = 0; k < 2 && h; ++k) {
                               r = qvio8_binwriteseqadd(k ? ab : nullptr, &h, p, &img.img);
                               if (r < 0) return r;
                           }
                           return qvio8_binwriteseqdone(nullptr, &h, p);
                       }});

    const bytes old = [] {
        bytes b(5000);
        for (size_t i = 0; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 131 + 7);
        return b;
    }();
    // The link sits in the folder of the files; a relative target is taken
    // from there, not from the working folder.
    const std::string base = tmp_path("link_target.out");
    const std::string leaf = base.substr(base.rfind('/') + 1);
    const std::string target = base, link = tmp_path("link.out");
    struct stat st;
    for (const link_writer &wr : writers) {
        std::remove(link.c_str());
        std::remove(target.c_str());
        ASSERT_EQ(wr.write(nullptr, target.c_str(), wr.modes[0]), wr.done) << wr.name;
        const size_t full = read_file(target).size();
        for (const char *mode : wr.modes)
        for (bool dangling : {false, true})
        for (event e : {event::failure, event::stop_negative}) {
            const bool appends = mode[0] == 'a', truncates = mode[0] == 'w';
            if (dangling && mode[0] == 'r') continue;  // "r+" opens only a file that is there
            if (e == event::stop_negative && !wr.stops) continue;
            SCOPED_TRACE(std::string(wr.name) + ", mode " + mode + ", " + (dangling ? "dangling link" : "link to a file") +
                         ", " + name_of(e));
            std::remove(link.c_str());
            std::remove(target.c_str());
            if (!dangling) write_file(target, old);
            // Relative for the dangling link, absolute for the other.
            ASSERT_EQ(::symlink(dangling ? leaf.c_str() : target.c_str(), link.c_str()), 0);
            stopper stop(16, 1, -3);
            int r;
            if (e == event::failure) {
                size_limit lim((!dangling && appends ? old.size() : 0) + full / 2);
                ASSERT_TRUE(lim.on());
                r = wr.write(nullptr, link.c_str(), mode);
            } else {
                r = wr.write(&stop.ab, link.c_str(), mode);
                // (A write-only stream of a file that is there may fail first.)
                if (!(!dangling && std::string(mode) == "ab")) {
                    EXPECT_NE(std::find(stop.calls.begin(), stop.calls.end(), std::make_pair(16, H)), stop.calls.end());
                }
            }
            if (e == event::failure) {
                EXPECT_LT(r, 0);
            }
            // The link is still there and still names its target.
            ASSERT_EQ(::lstat(link.c_str(), &st), 0);
            EXPECT_TRUE(S_ISLNK(st.st_mode));
            char named[4096] = {};
            ASSERT_GT(::readlink(link.c_str(), named, sizeof named - 1), 0);
            EXPECT_EQ(std::string(named), dangling ? leaf : target);
            EXPECT_FALSE(exists(leaf));  // nothing made in the working folder
            if (e == event::stop_negative && wr.keeps_rows && (truncates || dangling)) {
                // A file laid out from its start keeps the rows written.
                EXPECT_EQ(r, 0);
                EXPECT_TRUE(exists(target));
                EXPECT_LT(read_file(target).size(), full);
            } else if (!dangling && appends) {
                EXPECT_EQ(read_file(target), old);
            } else if (!dangling && !truncates) {
                EXPECT_TRUE(exists(target));  // "r+" leaves the file
            } else {
                EXPECT_FALSE(exists(target));
            }
        }
        // A successful write through a link writes the target and keeps the link.
        std::remove(link.c_str());
        std::remove(target.c_str());
        ASSERT_EQ(::symlink(leaf.c_str(), link.c_str()), 0);
        EXPECT_EQ(wr.write(nullptr, link.c_str(), wr.modes[0]), wr.done) << wr.name;
        EXPECT_EQ(read_file(target).size(), full) << wr.name;
        ASSERT_EQ(::lstat(link.c_str(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << wr.name;

        // The special links of /proc/self/fd lead to the open file itself, here
        // one already deleted, whose link text ("... (deleted)") names no file:
        // the write reaches the open file, and neither it nor a failed write
        // makes or removes anything at that name.
        std::remove(target.c_str());
        const int fd = ::open(target.c_str(), O_RDWR | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(::unlink(target.c_str()), 0);
        const std::string proc = "/proc/self/fd/" + std::to_string(fd);
        char named[4096] = {};
        ASSERT_GT(::readlink(proc.c_str(), named, sizeof named - 1), 0);
        EXPECT_EQ(wr.write(nullptr, proc.c_str(), wr.modes[0]), wr.done) << wr.name;
        ASSERT_EQ(::fstat(fd, &st), 0);
        EXPECT_EQ(static_cast<size_t>(st.st_size), full) << wr.name;
        EXPECT_FALSE(exists(named)) << wr.name;
        {
            size_limit lim(full / 2);
            ASSERT_TRUE(lim.on());
            EXPECT_LT(wr.write(nullptr, proc.c_str(), wr.modes[0]), 0) << wr.name;
        }
        EXPECT_FALSE(exists(named)) << wr.name;
        ::close(fd);
    }
    std::remove(link.c_str());
    std::remove(target.c_str());
}

}  // namespace
