// AVI files: the writer (AVI 1.0 and OpenDML, one call and frame by frame)
// read back by the reader and by ffprobe/ffmpeg; files ffmpeg writes (with
// interleaved audio, palettes, compressed and grey codes, beyond 1 GiB) read
// by the reader; the header fields and index entries the writer lays out;
// malformed files; stopped and refused writes.
#include <gtest/gtest.h>

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <string>
#include <vector>

#include "file_test_util.hpp"
#include "tests/call_cost.hpp"
#include "image/image_record.hpp"
#include "qv_avi.h"
#include "qv_copy_ops.h"
#include "qv_fileinfo.h"
#include "qv_io.h"
#include "qv_views.h"

namespace {

using ftest::bytes;

uint32_t le32(const bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
void set32(bytes &b, size_t at, uint32_t v)
{
    for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
}
// Offset of the first occurrence of a four-character code.
size_t find(const bytes &b, const char *id, size_t from = 0)
{
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, id, 4) == 0) return i;
    return std::string::npos;
}

// Frames of w x h pixels: one byte per pixel (an index below 2^bits) or three
// bytes (blue, green, red), every frame different.
struct frames {
    int w, h, d, bits;
    bytes data;
    frames(int w_, int h_, int d_, int bits_) : w(w_), h(h_), d(d_), bits(bits_)
    {
        data = ftest::pattern(size_t(w) * h * d * pixies(), 17 + bits);
        if (bits < 24)
            for (auto &v : data) v &= uint8_t((1 << bits) - 1);
    }
    int pixies() const { return bits == 24 ? 3 : 1; }
    size_t frame_bytes() const { return size_t(w) * h * pixies(); }
    bytes frame(int z) const
    {
        return bytes(data.begin() + z * frame_bytes(), data.begin() + (z + 1) * frame_bytes());
    }
    qvimage3 image3()
    {
        qvimage3 img;
        qvxyz dims{w, h, d};
        EXPECT_EQ(qvimage3_memory(&img, data.data(), &dims, 0, QVIM_UINT8, bits == 24 ? 8 : bits, pixies(),
                                  bits == 24 ? QVIM_HINT_BGR : QVIM_HINT_GREY, 0), 0);
        return img;
    }
    qvimage image2(int z)
    {
        qvimage img;
        qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&img, data.data() + z * frame_bytes(), &dims, 0, QVIM_UINT8, bits == 24 ? 8 : bits,
                                 pixies(), bits == 24 ? QVIM_HINT_BGR : QVIM_HINT_GREY, 0), 0);
        return img;
    }
};

struct params {
    qvimfileinfo rec{};
    char icrd[16] = "2026-12-14", isft[16] = "qvlib test", icmt[16] = "odd", icop[16] = "none";
    params(int rate = 30, int scale = 1, bool texts = true)
    {
        rec.fmt.avi.rate = rate;
        rec.fmt.avi.scale = scale;
        rec.fmt.avi.xppm = 2835;
        rec.fmt.avi.yppm = 1417;
        if (texts) {
            rec.text[0] = icrd;
            rec.text[1] = isft;
            rec.text[2] = icmt;
            rec.text[3] = icop;
        }
    }
};

// Opens a file; every plane read in row order; the information record.
struct opened {
    qvimage3 img;
    qvimage pal;
    void *h = nullptr;
    int status;
    opened(const std::string &path, bool palette, int rgb = 0, int accept = 0, int bufsize = 0)
    {
        status = qvimage3_aviread(&img, palette ? &pal : nullptr, &h, path.c_str(), nullptr, bufsize, 0, rgb, accept);
    }
    ~opened() { qvimage3_avireaddone(&img, &pal, &h); }
    bytes planes() { return ftest::read_all3(&img); }
};

int write_sequence(frames &f, const std::string &path, params &p, int kind, int expected)
{
    void *h = nullptr;
    qvimage first = f.image2(0);
    int r = qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &first, nullptr, &p.rec, 0, 0, expected, kind);
    if (r < 0) return r;
    for (int z = 0; z < f.d; ++z) {
        qvimage img = f.image2(z);
        r = qvimage_aviwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &img, nullptr, nullptr, 0, 0);
        if (r < 0) return r;
    }
    return qvimage_aviwritedone(nullptr, &h, path.c_str(), nullptr, 0);
}

std::string ffprobe(const std::string &path, const std::string &extra = "")
{
    const bytes out = ftest::run("ffprobe -v error " + extra +
                                 " -count_frames -show_entries stream=width,height,nb_read_frames,r_frame_rate,pix_fmt"
                                 ":format_tags -of default=nw=1 '" + path + "'");
    return std::string(out.begin(), out.end());
}

// ffmpeg's decoded frames: bgr24, or pal8 split into indexes and palettes
// (256 entries of blue, green, red, alpha after each frame).
bytes ffmpeg_frames(const std::string &path, const char *pixfmt, const std::string &extra = "")
{
    bool ok = false;
    bytes out = ftest::run("ffmpeg -v error " + extra + " -i '" + path + "' -f rawvideo -pix_fmt " + pixfmt + " -", &ok);
    EXPECT_TRUE(ok) << path;
    return out;
}

// The indexes of ffmpeg's pal8 frames of fb pixels (palettes dropped).
bytes pal8_indexes(const bytes &out, size_t fb)
{
    bytes idx;
    for (size_t at = 0; at + fb + 1024 <= out.size(); at += fb + 1024) idx.insert(idx.end(), out.begin() + at, out.begin() + at + fb);
    EXPECT_EQ(out.size() % (fb + 1024), 0u);
    return idx;
}

class AviTools : public ::testing::Test {
protected:
    void SetUp() override
    {
        ftest::need_tool("ffmpeg");
        ftest::need_tool("ffprobe");
    }
};

// Every depth, both layouts, one call and frame by frame, odd width: our
// reader and ffmpeg give back the frames, ffprobe the size, count, rate and texts.
class AviWritten : public AviTools, public ::testing::WithParamInterface<int> {};

TEST_P(AviWritten, ReadBackByUsAndFfmpeg)
{
    const int kind = GetParam();
    for (int bits : {1, 4, 8, 24})
        for (bool seq : {false, true}) {
            if (seq && bits != (kind == QVIM_AVI_KIND_AVI1 ? 4 : 24)) continue;
            SCOPED_TRACE("bits " + std::to_string(bits) + " kind " + std::to_string(kind) + (seq ? " seq" : ""));
            frames f(7, 5, 3, bits);
            params p(30000, 1001);
            const std::string path = ftest::tmp_path("rt.avi");
            if (seq) {
                ASSERT_EQ(write_sequence(f, path, p, kind, 2), 0);
            } else {
                qvimage3 img = f.image3();
                ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, kind), 0);
            }
            {
                opened o(path, bits < 24);
                ASSERT_EQ(o.status, 0);
                EXPECT_EQ(o.img.extent.se.z, 3);
                EXPECT_EQ(o.img.data.pixies, f.pixies());
                EXPECT_EQ(o.planes(), f.data);
                if (bits < 8) {
                    // Not a grey identity: the grey ramp comes back as the palette image.
                    bytes ramp;
                    for (int i = 0; i < (1 << bits); ++i) ramp.insert(ramp.end(), 3, uint8_t(i * 255 / ((1 << bits) - 1)));
                    EXPECT_EQ(ftest::read_all(&o.pal), ramp) << bits;
                }
                qvimfileinfo info;
                ASSERT_EQ(qvimage_avireadinfo(o.h, &info), 0);
                EXPECT_EQ(int64_t(info.fmt.avi.frames), 3);
                EXPECT_EQ(info.images, 3);
                EXPECT_EQ(info.fmt.avi.rate, 30000);
                EXPECT_EQ(info.fmt.avi.scale, 1001);
                EXPECT_EQ(info.fmt.avi.bitcount, bits);
                EXPECT_EQ(info.fmt.avi.palettekind, bits == 24 ? 0 : bits == 8 ? 2 : 1);
                EXPECT_EQ(int64_t(info.fmt.avi.xppm), 2835);
                EXPECT_EQ(int64_t(info.fmt.avi.variant), kind == QVIM_AVI_KIND_ODML ? 2000 : 1000);
                ASSERT_NE(info.text[0], nullptr);
                EXPECT_STREQ(info.text[0], "2026-12-14");
                EXPECT_STREQ(info.text[1], "qvlib test");
                EXPECT_STREQ(info.text[2], "odd");
                EXPECT_STREQ(info.text[3], "none");
                qvimage_aviinfodone(&info);
                EXPECT_EQ(info.text[0], nullptr);
            }
            // ffmpeg takes the OpenDML index; the INFO list follows idx1,
            // where it reads texts only when it reads idx1.
            const std::string probe = ffprobe(path, kind == QVIM_AVI_KIND_ODML ? "-use_odml 0" : "");
            EXPECT_NE(probe.find("width=7\n"), std::string::npos) << probe;
            EXPECT_NE(probe.find("height=5\n"), std::string::npos) << probe;
            EXPECT_NE(probe.find("r_frame_rate=30000/1001"), std::string::npos) << probe;
            EXPECT_NE(probe.find("nb_read_frames=3"), std::string::npos) << probe;
            EXPECT_NE(probe.find("TAG:software=qvlib test"), std::string::npos) << probe;
            EXPECT_NE(probe.find("TAG:comment=odd"), std::string::npos) << probe;
            EXPECT_NE(probe.find("TAG:copyright=none"), std::string::npos) << probe;
            EXPECT_NE(probe.find("TAG:date=2026-12-14"), std::string::npos) << probe;
            if (kind == QVIM_AVI_KIND_ODML) {
                EXPECT_NE(ffprobe(path).find("nb_read_frames=3"), std::string::npos);
            }
            if (bits == 24) {
                EXPECT_EQ(ffmpeg_frames(path, "bgr24"), f.data);
            } else {
                const bytes out = ffmpeg_frames(path, "pal8");
                const size_t fb = f.frame_bytes();
                ASSERT_EQ(out.size(), 3 * (fb + 1024));
                for (int z = 0; z < 3; ++z) {
                    EXPECT_EQ(bytes(out.begin() + z * (fb + 1024), out.begin() + z * (fb + 1024) + fb), f.frame(z));
                    // The grey ramp i * 255 / (2^bits - 1): black to white.
                    const uint8_t *pal = out.data() + z * (fb + 1024) + fb;
                    for (int i = 0; i < (1 << bits); ++i)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(pal[4 * i + c], uint8_t(i * 255 / ((1 << bits) - 1))) << bits << " " << i;
                }
            }
            if (!seq) {
                ftest::write_seed("avi_fuzz", std::string("w").append(std::to_string(bits)).append("k").append(std::to_string(kind)), ftest::read_file(path));
            }
            std::remove(path.c_str());
        }
}

INSTANTIATE_TEST_SUITE_P(Kinds, AviWritten, ::testing::Values(QVIM_AVI_KIND_AVI1, QVIM_AVI_KIND_ODML));

// The layout of a small AVI 1.0 file: stream format, padded rows bottom-up,
// chunk and index sizes, frame timing.
TEST(Avi, Avi1Layout)
{
    frames f(5, 2, 3, 8);
    params p(30, 1, false);
    const std::string path = ftest::tmp_path("layout.avi");
    qvimage3 img = f.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 0);
    const bytes b = ftest::read_file(path);
    EXPECT_EQ(le32(b, 4), b.size() - 8);
    const size_t avih = find(b, "avih");
    EXPECT_EQ(le32(b, avih + 8), 33333u);         // 1000000 / 30, rounded
    EXPECT_EQ(le32(b, avih + 8 + 16), 3u);        // total frames
    EXPECT_EQ(le32(b, avih + 8 + 28), 16u);       // suggested buffer: the chunk size
    EXPECT_EQ(le32(b, find(b, "strh") + 4), 64u);
    const size_t strf = find(b, "strf");
    EXPECT_EQ(le32(b, strf + 4), 1064u);
    EXPECT_EQ(le32(b, strf + 8 + 8), 2u);         // positive height: bottom-up
    EXPECT_EQ(find(b, "INFO"), std::string::npos);
    const size_t movi = find(b, "movi");
    size_t chunk = movi + 4;
    for (int z = 0; z < 3; ++z, chunk += 24) {
        ASSERT_EQ(std::memcmp(b.data() + chunk, "00db", 4), 0);
        EXPECT_EQ(le32(b, chunk + 4), 16u);
        // Bottom row first, each row padded to 8 bytes with zeros.
        const bytes fr = f.frame(z);
        EXPECT_EQ(bytes(b.begin() + chunk + 8, b.begin() + chunk + 13), bytes(fr.begin() + 5, fr.end()));
        EXPECT_EQ(bytes(b.begin() + chunk + 13, b.begin() + chunk + 16), bytes(3, 0));
    }
    const size_t idx1 = find(b, "idx1", movi);
    EXPECT_EQ(le32(b, idx1 + 4), 48u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(le32(b, idx1 + 8 + 16 * i + 4), 0x10u);
        EXPECT_EQ(le32(b, idx1 + 8 + 16 * i + 8), 4u + 24 * i);
        EXPECT_EQ(le32(b, idx1 + 8 + 16 * i + 12), 16u);  // what the chunk holds
    }
    // Rate 0: one second per frame; one text alone still makes an INFO list.
    params q(0, 1, false);
    q.rec.text[0] = q.icrd;
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &q.rec, 0, 0, 1), 0);
    const bytes c = ftest::read_file(path);
    EXPECT_EQ(le32(c, find(c, "avih") + 8), 1000000u);
    const size_t info = find(c, "INFO");
    ASSERT_NE(info, std::string::npos);
    EXPECT_EQ(le32(c, info - 4), 4u + 8 + 12);  // "2026-12-14": 10 bytes, NUL and pad
    EXPECT_EQ(std::memcmp(c.data() + info + 4, "ICRD", 4), 0);
    std::remove(path.c_str());
}

// OpenDML: the 1-bit stream format, the super index, the 56-byte stream
// header, "movi" on a multiple of 8192, the standard index entries.
TEST(Avi, OdmlLayout)
{
    frames f(5, 2, 3, 1);
    params p;
    const std::string path = ftest::tmp_path("odml.avi");
    qvimage3 img = f.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 2), 0);
    const bytes b = ftest::read_file(path);
    EXPECT_EQ(le32(b, find(b, "strf") + 4), 48u);
    EXPECT_EQ(le32(b, find(b, "strh") + 4), 56u);
    const size_t indx = find(b, "indx");
    EXPECT_EQ(le32(b, indx + 4), 24u + 2 * 16);  // one segment and the spare slot
    EXPECT_EQ(le32(b, indx + 8 + 4), 1u);        // entries in use
    const size_t movi = find(b, "movi") - 8;
    EXPECT_EQ(movi % 8192, 0u);
    EXPECT_EQ(le32(b, find(b, "dmlh") + 8), 3u);
    const size_t ix = find(b, "ix00", movi);
    EXPECT_EQ(le32(b, indx + 8 + 24), ix);        // super index entry: offset, size, duration
    EXPECT_EQ(le32(b, indx + 8 + 24 + 8), 32u + 3 * 8);
    EXPECT_EQ(le32(b, indx + 8 + 24 + 12), 3u);
    EXPECT_EQ(le32(b, ix + 8 + 12), movi);        // base offset: the "movi" list
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(le32(b, ix + 32 + 8 * i), 20u + 16 * i);  // chunk data from the base
        EXPECT_EQ(le32(b, ix + 32 + 8 * i + 4), 8u);        // R x h, R = 4
    }
    // Rows packed first pixel in bit 7.
    const bytes fr = f.frame(0);
    uint8_t top = 0;
    for (int x = 0; x < 5; ++x) top |= uint8_t(fr[x] << (7 - x));
    EXPECT_EQ(b[movi + 12 + 8 + 4], top);
    std::remove(path.c_str());
}

// The OpenDML paths of the reader on our kind 2 file changed: an "indx" that
// is itself a standard index (type 1), a stream longer than the frames
// located, a total beyond them, an unknown index type, a standard index that
// does not follow the one before.
TEST(Avi, OdmlIndexes)
{
    frames f(6, 3, 3, 8);
    params p;
    const std::string path = ftest::tmp_path("ix.avi"), bad = ftest::tmp_path("ixbad.avi");
    qvimage3 img = f.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 2), 0);
    const bytes good = ftest::read_file(path);
    const size_t indx = find(good, "indx") + 8, ix = find(good, "ix00") + 8, strh = find(good, "strh") + 8;
    const size_t dmlh = find(good, "dmlh") + 8;
    auto open_changed = [&](const bytes &b, int *depth) {
        ftest::write_file(bad, b);
        opened o(bad, true);
        if (o.status == 0) {
            *depth = o.img.extent.se.z;
            EXPECT_EQ(o.planes(), bytes(f.data.begin(), f.data.begin() + *depth * f.frame_bytes()));
        }
        return o.status;
    };
    int depth = 0;
    bytes b = good;
    std::copy(good.begin() + ix, good.begin() + ix + 24 + 3 * 8, b.begin() + indx);  // type 1 in place
    EXPECT_EQ(open_changed(b, &depth), 0);
    EXPECT_EQ(depth, 3);
    b = good;
    set32(b, strh + 32, 7);
    EXPECT_EQ(open_changed(b, &depth), 0);
    EXPECT_EQ(depth, 3);
    b = good;
    set32(b, dmlh, 4);
    EXPECT_EQ(open_changed(b, &depth), QV_EDATA);
    b = good;
    b[indx + 3] = 2;
    EXPECT_EQ(open_changed(b, &depth), QV_EDATA);
    b = good;
    set32(b, indx + 4, 2);  // the same standard index twice
    set32(b, indx + 24 + 16, le32(good, indx + 24));
    set32(b, indx + 24 + 16 + 8, le32(good, indx + 24 + 8));
    set32(b, dmlh, 6);
    EXPECT_EQ(open_changed(b, &depth), QV_EDATA);
    b = good;
    set32(b, ix + 4, 1000);  // more entries than its chunk holds
    EXPECT_EQ(open_changed(b, &depth), QV_EDATA);
    std::remove(path.c_str());
    std::remove(bad.c_str());
}

// Files ffmpeg writes: "00dc" frames interleaved with audio, palette frames,
// the grey and compressed codes. With the audio stream first, the video is
// stream 1 ("01dc" chunks): the same frames, frame by frame.
TEST_F(AviTools, FfmpegFilesWithAudio)
{
    const std::string raw = ftest::tmp_path("in.rgb"), path = ftest::tmp_path("ff.avi"),
                      first = ftest::tmp_path("ffaudiofirst.avi");
    ftest::write_file(raw, ftest::pattern(9 * 6 * 3 * 4, 5));
    const std::string video = "-f rawvideo -pix_fmt bgr24 -s 9x6 -r 25 -i '" + raw + "' ";
    const std::string audio = "-f lavfi -i sine=duration=0.16 ", codecs = "-c:v rawvideo -pix_fmt bgr24 -c:a pcm_s16le ";
    bool ok;
    ftest::run("ffmpeg -v error -y " + video + audio + "-map 0:v -map 1:a " + codecs + "'" + path + "' -map 1:a -map 0:v " +
                   codecs + "'" + first + "'",
               &ok);
    ASSERT_TRUE(ok);
    ASSERT_NE(find(ftest::read_file(first), "01dc"), std::string::npos);
    const bytes ref = ffmpeg_frames(path, "bgr24"), ref_rgb = ffmpeg_frames(path, "rgb24");
    ASSERT_EQ(ref.size(), 4 * 9 * 6 * 3u);
    EXPECT_EQ(ffmpeg_frames(first, "bgr24"), ref);
    for (const std::string &p : {path, first}) {
        SCOPED_TRACE(p);
        opened o(p, false);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.z, 4);
        EXPECT_EQ(o.planes(), ref);
        opened r(p, false, 1);
        const bytes rgb = r.planes();
        EXPECT_EQ(r.img.data.colorhint, QVIM_HINT_RGB);
        EXPECT_EQ(rgb, ref_rgb);
        // Frame by frame through the front end.
        for (int z = 0; z < 4; ++z) {
            bytes fe(9 * 6 * 3, 0xEE);
            qvimage dst = ftest::mem_image(fe, 9, 6, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
            ASSERT_EQ(qvio8_aviread(nullptr, &dst, nullptr, p.c_str(), z, nullptr, 'n'), 0) << z;
            EXPECT_EQ(fe, bytes(ref.begin() + z * 162, ref.begin() + (z + 1) * 162)) << z;
        }
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(p.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.images, 4);
        EXPECT_EQ(info.width, 9);
        qvio8_fileinfodone(&info);
    }
    ftest::write_seed("avi_fuzz", "ffaudio", ftest::read_file(path));
    ftest::write_seed("avi_fuzz", "ffaudiofirst", ftest::read_file(first));
    std::remove(path.c_str());
    std::remove(first.c_str());
    std::remove(raw.c_str());
}

// Valid files ffmpeg writes whose video this reader does not take: compressed
// (Microsoft Video 1, YUY2, Y800) and uncompressed frames of 32 bits (BGRA)
// or 16 bits (RGB555). The reader, the front end and identification answer
// QV_ENOTOFFERED alike; the information function describes a compressed file
// when its bitmap header has a bit count the reader knows, and answers
// QV_ENOTOFFERED too for a grey code without a palette.
TEST_F(AviTools, FfmpegVariantsNotOffered)
{
    const std::string raw = ftest::tmp_path("in3.rgb");
    ftest::write_file(raw, ftest::pattern(8 * 8 * 3 * 2, 6));
    struct row {
        const char *what, *codec;
        int bits;
        uint32_t compression;
        int info;  // qvimage_aviinfo's answer
    } cases[] = {
        {"msvideo1", "-c:v msvideo1", 16, 0x4356534D, QV_ENOTOFFERED},  // "MSVC"
        {"yuy2", "-c:v rawvideo -pix_fmt yuyv422", 16, 0x32595559, QV_ENOTOFFERED},
        {"y800", "-c:v rawvideo -pix_fmt gray", 8, 0x30303859, QV_ENOTOFFERED},  // 8 bits without a palette
        {"bgra", "-c:v rawvideo -pix_fmt bgra", 32, 0, QV_ENOTOFFERED},
        {"rgb555", "-c:v rawvideo -pix_fmt rgb555le", 16, 0, QV_ENOTOFFERED},
    };
    // One run of ffmpeg writes them all.
    std::string cmd = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 8x8 -r 25 -i '" + raw + "'";
    for (const row &c : cases) cmd += std::string(" ") + c.codec + " '" + ftest::tmp_path(std::string("ff_") + c.what + ".avi") + "'";
    bool ok;
    ftest::run(cmd, &ok);
    ASSERT_TRUE(ok);
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = ftest::tmp_path(std::string("ff_") + c.what + ".avi");
        const bytes f = ftest::read_file(path);
        const size_t strf = find(f, "strf") + 8;
        ASSERT_LT(strf + 40, f.size());
        ASSERT_EQ(int(f[strf + 14]), c.bits);
        ASSERT_EQ(le32(f, strf + 16), c.compression);
        ftest::write_seed("avi_fuzz", std::string("ff").append(c.what), f);
        EXPECT_EQ(opened(path, true).status, QV_ENOTOFFERED);
        EXPECT_EQ(opened(path, false).status, QV_ENOTOFFERED);
        bytes fe(8 * 8 * 3);
        qvimage dst = ftest::mem_image(fe, 8, 8, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        EXPECT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), 0, nullptr, 'n'), QV_ENOTOFFERED);
        qvimfileinfo info;
        EXPECT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), QV_ENOTOFFERED);
        qvio8_fileinfodone(&info);
        EXPECT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), c.info);
        std::remove(path.c_str());
    }
    std::remove(raw.c_str());
}

TEST_F(AviTools, FfmpegPaletteGreyAndCompressedFiles)
{
    const std::string raw = ftest::tmp_path("in2.rgb"), path = ftest::tmp_path("ff2.avi");
    ftest::write_file(raw, ftest::pattern(9 * 6 * 3 * 4, 5));
    const std::string in = "ffmpeg -v error -y -f rawvideo -pix_fmt bgr24 -s 9x6 -r 25 -i '" + raw + "' ";
    bool ok;
    ftest::run(in + "-c:v rawvideo -pix_fmt pal8 '" + path + "'", &ok);
    ASSERT_TRUE(ok);
    {
        opened o(path, false);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.planes(), ffmpeg_frames(path, "bgr24"));
        opened q(path, true);
        ASSERT_EQ(q.status, 0);
        EXPECT_EQ(q.img.data.pixies, 1);
        EXPECT_EQ(q.img.data.colorhint, QVIM_HINT_PALETTE);
        const bytes idx = q.planes(), ref = ffmpeg_frames(path, "pal8");
        ASSERT_EQ(ref.size(), 4 * (54 + 1024u));
        EXPECT_EQ(bytes(idx.begin(), idx.begin() + 54), bytes(ref.begin(), ref.begin() + 54));
        const bytes pal = ftest::read_all(&q.pal);
        for (int i = 0; i < 256; ++i)
            ASSERT_EQ(bytes(pal.begin() + 3 * i, pal.begin() + 3 * i + 3),
                      bytes(ref.begin() + 54 + 4 * i, ref.begin() + 54 + 4 * i + 3)) << i;
    }
    ftest::run(in + "-c:v rawvideo -pix_fmt gray '" + path + "'", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(opened(path, true).status, QV_ENOTOFFERED);
    EXPECT_EQ(opened(path, true, 0, 1).status, QV_ENOTOFFERED);  // "Y800" without a palette
    ftest::run(in + "-c:v mjpeg '" + path + "'", &ok);
    ASSERT_TRUE(ok);
    EXPECT_EQ(opened(path, false).status, QV_ENOTOFFERED);
    EXPECT_EQ(opened(path, false, 0, 1).status, 0);
    qvimfileinfo info;
    ASSERT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(int64_t(info.fmt.avi.compression), 0x47504A4D);  // "MJPG"
    EXPECT_EQ(info.images, 4);
    qvimage_aviinfodone(&info);
    std::remove(path.c_str());
    std::remove(raw.c_str());
}

// A hand-built AVI file of one 24-bit video stream of w x h pixels in
// `frames` frames, laid out as other writers lay theirs out: an OpenDML
// header of any size (or none), "idx1" offsets counted from the "movi" list
// or from the start of the file, rows padded to 4 bytes or not; and damage
// to one frame's chunk or index entry.
struct built_avi {
    int w = 6, h = 4, frames = 3;
    int dmlh = -1;           // size of the "dmlh" chunk; -1: no "odml" list
    uint32_t total = 3;      // its frame count
    bool absolute = false;   // idx1 offsets from the start of the file
    uint32_t shift = 0;      // added to every idx1 offset (an index of another file)
    bool unpadded = false;   // rows of 3 x w bytes
    int damaged = -1;        // the frame whose chunk or entry `damage` spoils
    enum { none, short_chunk, long_chunk, other_id, entry_past_end } damage = none;

    size_t row() const { return unpadded ? size_t(3) * w : (size_t(3) * w + 3) & ~size_t(3); }
    // Frame z's stored bytes (bottom row first, pad bytes 0xEE).
    bytes stored(int z) const
    {
        bytes f = ftest::pattern(row() * h, 40 + z);
        for (int y = 0; y < h; ++y)
            for (size_t x = size_t(3) * w; x < row(); ++x) f[y * row() + x] = 0xEE;
        return f;
    }
    // Frame z as delivered: top row first, no pad bytes.
    bytes pixels(int z) const
    {
        const bytes f = stored(z);
        bytes out;
        for (int y = h - 1; y >= 0; --y) out.insert(out.end(), f.begin() + y * row(), f.begin() + y * row() + 3 * w);
        return out;
    }
    static void put32(bytes &b, uint32_t v)
    {
        for (int i = 0; i < 4; ++i) b.push_back(uint8_t(v >> (8 * i)));
    }
    static bytes chunk(const char *id, const bytes &data)
    {
        bytes c(id, id + 4);
        put32(c, uint32_t(data.size()));
        c.insert(c.end(), data.begin(), data.end());
        if (data.size() & 1) c.push_back(0);
        return c;
    }
    static bytes list(const char *kind, const char *type, const bytes &data)
    {
        bytes inner(type, type + 4);
        inner.insert(inner.end(), data.begin(), data.end());
        return chunk(kind, inner);
    }
    bytes file() const
    {
        bytes avih(56, 0), strh(56, 0), strf(40, 0);
        set32(avih, 16, uint32_t(frames));
        set32(avih, 32, uint32_t(w));
        set32(avih, 36, uint32_t(h));
        std::memcpy(strh.data(), "vids", 4);
        set32(strh, 20, 1);
        set32(strh, 24, 25);
        set32(strh, 32, uint32_t(frames));
        set32(strf, 0, 40);
        set32(strf, 4, uint32_t(w));
        set32(strf, 8, uint32_t(h));
        set32(strf, 12, 1 | 24 << 16);
        bytes hdrl = chunk("avih", avih);
        const bytes strl = list("LIST", "strl", [&] {
            bytes b = chunk("strh", strh);
            const bytes f = chunk("strf", strf);
            b.insert(b.end(), f.begin(), f.end());
            return b;
        }());
        hdrl.insert(hdrl.end(), strl.begin(), strl.end());
        if (dmlh >= 0) {
            bytes d(size_t(dmlh), 0);
            if (dmlh >= 4) set32(d, 0, total);
            const bytes odml = list("LIST", "odml", chunk("dmlh", d));
            hdrl.insert(hdrl.end(), odml.begin(), odml.end());
        }
        bytes riff(4, 0);
        std::memcpy(riff.data(), "AVI ", 4);
        const bytes hl = list("LIST", "hdrl", hdrl);
        riff.insert(riff.end(), hl.begin(), hl.end());
        // "movi": its type at offset 8 + riff.size() + 8 of the file.
        const size_t movi_type = 8 + riff.size() + 8;
        bytes movi, idx1;
        for (int z = 0; z < frames; ++z) {
            bytes data = stored(z);
            const char *id = damage == other_id && z == damaged ? "01wb" : "00db";
            if (damage == short_chunk && z == damaged) data.resize(data.size() - 2);
            if (damage == long_chunk && z == damaged) data.resize(data.size() + 8, 0xEE);
            const size_t at = movi_type + 4 + movi.size();  // the chunk's header in the file
            const bytes c = chunk(id, data);
            movi.insert(movi.end(), c.begin(), c.end());
            uint32_t off = uint32_t(absolute ? at : at - movi_type) + shift;
            if (damage == entry_past_end && z == damaged) off += 1 << 20;
            const char *entry = "00db";
            idx1.insert(idx1.end(), entry, entry + 4);
            put32(idx1, 0x10);
            put32(idx1, off);
            put32(idx1, uint32_t(data.size()));
        }
        const bytes ml = list("LIST", "movi", movi), il = chunk("idx1", idx1);
        riff.insert(riff.end(), ml.begin(), ml.end());
        riff.insert(riff.end(), il.begin(), il.end());
        return list("RIFF", "AVI ", bytes(riff.begin() + 4, riff.end()));
    }
};

// Files laid out as other writers lay them out read frame for frame as
// ffmpeg decodes them; where their index cannot be followed they are
// refused, never read from other places.
TEST_F(AviTools, OtherWritersLayouts)
{
    struct row {
        const char *what;
        built_avi a;
    };
    auto make = [](auto change) {
        built_avi a;
        change(a);
        return a;
    };
    const row cases[] = {
        {"AVI 1.0", make([](built_avi &) {})},
        {"dmlh of 4 bytes", make([](built_avi &a) { a.dmlh = 4; })},
        {"dmlh of 8 bytes", make([](built_avi &a) { a.dmlh = 8; })},
        {"dmlh of 248 bytes, a total and no indx", make([](built_avi &a) { a.dmlh = 248; })},
        {"dmlh of 248 bytes, total 0", make([](built_avi &a) { a.dmlh = 248, a.total = 0; })},
        {"empty dmlh", make([](built_avi &a) { a.dmlh = 0; })},
        {"absolute idx1 offsets, dmlh of 4 bytes", make([](built_avi &a) { a.dmlh = 4, a.absolute = true; })},
        {"absolute idx1 offsets", make([](built_avi &a) { a.absolute = true; })},
        {"unpadded rows", make([](built_avi &a) { a.unpadded = true; })},
        {"unpadded rows, absolute offsets", make([](built_avi &a) { a.unpadded = true, a.absolute = true, a.dmlh = 8; })},
    };
    // Every file first, then one run of ffmpeg decodes them all.
    const size_t n = sizeof cases / sizeof cases[0];
    std::string cmd = "ffmpeg -v error -y";
    for (size_t k = 0; k < n; ++k) {
        const std::string path = ftest::tmp_path("built" + std::to_string(k) + ".avi");
        ftest::write_file(path, cases[k].a.file());
        ftest::write_seed("avi_fuzz", "built" + std::to_string(k), cases[k].a.file());
        cmd += " -i '" + path + "'";
    }
    for (size_t k = 0; k < n; ++k)
        cmd += " -map " + std::to_string(k) + ":v -f rawvideo -pix_fmt bgr24 '" +
               ftest::tmp_path("built" + std::to_string(k) + ".bgr") + "'";
    bool ok;
    ftest::run(cmd, &ok);
    ASSERT_TRUE(ok);
    for (size_t k = 0; k < n; ++k) {
        const row &c = cases[k];
        SCOPED_TRACE(c.what);
        const std::string path = ftest::tmp_path("built" + std::to_string(k) + ".avi"),
                          decoded = ftest::tmp_path("built" + std::to_string(k) + ".bgr");
        bytes want;
        for (int z = 0; z < c.a.frames; ++z) {
            const bytes p = c.a.pixels(z);
            want.insert(want.end(), p.begin(), p.end());
        }
        ASSERT_EQ(ftest::read_file(decoded), want);
        std::remove(decoded.c_str());
        opened o(path, false);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.z, 3);
        EXPECT_EQ(o.planes(), want);
        EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), 0);
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.images, 3);
        EXPECT_EQ(int64_t(info.fmt.avi.variant), c.a.dmlh >= 4 && c.a.total ? 2000 : 1000);
        qvio8_fileinfodone(&info);
        ASSERT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), 0);
        EXPECT_EQ(info.images, 3);
        qvimage_aviinfodone(&info);
        // One frame through the front end.
        bytes fe(size_t(3) * c.a.w * c.a.h, 0x5C);
        qvimage dst = ftest::mem_image(fe, c.a.w, c.a.h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        ASSERT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), 2, nullptr, 'n'), 0);
        EXPECT_EQ(fe, c.a.pixels(2));
        std::remove(path.c_str());
    }
}

// Files GStreamer's avimux writes: an "odml" list whose "dmlh" holds only
// the frame count (4 bytes), no "indx" (a JUNK chunk keeps its room), "idx1"
// offsets counted from the start of the file. Raw BGR reads frame for frame
// as ffmpeg decodes it; the grey code (Y800, no palette) and MJPG are not
// read, and the information function describes MJPG and refuses Y800 as
// identification does.
TEST_F(AviTools, GstreamerAvimuxFiles)
{
    ftest::need_tool("gst-launch-1.0");
    const std::string bgr = ftest::tmp_path("gst_bgr.avi"), grey = ftest::tmp_path("gst_grey.avi"),
                      mjpg = ftest::tmp_path("gst_mjpg.avi");
    const std::string src = "videotestsrc num-buffers=3 pattern=snow ! video/x-raw,";
    bool ok;
    // Three pipelines in one run; 18 pixels of 3 bytes: rows padded to 56 bytes.
    ftest::run("gst-launch-1.0 -q " + src + "format=BGR,width=18,height=16,framerate=25/1 ! avimux ! filesink location='" +
                   bgr + "' " + src + "format=GRAY8,width=16,height=16,framerate=25/1 ! avimux ! filesink location='" +
                   grey + "' " + src + "width=16,height=16,framerate=25/1 ! jpegenc ! avimux ! filesink location='" +
                   mjpg + "'",
               &ok);
    ASSERT_TRUE(ok);
    {
        const bytes b = ftest::read_file(bgr);
        ftest::write_seed("avi_fuzz", "gstbgr", b);
        ASSERT_EQ(le32(b, find(b, "dmlh") + 4), 4u);
        ASSERT_EQ(find(b, "indx"), std::string::npos);
        const size_t idx1 = find(b, "idx1"), first = find(b, "00db", find(b, "movi"));
        ASSERT_EQ(le32(b, idx1 + 8 + 8), first);  // from the start of the file
        const bytes ref = ffmpeg_frames(bgr, "bgr24");
        ASSERT_EQ(ref.size(), 3 * 18 * 16 * 3u);
        opened o(bgr, false);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.z, 3);
        EXPECT_EQ(o.planes(), ref);
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(bgr.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.images, 3);
        EXPECT_EQ(int64_t(info.fmt.avi.variant), 2000);
        qvio8_fileinfodone(&info);
        bytes fe(18 * 16 * 3, 0);
        qvimage dst = ftest::mem_image(fe, 18, 16, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        ASSERT_EQ(qvio8_aviread(nullptr, &dst, nullptr, bgr.c_str(), 2, nullptr, 'n'), 0);
        EXPECT_EQ(fe, bytes(ref.begin() + 2 * fe.size(), ref.end()));
    }
    struct row {
        const std::string &path;
        uint32_t compression;
        int info;
    } cases[] = {{grey, 0x30303859, QV_ENOTOFFERED}, {mjpg, 0x47504A4D, 0}};
    for (const row &c : cases) {
        SCOPED_TRACE(c.path);
        EXPECT_EQ(opened(c.path, true).status, QV_ENOTOFFERED);
        qvimfileinfo info;
        EXPECT_EQ(qvio8_fileinfo(c.path.c_str(), &info, 0, 0), QV_ENOTOFFERED);
        qvio8_fileinfodone(&info);
        EXPECT_EQ(qvimage_aviinfo(&info, c.path.c_str(), nullptr, 0), c.info);
        if (c.info == 0) {
            EXPECT_EQ(uint32_t(info.fmt.avi.compression), c.compression);
            EXPECT_EQ(info.images, 3);
        }
        qvimage_aviinfodone(&info);
    }
    for (const std::string &p : {bgr, grey, mjpg}) std::remove(p.c_str());
}

// A hand-built AVI file of chunks in index order: frames of w x h pixels
// (24-bit, or 8-bit indexes into a palette of 256 entries) and palette
// changes (AVIPALCHANGE) between them. AVI 1.0 ("idx1"), or OpenDML: the first
// `first_riff` chunks in the RIFF "AVI " (listed by "idx1" too), the others in
// an "AVIX" RIFF, each RIFF's chunks listed by an "ix00" that the "indx"
// super index points to, or (direct) by "indx" itself. The index headers'
// layout fields are set as given: a field index (3 longs per entry, sub-type
// 1) gives each entry the offset of the chunk's second half as the second
// field's, as writers of interlaced frames do.
struct laid_avi {
    struct layout {
        uint16_t longs;
        uint8_t sub, type;
    };
    layout ix = {2, 0, 1};    // the standard indexes ("ix00", or "indx" when direct)
    layout ix2 = {0, 0, 0};   // the second RIFF's "ix00" where its longs are nonzero, else as ix
    layout super = {4, 0, 0}; // the super index "indx"
    bool direct = false;      // one RIFF whose chunks "indx" lists itself
    int w = 16, h = 8, bits = 24;
    uint32_t colours[256] = {};  // strf's palette: 0x00RRGGBB
    struct item {
        bool change;
        bytes data;  // the stored frame (rows bottom up), or the change's data
    };
    std::vector<item> items;
    bool odml = false;
    bool super_index = true;  // OpenDML with "indx" and "ix00"; false: the "odml" header alone, "idx1" the index
    size_t first_riff = SIZE_MAX;
    uint32_t total = 0, avih_total = 0, length = 0, strh_flags = 0;
    bool mark_changes = false;  // ix00 sizes of changes with bit 31 (not a key frame)

    size_t row() const { return (size_t(w) * bits / 8 + 3) & ~size_t(3); }
    void frame(uint32_t seed)
    {
        bytes f = ftest::pattern(row() * h, seed);
        if (bits == 8)
            for (auto &v : f) v &= 7;  // indexes 0..7
        items.push_back({false, f});
    }
    // A change of `n` entries from `first` (n = 256 stored as 0).
    void change(int first, const std::vector<uint32_t> &entries)
    {
        bytes d{uint8_t(first), uint8_t(entries.size() & 255), 0, 0};
        for (uint32_t c : entries) d.insert(d.end(), {uint8_t(c >> 16), uint8_t(c >> 8), uint8_t(c), 0});
        items.push_back({true, d});
    }
    // The frames as delivered (blue, green, red; top row first), changes applied.
    bytes pixels() const
    {
        uint32_t pal[256];
        std::memcpy(pal, colours, sizeof pal);
        bytes out;
        for (const item &it : items) {
            if (it.change) {
                const int first = it.data[0], n = it.data[1] ? it.data[1] : 256;
                for (int i = 0; i < n && first + i < 256; ++i) {
                    const uint8_t *e = it.data.data() + 4 + 4 * i;
                    pal[first + i] = uint32_t(e[0]) << 16 | e[1] << 8 | e[2];
                }
                continue;
            }
            for (int y = h - 1; y >= 0; --y)
                for (int x = 0; x < w; ++x) {
                    if (bits == 24) {
                        const uint8_t *p = it.data.data() + y * row() + 3 * x;
                        out.insert(out.end(), p, p + 3);
                    } else {
                        const uint32_t c = pal[it.data[y * row() + x]];
                        out.insert(out.end(), {uint8_t(c), uint8_t(c >> 8), uint8_t(c >> 16)});
                    }
                }
        }
        return out;
    }
    bytes file() const
    {
        bytes f;
        auto open = [&](const char *id, const char *type) {
            const size_t at = f.size();
            f.insert(f.end(), id, id + 4);
            built_avi::put32(f, 0);
            if (type) f.insert(f.end(), type, type + 4);
            return at;
        };
        auto close = [&](size_t at) {
            set32(f, at + 4, uint32_t(f.size() - at - 8));
            if (f.size() & 1) f.push_back(0);
        };
        auto leaf = [&](const char *id, const bytes &d) {
            const size_t at = open(id, nullptr);
            f.insert(f.end(), d.begin(), d.end());
            close(at);
            return at;
        };
        const bool indexed = odml && super_index;
        const size_t nseg = indexed && !direct && first_riff < items.size() ? 2 : 1;
        const size_t per = size_t(4) * ix.longs;  // bytes of a standard index entry
        const size_t riff = open("RIFF", "AVI ");
        const size_t hdrl = open("LIST", "hdrl");
        bytes avih(56, 0), strh(56, 0), strf(40, 0);
        set32(avih, 16, avih_total);
        set32(avih, 32, uint32_t(w));
        set32(avih, 36, uint32_t(h));
        std::memcpy(strh.data(), "vids", 4);
        set32(strh, 8, strh_flags);
        set32(strh, 20, 1);
        set32(strh, 24, 5);
        set32(strh, 32, length);
        set32(strf, 0, 40);
        set32(strf, 4, uint32_t(w));
        set32(strf, 8, uint32_t(h));
        set32(strf, 12, 1 | uint32_t(bits) << 16);
        if (bits == 8) {
            set32(strf, 32, 256);
            for (uint32_t c : colours) built_avi::put32(strf, c);
        }
        leaf("avih", avih);
        const size_t strl = open("LIST", "strl");
        leaf("strh", strh);
        leaf("strf", strf);
        size_t indx = 0;
        auto index_header = [&](bytes &d, layout l, size_t entries) {
            d[0] = uint8_t(l.longs);
            d[1] = uint8_t(l.longs >> 8);
            d[2] = l.sub;
            d[3] = l.type;
            set32(d, 4, uint32_t(entries));
            std::memcpy(d.data() + 8, bits == 24 ? "00db" : "00dc", 4);
        };
        if (indexed) {
            bytes d(24 + (direct ? per * items.size() : 16 * nseg), 0);
            index_header(d, direct ? ix : super, direct ? items.size() : nseg);
            indx = leaf("indx", d) + 8;
        }
        close(strl);
        if (odml) {
            bytes d(248, 0);
            set32(d, 0, total);
            const size_t l = open("LIST", "odml");
            leaf("dmlh", d);
            close(l);
        }
        close(hdrl);
        // The chunks of [from, to) in a "movi" list, with their ix00 (OpenDML).
        std::vector<size_t> at(items.size());
        auto movi = [&](size_t from, size_t to, size_t seg) {
            const size_t list = open("LIST", "movi");
            for (size_t k = from; k < to; ++k)
                at[k] = leaf(items[k].change ? "00pc" : bits == 24 ? "00db" : "00dc", items[k].data);
            if (indexed) {
                const layout l = seg == 1 && ix2.longs != 0 ? ix2 : ix;
                bytes d(24, 0);
                index_header(d, l, to - from);
                set32(d, 12, uint32_t(list));  // base offset
                for (size_t k = from; k < to; ++k) {
                    const uint32_t off = uint32_t(at[k] + 8 - list), size = uint32_t(items[k].data.size());
                    bytes e(size_t(4) * l.longs, 0);
                    set32(e, 0, off);
                    set32(e, 4, size | (mark_changes && items[k].change ? 0x80000000u : 0));
                    if (l.longs >= 3) set32(e, 8, off + size / 2);  // the second field
                    d.insert(d.end(), e.begin(), e.end());
                }
                if (direct) {
                    std::copy(d.begin() + 12, d.end(), f.begin() + indx + 12);
                } else {
                    const size_t c = leaf("ix00", d);
                    set32(f, indx + 24 + 16 * seg, uint32_t(c));
                    set32(f, indx + 24 + 16 * seg + 8, uint32_t(d.size() + 8));
                    set32(f, indx + 24 + 16 * seg + 12, uint32_t(to - from));
                }
            }
            close(list);
            return list + 8;
        };
        const size_t end0 = nseg == 2 ? first_riff : items.size();
        const size_t type = movi(0, end0, 0);
        bytes idx1;
        for (size_t k = 0; k < end0; ++k) {
            const char *id = items[k].change ? "00pc" : bits == 24 ? "00db" : "00dc";
            idx1.insert(idx1.end(), id, id + 4);
            built_avi::put32(idx1, items[k].change ? 0x100 : 0x10);
            built_avi::put32(idx1, uint32_t(at[k] - type));
            built_avi::put32(idx1, uint32_t(items[k].data.size()));
        }
        leaf("idx1", idx1);
        close(riff);
        if (nseg == 2) {
            const size_t avix = open("RIFF", "AVIX");
            movi(end0, items.size(), 1);
            close(avix);
        }
        return f;
    }
};

// ffmpeg's decodes of several files as blue, green, red, in one run.
std::vector<bytes> ffmpeg_bgr(const std::vector<std::string> &paths)
{
    std::string cmd = "ffmpeg -v error -y";
    for (const std::string &p : paths) cmd += " -i '" + p + "'";
    for (size_t k = 0; k < paths.size(); ++k)
        cmd += " -map " + std::to_string(k) + ":v -f rawvideo -pix_fmt bgr24 '" + paths[k] + ".bgr'";
    bool ok = false;
    ftest::run(cmd, &ok);
    EXPECT_TRUE(ok);
    std::vector<bytes> out;
    for (const std::string &p : paths) {
        out.push_back(ftest::read_file(p + ".bgr"));
        std::remove((p + ".bgr").c_str());
    }
    return out;
}

// Frame counts: the reader opens the frames its index locates, and every
// call that counts a file's frames (the information calls and
// identification) gives that count, or refuses what the reader refuses.
// OpenDML files whose "dmlh" and avih total give the first RIFF's frames only
// (as mencoder writes them past 1 GiB) while "indx" locates every frame: all
// the frames it locates are read (up to the stream's length when nonzero), as
// ffmpeg decodes them; a total beyond what it locates is refused. Small
// palette files whose headers disagree: an OpenDML total without "indx"
// (above or below the frames "idx1" lists) requires nothing, the stream's
// length limits "idx1" (all it lists for a length of 0) and never a total
// that "indx" locates, avih's total is not a count.
TEST_F(AviTools, FrameCounts)
{
    auto mencoder = [](uint32_t length, uint32_t total) {
        laid_avi a;
        for (uint32_t z = 0; z < 5; ++z) a.frame(60 + z);
        a.odml = true;
        a.first_riff = 3;
        a.total = a.avih_total = total;
        a.length = length;
        return a;
    };
    // 4 x 2 pixels of 8 bits in `frames` frames.
    auto small = [](int frames, uint32_t length, uint32_t avih_total, int odml_total, bool indx) {
        laid_avi a;
        a.w = 4, a.h = 2, a.bits = 8;
        for (int i = 0; i < 8; ++i) a.colours[i] = uint32_t(0x204080 + i * 0x1F2B37) & 0xFFFFFF;
        for (int z = 0; z < frames; ++z) a.frame(uint32_t(90 + z));
        a.length = length;
        a.avih_total = avih_total;
        a.odml = odml_total >= 0;
        a.total = uint32_t(odml_total);
        a.super_index = indx;
        return a;
    };
    struct row {
        const char *what;
        laid_avi a;
        int status, frames;
    } cases[] = {
        {"stream length 5, totals 3", mencoder(5, 3), 0, 5},
        {"stream length 0, totals 3", mencoder(0, 3), 0, 5},
        {"stream length 4, totals 3", mencoder(4, 3), 0, 4},
        {"stream length 5, totals 5", mencoder(5, 5), 0, 5},
        {"totals 6 beyond the 5 located", mencoder(5, 6), QV_EDATA, 0},
        {"idx1 and length 5, dmlh 9, no indx", small(5, 5, 9, 9, false), 0, 5},
        {"idx1 and length 5, dmlh 2, no indx", small(5, 5, 5, 2, false), 0, 5},
        {"indx of 3, total 3, length 2", small(3, 2, 3, 3, true), 0, 3},
        {"indx of 5, total 9", small(5, 5, 9, 9, true), QV_EDATA, 0},
        {"AVI 1.0, idx1 and length 3, avih 9", small(3, 3, 9, -1, false), 0, 3},
        {"AVI 1.0, idx1 of 5, length 0", small(5, 0, 0, -1, false), 0, 5},
        {"AVI 1.0, idx1 of 5, length 7", small(5, 7, 7, -1, false), QV_EDATA, 0},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    std::vector<std::string> paths, read;
    for (size_t k = 0; k < n; ++k) {
        paths.push_back(ftest::tmp_path("counts" + std::to_string(k) + ".avi"));
        ftest::write_file(paths[k], cases[k].a.file());
        ftest::write_seed("avi_fuzz", "counts" + std::to_string(k), cases[k].a.file());
        if (cases[k].status == 0) read.push_back(paths[k]);
    }
    // ffmpeg decodes the files the reader opens in one run.
    const std::vector<bytes> ref = ffmpeg_bgr(read);
    for (size_t k = 0, r = 0; k < n; ++k) {
        const row &c = cases[k];
        const std::string &path = paths[k];
        SCOPED_TRACE(c.what);
        qvimfileinfo info{};
        opened o(path, false);
        ASSERT_EQ(o.status, c.status);
        if (c.status < 0) {
            EXPECT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), c.status);
            EXPECT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), c.status);
            qvio8_fileinfodone(&info);
            continue;
        }
        const size_t fb = size_t(c.a.w) * c.a.h * 3;
        const bytes all = c.a.pixels(), want(all.begin(), all.begin() + c.frames * fb);
        // ffmpeg decodes every frame laid out, past the stream's length too.
        EXPECT_EQ(ref[r++], all);
        EXPECT_EQ(o.img.extent.se.z, c.frames);
        EXPECT_EQ(o.planes(), want);
        EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), 0);
        ASSERT_EQ(qvimage_avireadinfo(o.h, &info), 0);
        EXPECT_EQ(int64_t(info.fmt.avi.frames), c.frames);
        EXPECT_EQ(info.images, c.frames);
        qvimage_aviinfodone(&info);
        ASSERT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), 0);
        EXPECT_EQ(int64_t(info.fmt.avi.frames), c.frames);
        EXPECT_EQ(info.images, c.frames);
        qvimage_aviinfodone(&info);
        ASSERT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.images, c.frames);
        qvio8_fileinfodone(&info);
        // The front end reads every counted frame and refuses the next.
        for (int z = 0; z <= c.frames; ++z) {
            bytes fe(fb, 0x5C);
            qvimage dst = ftest::mem_image(fe, c.a.w, c.a.h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
            const int s = qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), z, nullptr, 'n');
            if (z < c.frames) {
                EXPECT_EQ(s, 0) << z;
                EXPECT_EQ(fe, bytes(want.begin() + z * fb, want.begin() + (z + 1) * fb)) << z;
            } else {
                EXPECT_EQ(s, QV_EDATA);
            }
        }
    }
    for (const std::string &p : paths) std::remove(p.c_str());
}

// OpenDML index layouts. Field indexes (3 longs per entry, sub-type 1, the
// super index's sub-type 0 or 1 alike) locate each frame's whole chunk by
// their first two words: every frame reads as ffmpeg decodes it, in one RIFF
// or two, and through an "indx" that is itself such an index. Layouts this
// reader does not read (entry sizes other than their sub-type's, unknown
// sub-types, a standard index that says it indexes indexes, a super index
// of other than 4 longs) are refused by the reader, both information calls
// and identification alike: never a frame from a misread entry.
TEST_F(AviTools, OdmlIndexLayouts)
{
    // The frames of 5 x 3 pixels, 24 bits: 6 of them, or 4 split 2 + 2 over two RIFFs.
    auto laid = [](int frames, size_t first_riff, laid_avi::layout ix, laid_avi::layout super, bool direct,
                   laid_avi::layout ix2 = {0, 0, 0}, uint32_t total = 0) {
        laid_avi a;
        a.w = 5, a.h = 3;
        for (int z = 0; z < frames; ++z) a.frame(uint32_t(120 + z));
        a.odml = true;
        a.first_riff = first_riff;
        a.total = a.avih_total = total ? total : uint32_t(frames);
        a.length = uint32_t(frames);
        a.ix = ix;
        a.ix2 = ix2;
        a.super = super;
        a.direct = direct;
        return a;
    };
    const laid_avi::layout standard{2, 0, 1}, field{3, 1, 1}, super{4, 0, 0}, superfield{4, 1, 0};
    // frames: those opened, where not all.
    struct row {
        const char *what;
        laid_avi a;
        int status, frames = -1;
    } cases[] = {
        {"standard index", laid(6, SIZE_MAX, standard, super, false), 0},
        {"field index", laid(6, SIZE_MAX, field, super, false), 0},
        {"field index, super index of sub-type 1", laid(6, SIZE_MAX, field, superfield, false), 0},
        {"field indexes in two RIFFs", laid(4, 2, field, superfield, false), 0},
        {"standard and field indexes", laid(4, 2, standard, super, false, field), 0},
        {"indx a field index itself", laid(6, SIZE_MAX, field, super, true), 0},
        {"sub-type 2 past the total", laid(4, 2, field, super, false, {3, 2, 1}, 2), 0, 2},
        {"sub-type 2 before the total", laid(4, 2, field, super, false, {3, 2, 1}, 4), QV_EDATA},
        {"3 longs of sub-type 0", laid(6, SIZE_MAX, {3, 0, 1}, super, false), QV_EDATA},
        {"2 longs of sub-type 1", laid(6, SIZE_MAX, {2, 1, 1}, super, false), QV_EDATA},
        {"4 longs of sub-type 1", laid(6, SIZE_MAX, {4, 1, 1}, super, false), QV_EDATA},
        {"sub-type 2", laid(6, SIZE_MAX, {3, 2, 1}, super, false), QV_EDATA},
        {"ix00 of type 0", laid(6, SIZE_MAX, {2, 0, 0}, super, false), QV_EDATA},
        {"super index of 2 longs", laid(6, SIZE_MAX, standard, {2, 0, 0}, false), QV_EDATA},
        {"super index of sub-type 2", laid(6, SIZE_MAX, standard, {4, 2, 0}, false), QV_EDATA},
        {"indx of 4 longs per chunk", laid(6, SIZE_MAX, {4, 0, 1}, super, true), QV_EDATA},
        {"indx of timed chunks", laid(6, SIZE_MAX, {2, 0, 2}, super, true), QV_EDATA},
    };
    const size_t n = sizeof cases / sizeof cases[0];
    std::vector<std::string> paths, read;
    for (size_t k = 0; k < n; ++k) {
        paths.push_back(ftest::tmp_path("layout" + std::to_string(k) + ".avi"));
        ftest::write_file(paths[k], cases[k].a.file());
        ftest::write_seed("avi_fuzz", "layout" + std::to_string(k), cases[k].a.file());
        if (cases[k].status == 0) read.push_back(paths[k]);
    }
    const std::vector<bytes> ref = ffmpeg_bgr(read);
    for (size_t k = 0, r = 0; k < n; ++k) {
        const row &c = cases[k];
        const std::string &path = paths[k];
        SCOPED_TRACE(c.what);
        const int frames = c.frames >= 0 ? c.frames : int(c.a.items.size());
        qvimfileinfo info{};
        opened o(path, false);
        ASSERT_EQ(o.status, c.status);
        EXPECT_EQ(opened(path, true).status, c.status);
        EXPECT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), c.status);
        if (c.status == 0) qvimage_aviinfodone(&info);
        EXPECT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), c.status);
        qvio8_fileinfodone(&info);
        if (c.status < 0) continue;
        // ffmpeg decodes every frame laid out.
        const bytes all = c.a.pixels(), want(all.begin(), all.begin() + frames * (all.size() / c.a.items.size()));
        EXPECT_EQ(ref[r++], all);
        EXPECT_EQ(o.img.extent.se.z, frames);
        EXPECT_EQ(o.planes(), want);
        EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), 0);
        ASSERT_EQ(qvimage_avireadinfo(o.h, &info), 0);
        EXPECT_EQ(info.images, frames);
        qvimage_aviinfodone(&info);
        ASSERT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), 0);
        EXPECT_EQ(int64_t(info.fmt.avi.frames), frames);
        qvimage_aviinfodone(&info);
        ASSERT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.images, frames);
        qvio8_fileinfodone(&info);
        // Each frame alone through the front end, last first.
        const size_t fb = size_t(c.a.w) * c.a.h * 3;
        for (int z = frames - 1; z >= 0; --z) {
            bytes fe(fb, 0x5C);
            qvimage dst = ftest::mem_image(fe, c.a.w, c.a.h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
            EXPECT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), z, nullptr, 'n'), 0) << z;
            EXPECT_EQ(fe, bytes(want.begin() + z * fb, want.begin() + (z + 1) * fb)) << z;
        }
    }
    for (const std::string &p : paths) std::remove(p.c_str());
}

// Palette changes ("00pc" chunks, AVIPALCHANGE) between the frames of a pal8
// stream: each frame shows the palette with every change listed before it,
// whatever order the frames are read in, as ffmpeg decodes them. A palette
// record (indexes and one palette) cannot show them: such files are refused
// as index images and described as the colour images they read as.
TEST_F(AviTools, PaletteChanges)
{
    // ffmpeg's file: 2 red frames, then a change, 2 blue frames.
    const std::string ff = ftest::tmp_path("palchange.avi");
    bool ok;
    ftest::run("ffmpeg -v error -y -filter_complex \"color=c=red:s=16x8:r=5:d=0.4[a];color=c=blue:s=16x8:r=5:d=0.4[b];"
               "[a][b]concat=n=2:v=1,split[x][y];[x]palettegen=stats_mode=single:max_colors=4:reserve_transparent=0[p];"
               "[y][p]paletteuse=new=1\" -c:v rawvideo -pix_fmt pal8 '" + ff + "'", &ok);
    ASSERT_TRUE(ok);
    {
        const bytes b = ftest::read_file(ff);
        ASSERT_NE(find(b, "00pc"), std::string::npos);
        const bytes ref = ffmpeg_frames(ff, "bgr24");
        ASSERT_EQ(ref.size(), 4 * 16 * 8 * 3u);
        EXPECT_EQ(bytes(ref.begin(), ref.begin() + 3), (bytes{0, 0, 255}));
        EXPECT_EQ(bytes(ref.end() - 3, ref.end()), (bytes{255, 0, 0}));
        opened o(ff, false);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.planes(), ref);
        opened q(ff, false, 1);
        ASSERT_EQ(q.status, 0);
        bytes rgb = ref;
        for (size_t i = 0; i < rgb.size(); i += 3) std::swap(rgb[i], rgb[i + 2]);
        EXPECT_EQ(q.planes(), rgb);
        EXPECT_EQ(opened(ff, true).status, QV_ENOTOFFERED);
        // The front end, frames in reverse order; a palette destination is refused.
        const size_t fb = 16 * 8 * 3;
        for (int z = 3; z >= 0; --z) {
            bytes fe(fb, 0);
            qvimage dst = ftest::mem_image(fe, 16, 8, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
            ASSERT_EQ(qvio8_aviread(nullptr, &dst, nullptr, ff.c_str(), z, nullptr, 'n'), 0);
            EXPECT_EQ(fe, bytes(ref.begin() + z * fb, ref.begin() + (z + 1) * fb)) << z;
        }
        bytes idx(16 * 8), pal(256 * 3);
        qvimage di = ftest::mem_image(idx, 16, 8, QVIM_UINT8, 8, 1, QVIM_HINT_PALETTE);
        qvimage dp = ftest::mem_image(pal, 256, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        EXPECT_EQ(qvio8_aviread(nullptr, &di, &dp, ff.c_str(), 0, nullptr, 'n'), QV_ENOTOFFERED);
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(ff.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.images, 4);
        EXPECT_EQ(info.data.pixies, 3);
        qvio8_fileinfodone(&info);
        ASSERT_EQ(qvimage_aviinfo(&info, ff.c_str(), nullptr, 0), 0);
        EXPECT_EQ(info.images, 4);
        qvimage_aviinfodone(&info);
    }
    std::remove(ff.c_str());

    // Hand-built files: 150 frames with a change before most (past the palettes
    // kept every 64 changes), changes of part of the palette and of all 256
    // entries; AVI 1.0 and OpenDML (the changes listed in ix00, found by the
    // stream header's flag or by entries not marked as key frames).
    auto many = [](bool odml, uint32_t flags, bool mark) {
        laid_avi a;
        a.bits = 8;
        for (int i = 0; i < 256; ++i) a.colours[i] = uint32_t(i * 0x010203) & 0xFFFFFF;
        for (int z = 0; z < 150; ++z) {
            if (z % 5 != 4) {
                std::vector<uint32_t> e;
                for (int i = 0; i < 1 + z % 3; ++i) e.push_back(uint32_t(z * 7919 + i * 104729) & 0xFFFFFF);
                a.change(z % 8, e);
            }
            if (z == 77) {
                std::vector<uint32_t> all(256);
                for (int i = 0; i < 256; ++i) all[i] = uint32_t(0x400000 + i * 0x0101);
                a.change(0, all);
            }
            a.frame(300 + z);
        }
        a.total = a.avih_total = a.length = 150;
        a.odml = odml;
        a.first_riff = 200;  // frames 0..119 and their changes in the first RIFF
        a.strh_flags = flags;
        a.mark_changes = mark;
        return a;
    };
    struct row {
        const char *what;
        laid_avi a;
    } cases[] = {
        {"AVI 1.0", many(false, 0, false)},
        {"OpenDML, flag", many(true, 0x10000, false)},
        {"OpenDML, changes not key frames", many(true, 0, true)},
    };
    std::vector<std::string> paths;
    for (const row &c : cases) {
        paths.push_back(ftest::tmp_path("palchanges" + std::to_string(paths.size()) + ".avi"));
        ftest::write_file(paths.back(), c.a.file());
    }
    const std::vector<bytes> decoded = ffmpeg_bgr(paths);
    for (size_t k = 0; k < paths.size(); ++k) {
        const row &c = cases[k];
        const std::string &path = paths[k];
        SCOPED_TRACE(c.what);
        const bytes want = c.a.pixels();
        ASSERT_EQ(want.size(), 150 * 16 * 8 * 3u);
        EXPECT_EQ(decoded[k], want);
        opened o(path, false);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.img.extent.se.z, 150);
        EXPECT_EQ(o.planes(), want);
        // Frames in a scattered order, each read whole.
        const size_t fb = 16 * 8 * 3;
        ASSERT_EQ(o.img.ioset(&o.img, 0, 0x201, 7), 1);
        for (int k = 0; k < 150; ++k) {
            const int z = (k * 67 + 13) % 150;
            bytes fr(fb);
            for (int y = 0; y < 8; ++y) o.img.ioread(&o.img, 0, fr.data() + y * 48, 16, 0, y, z);
            ASSERT_EQ(fr, bytes(want.begin() + z * fb, want.begin() + (z + 1) * fb)) << z;
        }
        EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), 0);
        EXPECT_EQ(opened(path, true).status, QV_ENOTOFFERED);
        if (k > 0) std::remove(path.c_str());
    }

    // Damaged changes: a chunk shorter than its entries, a change listed
    // before one it follows in the file.
    const std::string &path = paths[0];
    laid_avi a = many(false, 0, false);
    bytes b = a.file();
    const size_t pc = find(b, "00pc", find(b, "movi"));
    set32(b, pc + 4, 4);
    b[pc + 8 + 1] = 2;  // two entries in a chunk of none
    ftest::write_file(path, b);
    EXPECT_EQ(opened(path, false).status, QV_EDATA);
    b = a.file();
    const size_t idx1 = find(b, "idx1") + 8;
    ASSERT_EQ(std::memcmp(b.data() + idx1, "00pc", 4), 0);
    ASSERT_EQ(std::memcmp(b.data() + idx1 + 32, "00pc", 4), 0);  // change, frame, change
    const uint32_t first = le32(b, idx1 + 8);
    set32(b, idx1 + 8, le32(b, idx1 + 32 + 8));
    set32(b, idx1 + 32 + 8, first);
    ftest::write_file(path, b);
    EXPECT_EQ(opened(path, false).status, QV_EDATA);
    std::remove(path.c_str());
}

// 20,000 palette changes of one entry each (a file of about 640 KB), a frame
// after every 1,000: the open gathers them in memory that grows with their
// bytes, not one reallocation per change (under the address sanitizer, whose
// blocks never grow in place, that cost 39 s and 1.4 GB), and every frame
// shows the changes before it.
TEST(Avi, ManyPaletteChanges)
{
    laid_avi a;
    a.w = 4, a.h = 2, a.bits = 8;
    for (int i = 0; i < 8; ++i) a.colours[i] = uint32_t(0x102030 * (i + 1)) & 0xFFFFFF;
    for (int k = 0; k < 20000; ++k) {
        a.change(k % 8, {uint32_t(k) * 2654435761u & 0xFFFFFF});
        if (k % 1000 == 999) a.frame(uint32_t(k));
    }
    a.length = a.avih_total = 20;
    const std::string path = ftest::tmp_path("manychanges.avi");
    const bytes file = a.file();
    ASSERT_LT(file.size(), 700000u);
    ftest::write_file(path, file);
    int status = 0, depth = 0;
    bytes planes;
    const callcost::cost c = callcost::of([&] {
        opened o(path, false);
        status = o.status;
        depth = o.img.extent.se.z;
        planes = o.planes();
    });
    ASSERT_EQ(status, 0);
    EXPECT_EQ(depth, 20);
    EXPECT_EQ(planes, a.pixels());
    // The changes' bytes are 6 x 20,000; the index and the file window add
    // less than a megabyte. The bound holds under the sanitizer too.
    EXPECT_LT(c.peak_rise_kib, 16 * 1024);
    if (callcost::bounded) {
        EXPECT_LT(c.cpu_seconds, 0.05);
    }
    std::remove(path.c_str());
}

// Damage the index or a frame's chunk: refused at open where the index
// cannot be this file's, else the damaged frame reads as zeros with QV_EDATA
// (no byte of another chunk in its pixels) and the others read as stored.
TEST(Avi, DamagedFramesAndIndexes)
{
    struct row {
        const char *what;
        uint32_t shift;
        int damage;
        bool absolute, unpadded = false;
        int open;  // the reader's answer
    } cases[] = {
        {"idx1 offsets land on no chunk", 2, built_avi::none, false, false, QV_EDATA},
        {"absolute idx1 offsets land on no chunk", 2, built_avi::none, true, false, QV_EDATA},
        {"index entry past the end of the file", 0, built_avi::entry_past_end, false, false, QV_EDATA},
        {"absolute index entry past the end of the file", 0, built_avi::entry_past_end, true, false, QV_EDATA},
        {"frame chunk 2 bytes short", 0, built_avi::short_chunk, false, false, 0},
        {"frame chunk 2 bytes short, absolute offsets", 0, built_avi::short_chunk, true, false, 0},
        {"unpadded rows, frame chunk 2 bytes short", 0, built_avi::short_chunk, false, true, 0},
        {"unpadded rows, a frame chunk of padded rows", 0, built_avi::long_chunk, false, true, 0},
        {"index entry on another stream's chunk", 0, built_avi::other_id, false, false, 0},
    };
    const std::string path = ftest::tmp_path("damaged.avi");
    for (const row &c : cases) {
        SCOPED_TRACE(c.what);
        built_avi a;
        a.shift = c.shift;
        a.absolute = c.absolute;
        a.unpadded = c.unpadded;
        a.damaged = 1;
        a.damage = decltype(a.damage)(c.damage);
        ftest::write_file(path, a.file());
        {
            opened o(path, false);
            EXPECT_EQ(o.status, c.open);
            if (o.status == 0 && c.open == 0) {
                const bytes got = o.planes();
                bytes want = a.pixels(0);
                want.resize(want.size() * 2, 0);  // frame 1: zeros
                const bytes last = a.pixels(2);
                want.insert(want.end(), last.begin(), last.end());
                EXPECT_EQ(got, want);
                EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), QV_EDATA);
            }
        }
        bytes fe(size_t(3) * a.w * a.h, 0x5C);
        qvimage dst = ftest::mem_image(fe, a.w, a.h, QVIM_UINT8, 8, 3, QVIM_HINT_BGR);
        EXPECT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), 1, nullptr, 'n'), QV_EDATA);
        // Nothing of the file: zeros, or the destination as it was.
        EXPECT_TRUE(std::all_of(fe.begin(), fe.end(), [](uint8_t v) { return v == 0 || v == 0x5C; }));
        EXPECT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), 0, nullptr, 'n'), c.open);
        if (c.open == 0) {
            EXPECT_EQ(fe, a.pixels(0));
        }
    }
    std::remove(path.c_str());
}

// A small own file changed in one place, with what the reader answers.
TEST(Avi, MalformedFiles)
{
    frames f(7, 3, 2, 24);
    params p;
    const std::string path = ftest::tmp_path("good.avi"), bad = ftest::tmp_path("bad.avi");
    qvimage3 img = f.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 0);
    const bytes good = ftest::read_file(path);
    const size_t strh = find(good, "strh") + 8, strf = find(good, "strf") + 8, idx1 = find(good, "idx1");
    struct mutation {
        const char *what;
        size_t at;
        uint32_t value;
        int status;
    } cases[] = {
        {"not RIFF", 0, 0x46464952u + 1, QV_EDATA},
        {"form type", 8, 0x20495641u + 1, QV_EDATA},
        {"audio stream", strh, 0x73647561u, QV_EDATA},
        {"strh too short", strh - 4, 40, QV_EDATA},
        {"header size", strf, 44, QV_EDATA},
        {"width INT32_MIN", strf + 4, 0x80000000u, QV_EDATA},
        {"zero height", strf + 8, 0, QV_EDATA},
        {"bit count 16: valid, not read", strf + 12, 1 | 16 << 16, QV_ENOTOFFERED},
        {"bit count 32: valid, not read", strf + 12, 1 | 32 << 16, QV_ENOTOFFERED},
        {"bit count 2", strf + 12, 1 | 2 << 16, QV_EDATA},
        {"compressed", strf + 16, 0x47504A4D, QV_ENOTOFFERED},
        {"colours used", strf + 32, 300, QV_EDATA},
        {"row longer than the file", strf + 4, 0x10000000u, QV_EDATA},
        {"more frames than idx1 holds", strh + 32, 3, QV_EDATA},
        {"huge stream length", strh + 32, 0xFFFFFFF0u, QV_EDATA},
        {"idx1 of other chunks", idx1 + 8, 0x62773130u, QV_EDATA},
        {"chunk size past the file", find(good, "hdrl") - 4, 0xFFFFFFF0u, QV_EDATA},
        {"RIFF size past the file", 4, 0xFFFFFFF0u, 0},
        {"odd stream rectangle", strh + 48, 0xFFFFFFFFu, 0},
    };
    for (const mutation &m : cases) {
        SCOPED_TRACE(m.what);
        bytes b = good;
        set32(b, m.at, m.value);
        ftest::write_file(bad, b);
        opened o(bad, false);
        EXPECT_EQ(o.status, m.status);
        if (m.status < 0) {
            EXPECT_EQ(o.h, nullptr);
            EXPECT_STREQ(o.img.tag, "NULL3");
        }
    }
    // Every truncation fails cleanly or opens.
    for (size_t len = 0; len < good.size(); len += 7) {
        ftest::write_file(bad, bytes(good.begin(), good.begin() + len));
        opened o(bad, true);
        if (o.status == 0) o.planes();
        else EXPECT_EQ(o.h, nullptr);
    }
    // A negative height: stored top-down.
    bytes b = good;
    set32(b, strf + 8, uint32_t(-3));
    ftest::write_file(bad, b);
    {
        opened o(bad, false);
        ASSERT_EQ(o.status, 0);
        const bytes got = o.planes();
        const size_t row = 21;
        for (int z = 0; z < 2; ++z)
            for (int y = 0; y < 3; ++y)
                EXPECT_EQ(bytes(got.begin() + (z * 3 + y) * row, got.begin() + (z * 3 + y + 1) * row),
                          bytes(f.data.begin() + (z * 3 + 2 - y) * row, f.data.begin() + (z * 3 + 3 - y) * row));
    }
    std::remove(path.c_str());
    std::remove(bad.c_str());
}

// Windows (near z included), single components, frame order, and a read
// error left pending for aeiou 'e'.
TEST(Avi, ReadingThroughTheFrame)
{
    frames f(6, 4, 3, 24);
    params p;
    const std::string path = ftest::tmp_path("frame.avi");
    qvimage3 img = f.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 0);
    opened o(path, false);
    ASSERT_EQ(o.status, 0);
    EXPECT_STREQ(o.img.tag, "QVIMAVI");
    EXPECT_FLOAT_EQ(o.img.hints.zsize, 1.0f / 30);
    qvxyzwind w{{1, 2, 1}, {4, 4, 3}};
    o.img.xwind(&o.img, &w, 's');
    const bytes got = o.planes();
    ASSERT_EQ(got.size(), 3u * 2 * 2 * 3);
    for (int z = 0; z < 2; ++z)
        for (int y = 0; y < 2; ++y)
            for (int x = 0; x < 3; ++x)
                for (int c = 0; c < 3; ++c)
                    ASSERT_EQ(got[((z * 2 + y) * 3 + x) * 3 + c], f.data[(((z + 1) * 4 + y + 2) * 6 + x + 1) * 3 + c]);
    // Frame order, green alone: pixel (1, 2) of the window's two frames.
    ASSERT_EQ(o.img.ioset(&o.img, 4, 0x201, 2), 1);
    uint8_t g[2];
    EXPECT_EQ(o.img.ioread(&o.img, 0, g, 2, 1, 0, 0), 2u);
    EXPECT_EQ(g[0], f.data[((1 * 4 + 2) * 6 + 2) * 3 + 1]);
    EXPECT_EQ(g[1], f.data[((2 * 4 + 2) * 6 + 2) * 3 + 1]);
    std::remove(path.c_str());

    // Read through 4 KiB windows; then the file loses its frames while open:
    // zeros and a pending -7, answered once.
    frames big(64, 64, 3, 24);
    qvimage3 bimg = big.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &bimg, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 0);
    opened t(path, false, 0, 0, 12);
    ASSERT_EQ(t.status, 0);
    EXPECT_EQ(t.planes(), big.data);  // rows across window boundaries
    ASSERT_EQ(::truncate(path.c_str(), 300), 0);
    ASSERT_EQ(t.img.ioset(&t.img, 0, 0x201, 7), 1);
    uint8_t row[9];
    EXPECT_EQ(t.img.ioread(&t.img, 0, row, 3, 0, 1, 1), 3u);
    EXPECT_EQ(bytes(row, row + 9), bytes(9, 0));
    EXPECT_EQ(int(t.img.aeiou(&t.img, 'e', 0, 0, nullptr)), QV_EIO);
    EXPECT_EQ(int(t.img.aeiou(&t.img, 'e', 1, 0, nullptr)), QV_EIO);
    EXPECT_EQ(int(t.img.aeiou(&t.img, 'e', 1, 0, nullptr)), 0);
    std::remove(path.c_str());
}

// Whole planes copied into memory images come straight from the file in runs
// of rows: stored bottom up and top down, rows with and without pad bytes,
// red first on request, windows of the plane, lines with gaps between them,
// a whole frame in one wrapping read; a file cut short gives zeros and a
// pending -7 as row by row.
TEST(Avi, PlanesCopiedStraightIntoMemory)
{
    const std::string path = ftest::tmp_path("straight.avi");
    params p;
    for (const int w : {5, 8})
        for (const bool topdown : {false, true})
            for (const int rgb : {0, 1}) {
                SCOPED_TRACE(testing::Message() << "w " << w << " topdown " << topdown << " rgb " << rgb);
                const int h = 7, d = 2;
                frames f(w, h, d, 24);
                qvimage3 img = f.image3();
                ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 0);
                if (topdown) {
                    // A negative height: the same stored rows, read top down.
                    bytes b = ftest::read_file(path);
                    set32(b, find(b, "strf") + 8 + 8, uint32_t(-h));
                    ftest::write_file(path, b);
                }
                // Frame z's pixel (x, y) as read: rows reversed when the file says top down.
                auto want = [&](int z, int x, int y, int c) {
                    const int sy = topdown ? h - 1 - y : y, sc = rgb ? 2 - c : c;
                    return f.data[((size_t(z) * h + sy) * w + x) * 3 + sc];
                };
                opened o(path, false, rgb);
                ASSERT_EQ(o.status, 0);
                for (int z = 0; z < d; ++z) {
                    qvimage plane;
                    ASSERT_EQ(qvimage_def2from3(&plane, &o.img, 0, 2, z, 0), 0);
                    // What lets the copy read straight into memory: a file
                    // behind the plane, never memory.
                    ASSERT_EQ(plane.aeiou(&plane, qv::query_file_backed, 0, 0, nullptr), 1u);
                    // The whole plane into contiguous lines, and into lines 4 bytes apart.
                    for (const int pitch : {0, w * 3 + 4}) {
                        std::vector<uint8_t> out(size_t(pitch ? pitch : w * 3) * h, 0xAA);
                        qvimage dst;
                        qvxy dims{w, h};
                        ASSERT_EQ(qvimage_memory(&dst, out.data(), &dims, pitch, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0), 0);
                        ASSERT_EQ(dst.aeiou(&dst, qv::query_file_backed, 0, 0, nullptr), 0u);
                        ASSERT_EQ(qvip8_copy(nullptr, &plane, &dst), 0);
                        for (int y = 0; y < h; ++y)
                            for (int x = 0; x < w; ++x)
                                for (int c = 0; c < 3; ++c)
                                    ASSERT_EQ(out[size_t(y) * (pitch ? pitch : w * 3) + x * 3 + c], want(z, x, y, c))
                                        << "pitch " << pitch << " at " << x << "," << y << "," << c;
                        if (pitch) {
                            EXPECT_EQ(out[size_t(w) * 3], 0xAA);  // the gap after line 0
                        }
                        // The plane is left reading line by line, as the copy found it.
                        std::vector<uint8_t> two(size_t(w) * 6);
                        EXPECT_EQ(plane.ioread(&plane, 0, two.data(), uint32_t(2 * w), 0, 0), uint32_t(w));
                    }
                    // Windows of the plane: full-width rows 2 .. h - 2, and columns 1 .. w - 2.
                    for (const qvxywind win : {qvxywind{{0, 2}, {w, h - 1}}, qvxywind{{1, 0}, {w - 1, h}}}) {
                        qvimage part = plane;
                        ASSERT_EQ(qvimage_setwind(&part, win.nw.x, win.nw.y, win.se.x, win.se.y), 0);
                        const int ww = win.se.x - win.nw.x, wh = win.se.y - win.nw.y;
                        std::vector<uint8_t> out(size_t(ww) * wh * 3);
                        qvimage dst;
                        qvxy dims{ww, wh};
                        ASSERT_EQ(qvimage_memory(&dst, out.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0), 0);
                        ASSERT_EQ(qvip8_copy(nullptr, &part, &dst), 0);
                        for (int y = 0; y < wh; ++y)
                            for (int x = 0; x < ww; ++x)
                                for (int c = 0; c < 3; ++c)
                                    ASSERT_EQ(out[(size_t(y) * ww + x) * 3 + c], want(z, x + win.nw.x, y + win.nw.y, c))
                                        << "window from " << win.nw.x << "," << win.nw.y;
                    }
                }
                // Frame 0's last row and all of frame 1 in one read of the
                // three-dimensional image, running on.
                ASSERT_EQ(o.img.ioset(&o.img, QVIM_SCAN_WRAP, 0x201, 7), 1);
                std::vector<uint8_t> run(size_t(w) * (h + 1) * 3);
                ASSERT_EQ(o.img.ioread(&o.img, 0, run.data(), uint32_t(w) * (h + 1), 0, h - 1, 0), uint32_t(w) * (h + 1));
                for (int k = 0; k <= h; ++k)
                    for (int x = 0; x < w; ++x)
                        for (int c = 0; c < 3; ++c)
                            ASSERT_EQ(run[(size_t(k) * w + x) * 3 + c], k == 0 ? want(0, x, h - 1, c) : want(1, x, k - 1, c))
                                << "run row " << k;
            }

    // Cut short while open (4 KiB windows, none of them over the middle
    // frame): the rows the file lost are zeros, with -7 pending.
    frames f(64, 64, 3, 24);
    qvimage3 img = f.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 0);
    opened o(path, false, 0, 0, 12);
    ASSERT_EQ(o.status, 0);
    ASSERT_EQ(::truncate(path.c_str(), 300), 0);
    qvimage plane;
    ASSERT_EQ(qvimage_def2from3(&plane, &o.img, 0, 2, 1, 0), 0);
    std::vector<uint8_t> out(64 * 64 * 3, 0xAA);
    qvimage dst;
    qvxy dims{64, 64};
    ASSERT_EQ(qvimage_memory(&dst, out.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0), 0);
    ASSERT_EQ(qvip8_copy(nullptr, &plane, &dst), 0);
    EXPECT_EQ(out, std::vector<uint8_t>(out.size(), 0));
    EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), QV_EIO);
    std::remove(path.c_str());
}

// A palette image and the component-order flags: the palette lands in the
// stream format, red-first images and palettes are stored blue first.
TEST_F(AviTools, PalettesAndComponentOrder)
{
    frames f(5, 3, 2, 4);
    bytes paldata(16 * 3);
    for (int i = 0; i < 16; ++i) paldata[3 * i] = uint8_t(10 * i), paldata[3 * i + 1] = 7, paldata[3 * i + 2] = uint8_t(255 - i);
    qvimage pal = ftest::mem_image(paldata, 16, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
    params p;
    const std::string path = ftest::tmp_path("pal.avi");
    qvimage3 img = f.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &img, &pal, path.c_str(), nullptr, 0, &p.rec, 0, 1, 1), 0);
    opened o(path, true, 1);  // delivered red first again
    ASSERT_EQ(o.status, 0);
    EXPECT_EQ(o.img.data.colorhint, QVIM_HINT_PALETTE);
    EXPECT_EQ(o.img.data.use.bitsused, 4u);
    EXPECT_EQ(o.planes(), f.data);
    EXPECT_EQ(ftest::read_all(&o.pal), paldata);
    const bytes ref = ffmpeg_frames(path, "rgb24");
    for (size_t i = 0; i < f.data.size(); ++i)
        ASSERT_EQ(bytes(ref.begin() + 3 * i, ref.begin() + 3 * i + 3),
                  bytes(paldata.begin() + 3 * f.data[i], paldata.begin() + 3 * f.data[i] + 3)) << i;

    frames c(3, 2, 2, 24);
    qvimage3 cimg = c.image3();
    ASSERT_EQ(qvimage3_aviwrite(nullptr, &cimg, nullptr, path.c_str(), nullptr, 0, &p.rec, 1, 0, 2), 0);
    EXPECT_EQ(ffmpeg_frames(path, "rgb24"), c.data);

    // 1- and 4-bit palettes whose entry i is (i, i, i) are near-black colours,
    // not a grey ramp: index images with their palette, or the entries looked
    // up, as ffmpeg shows them.
    for (const int bits : {1, 4}) {
        SCOPED_TRACE(std::to_string(bits) + " bits");
        frames n(5, 3, 2, bits);
        bytes near(size_t(3) << bits);
        for (size_t i = 0; i < near.size(); ++i) near[i] = uint8_t(i / 3);
        qvimage npal = ftest::mem_image(near, 1 << bits, 1, QVIM_UINT8, 8, 3, QVIM_HINT_RGB);
        qvimage3 nimg = n.image3();
        ASSERT_EQ(qvimage3_aviwrite(nullptr, &nimg, &npal, path.c_str(), nullptr, 0, &p.rec, 0, 1, 1), 0);
        const bytes ref = ffmpeg_frames(path, "rgb24");
        bytes want;
        for (uint8_t v : n.data) want.insert(want.end(), 3, v);
        EXPECT_EQ(ref, want);
        {
            opened ix(path, true, 1);
            ASSERT_EQ(ix.status, 0);
            EXPECT_EQ(ix.img.data.colorhint, QVIM_HINT_PALETTE);
            EXPECT_EQ(ix.planes(), n.data);
            EXPECT_EQ(ftest::read_all(&ix.pal), near);
            qvimfileinfo info;
            ASSERT_EQ(qvimage_avireadinfo(ix.h, &info), 0);
            EXPECT_EQ(info.fmt.avi.palettekind, 1);
            qvimage_aviinfodone(&info);
        }
        opened col(path, false, 1);
        ASSERT_EQ(col.status, 0);
        EXPECT_EQ(col.planes(), ref);
    }
    std::remove(path.c_str());
}

// Sequences: more frames than expected, refused and stopped adds, failures.
TEST_F(AviTools, Sequences)
{
    const std::string path = ftest::tmp_path("seq.avi");
    frames f(4, 3, 12, 8);
    params p;
    ASSERT_EQ(write_sequence(f, path, p, QVIM_AVI_KIND_AVI1, 10), 0);
    {
        const bytes b = ftest::read_file(path);
        EXPECT_EQ(le32(b, find(b, "idx1") + 4), 12u * 16);
        EXPECT_EQ(le32(b, find(b, "avih") + 8 + 16), 12u);
        EXPECT_EQ(le32(b, find(b, "strh") + 8 + 32), 12u);
        opened o(path, true);
        EXPECT_EQ(o.planes(), f.data);
    }
    EXPECT_EQ(pal8_indexes(ffmpeg_frames(path, "pal8"), 12), f.data);

    // Frame 1 stopped on its second row (positive): dropped, the handle goes on;
    // a frame of another size is refused and the handle goes on too.
    void *h = nullptr;
    qvimage first = f.image2(0);
    ASSERT_EQ(qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &first, nullptr, &p.rec, 0, 0, 3, 2), 0);
    for (int z = 0; z < 4; ++z) {
        qvimage img = f.image2(z);
        ftest::abort_rec stop(z == 1 ? 5 : 0, 2);
        EXPECT_EQ(qvimage_aviwriteadd(stop.rec(), &h, path.c_str(), nullptr, 0, &img, nullptr, nullptr, 0, 0),
                  z == 1 ? 5 : 0);
        ASSERT_NE(h, nullptr);
    }
    frames other(5, 3, 1, 8);
    qvimage wrong = other.image2(0);
    EXPECT_EQ(qvimage_aviwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &wrong, nullptr, nullptr, 0, 0), QV_EARG);
    ASSERT_EQ(qvimage_aviwritedone(nullptr, &h, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(h, nullptr);
    bytes kept = f.frame(0);
    for (int z : {2, 3}) {
        const bytes fr = f.frame(z);
        kept.insert(kept.end(), fr.begin(), fr.end());
    }
    EXPECT_EQ(pal8_indexes(ffmpeg_frames(path, "pal8"), 12), kept);
    EXPECT_NE(ffprobe(path).find("nb_read_frames=3"), std::string::npos);
    {
        opened o(path, true);
        EXPECT_EQ(o.planes(), kept);
        const bytes b = ftest::read_file(path);
        EXPECT_EQ(le32(b, find(b, "dmlh") + 8), 3u);
    }

    // No frame at all: a valid file of depth 0.
    ASSERT_EQ(qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &first, nullptr, &p.rec, 0, 0, 5, 2), 0);
    ASSERT_EQ(qvimage_aviwritedone(nullptr, &h, path.c_str(), nullptr, 0), 0);
    {
        opened o(path, false);
        ASSERT_EQ(o.status, 0);
        EXPECT_EQ(o.img.extent.se.z, 0);
        const bytes b = ftest::read_file(path);
        EXPECT_EQ(le32(b, find(b, "strh") + 8 + 32), 0u);
        EXPECT_EQ(le32(b, find(b, "indx") + 8 + 4), 1u);
    }

    // A negative answer after the first row ends the sequence and removes the file.
    ASSERT_EQ(qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &first, nullptr, &p.rec, 0, 0, 3, 1), 0);
    ftest::abort_rec neg(-3, 2);
    EXPECT_EQ(qvimage_aviwriteadd(neg.rec(), &h, path.c_str(), nullptr, 0, &first, nullptr, nullptr, 0, 0), -3);
    EXPECT_EQ(h, nullptr);
    EXPECT_FALSE(ftest::exists(path));
    std::remove(path.c_str());
}

// The front end's one-frame read: a frame the file does not hold (below 0,
// at or past the count, any frame of a file without frames) is refused and
// the destination left as it was; the sequence read keeps copying what exists.
TEST(Avi, FrontEndFrameRange)
{
    const std::string path = ftest::tmp_path("range.avi");
    frames f(5, 4, 3, 8);
    params p;
    ASSERT_EQ(write_sequence(f, path, p, QVIM_AVI_KIND_AVI1, 3), 0);
    bytes px(f.frame_bytes(), 0x5C);
    qvimage dst;
    const qvxy dims{f.w, f.h};
    ASSERT_EQ(qvimage_memory(&dst, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    for (int frame : {0, 2}) {
        EXPECT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), frame, nullptr, 0), 0);
        EXPECT_EQ(px, f.frame(frame));
    }
    for (int frame : {3, 4, 1000, -1, INT_MIN}) {
        SCOPED_TRACE(frame);
        std::fill(px.begin(), px.end(), 0x5C);
        EXPECT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), frame, nullptr, 0), QV_EDATA);
        EXPECT_EQ(px, bytes(px.size(), 0x5C));
    }
    // Sequences: a start past the last frame copies nothing and is no error.
    bytes two(2 * f.frame_bytes(), 0x33);
    qvimage3 dst3;
    const qvxyz dims3{f.w, f.h, 2};
    ASSERT_EQ(qvimage3_memory(&dst3, two.data(), &dims3, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvio8_avireadseq(nullptr, &dst3, nullptr, path.c_str(), 2, nullptr, 0), 0);
    EXPECT_EQ(bytes(two.begin(), two.begin() + static_cast<long>(f.frame_bytes())), f.frame(2));
    EXPECT_EQ(bytes(two.begin() + static_cast<long>(f.frame_bytes()), two.end()), bytes(f.frame_bytes(), 0x33));
    std::fill(two.begin(), two.end(), 0x33);
    EXPECT_EQ(qvio8_avireadseq(nullptr, &dst3, nullptr, path.c_str(), 3, nullptr, 0), 0);
    EXPECT_EQ(two, bytes(two.size(), 0x33));

    // A file without frames: every frame is missing.
    void *h = nullptr;
    qvimage first = f.image2(0);
    ASSERT_EQ(qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &first, nullptr, &p.rec, 0, 0, 2,
                                   QVIM_AVI_KIND_AVI1), 0);
    ASSERT_EQ(qvimage_aviwritedone(nullptr, &h, path.c_str(), nullptr, 0), 0);
    std::fill(px.begin(), px.end(), 0x5C);
    EXPECT_EQ(qvio8_aviread(nullptr, &dst, nullptr, path.c_str(), 0, nullptr, 0), QV_EDATA);
    EXPECT_EQ(px, bytes(px.size(), 0x5C));
    EXPECT_EQ(qvio8_avireadseq(nullptr, &dst3, nullptr, path.c_str(), 0, nullptr, 0), 0);
    std::remove(path.c_str());
}

// One-shot writes: a frame stopped with a positive answer is dropped, a
// negative answer removes the file; argument checks; the 4 GiB limit of AVI
// 1.0 refused before anything is written.
TEST_F(AviTools, OneShotStopsAndRefusals)
{
    const std::string path = ftest::tmp_path("stop.avi");
    frames f(4, 3, 3, 24);
    params p;
    qvimage3 img = f.image3();
    // Asked (0,0), (1,-3), rows 1..3, (2,-3), row 1 stops frame 1.
    ftest::abort_rec pos(9, 6);
    ASSERT_EQ(qvimage3_aviwrite(pos.rec(), &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 0);
    ASSERT_GE(pos.calls.size(), 8u);
    EXPECT_EQ(pos.calls[1], std::make_pair(1, -3));
    EXPECT_EQ(pos.calls[2], std::make_pair(1, 3));
    // The stop answered every question from its first: frames 1 and 2 both dropped.
    EXPECT_EQ(ffmpeg_frames(path, "bgr24"), f.frame(0));
    ftest::abort_rec neg(-4, 3);
    EXPECT_EQ(qvimage3_aviwrite(neg.rec(), &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 2), -4);
    EXPECT_FALSE(ftest::exists(path));
    ftest::abort_rec early(7, 0);
    EXPECT_EQ(qvimage3_aviwrite(early.rec(), &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), 7);
    EXPECT_FALSE(ftest::exists(path));

    EXPECT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, nullptr, 0, 0, 1), QV_EARG);
    EXPECT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 3), QV_EARG);
    frames two(4, 3, 1, 2);
    qvimage3 bad = two.image3();
    EXPECT_EQ(qvimage3_aviwrite(nullptr, &bad, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), QV_EARG);
    qvxyzwind empty{{0, 0, 0}, {0, 3, 3}};
    img.xwind(&img, &empty, 's');
    EXPECT_EQ(qvimage3_aviwrite(nullptr, &img, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), QV_EARG);
    EXPECT_FALSE(ftest::exists(path));
    void *h = nullptr;
    qvimage one = f.image2(0);
    EXPECT_EQ(qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &one, nullptr, nullptr, 0, 0, 3, 1), QV_EARG);
    EXPECT_EQ(qvimage_aviwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &one, nullptr, nullptr, 0, 0), QV_EARG);
    EXPECT_EQ(qvimage_aviwritedone(nullptr, &h, path.c_str(), nullptr, 0), QV_EARG);

    // 300 frames of 16 MiB: never read, refused at once.
    std::vector<uint8_t> tiny(16);
    qvimage3 huge;
    qvxyz dims{4096, 4096, 300};
    ASSERT_EQ(qvimage3_memory(&huge, tiny.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0), 0);
    EXPECT_EQ(qvimage3_aviwrite(nullptr, &huge, nullptr, path.c_str(), nullptr, 0, &p.rec, 0, 0, 1), QV_EDATA);
    EXPECT_FALSE(ftest::exists(path));
}

// The outside tools read no input of the test's: ffmpeg, which reads a key from its input every
// tenth of a second as it works, writes and decodes every frame while the test's own input holds
// nothing but 'q' (quit at once, with status 0).
TEST_F(AviTools, ToolsReadNoInputOfTheTest)
{
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    const std::string keys(256, 'q');
    ASSERT_EQ(::write(fds[1], keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
    ::close(fds[1]);
    const int saved = ::dup(0);
    ASSERT_GE(saved, 0);
    ASSERT_EQ(::dup2(fds[0], 0), 0);
    ::close(fds[0]);
    const std::string path = ftest::tmp_path("keys.avi");
    bool wrote = false;
    ftest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=16x8:rate=25 -frames:v 40 -c:v rawvideo -pix_fmt bgr24 '" +
                   path + "'",
               &wrote);
    int depth = -1;
    {
        opened o(path, false);
        if (o.status == 0) depth = o.img.extent.se.z;
    }
    const bytes decoded = ffmpeg_frames(path, "bgr24");
    ::dup2(saved, 0);
    ::close(saved);
    std::remove(path.c_str());
    EXPECT_TRUE(wrote);
    EXPECT_EQ(depth, 40) << "frames ffmpeg wrote";
    EXPECT_EQ(decoded.size(), size_t(40) * 16 * 8 * 3) << "bytes of the frames ffmpeg decoded";
}

#if defined(NDEBUG) && !defined(__SANITIZE_ADDRESS__)
constexpr bool big_files = true;
#else
constexpr bool big_files = false;
#endif

// Beyond 1 GiB (Release builds only): ffmpeg's OpenDML file (AVIX segment,
// super index of type 0, ix00) read by us; our two-segment file read back by
// us and by ffprobe. The files, 1.03 GiB and 1.0 GiB one after the other, need
// room in the temporary folder: the test looks first, and says so when there
// is too little (a failure where every tool is required, a skip otherwise),
// rather than fail half-way through a write. Both files are removed at the
// end, also when an assertion ends the test.
TEST_F(AviTools, BeyondOneGibibyte)
{
    if (!big_files) GTEST_SKIP() << "Release builds only";
    const std::string path = ftest::tmp_path("big.avi");
    struct removed_at_end {
        const std::string &path;
        ~removed_at_end() { std::remove(path.c_str()); }
    } removed{path};
    const std::string dir = path.substr(0, path.rfind('/') + 1);
    struct statvfs fs;
    ASSERT_EQ(::statvfs(dir.c_str(), &fs), 0) << dir;
    const uint64_t needed = uint64_t(1280) << 20, room = uint64_t(fs.f_bavail) * fs.f_frsize;
    if (room < needed) {
        const std::string why = "BeyondOneGibibyte writes files of up to 1.03 GiB in " + dir + ", which needs " +
                                std::to_string(needed >> 20) + " MiB free; " + std::to_string(room >> 20) +
                                " MiB are";
        if (tooltest::tools_required()) {
            ADD_FAILURE() << why;
            return;
        }
        GTEST_SKIP() << why;
    }
    bool ok;
    // 350 frames of 3 MiB: the last few in the AVIX segment.
    ftest::run("ffmpeg -v error -y -f lavfi -i testsrc=size=1024x1024:rate=25 -frames:v 350 -c:v rawvideo "
               "-pix_fmt bgr24 '" + path + "'", &ok);
    ASSERT_TRUE(ok);
    {
        opened o(path, false);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.img.extent.se.z, 350);
        qvimfileinfo info;
        qvimage_avireadinfo(o.h, &info);
        EXPECT_EQ(int64_t(info.fmt.avi.variant), 2000);
        EXPECT_EQ(int64_t(info.fmt.avi.frames), 350);
        qvimage_aviinfodone(&info);
        // ffmpeg's frames 0, 1, 200, 340 and 349 only.
        bool ok2 = false;
        const bytes ref = ftest::run("ffmpeg -v error -i '" + path + "' -vf \"select='eq(n,0)+eq(n,1)+eq(n,200)+"
                                     "eq(n,340)+eq(n,349)'\" -vsync 0 -f rawvideo -pix_fmt bgr24 -", &ok2);
        ASSERT_TRUE(ok2);
        const size_t fb = size_t(1024) * 1024 * 3;
        ASSERT_EQ(ref.size(), 5 * fb);
        ASSERT_EQ(o.img.ioset(&o.img, 0, 0x201, 7), 1);
        bytes frame(fb);
        int k = 0;
        for (int z : {0, 1, 200, 340, 349}) {
            for (int y = 0; y < 1024; ++y) o.img.ioread(&o.img, 0, frame.data() + size_t(y) * 3072, 1024, 0, y, z);
            EXPECT_TRUE(std::equal(frame.begin(), frame.end(), ref.begin() + k++ * fb)) << z;
        }
        EXPECT_EQ(int(o.img.aeiou(&o.img, 'e', 1, 0, nullptr)), 0);
    }
    std::remove(path.c_str());

    // 1025 frames of 1 MiB: 1024 in the first RIFF, one in an AVIX.
    std::vector<uint8_t> pix(1024 * 1024, 0);
    qvimage img = ftest::mem_image(pix, 1024, 1024, QVIM_UINT8, 8, 1, QVIM_HINT_GREY);
    params p(25, 1);
    void *h = nullptr;
    ASSERT_EQ(qvimage_aviwriteinit(nullptr, &h, path.c_str(), nullptr, 0, &img, nullptr, &p.rec, 0, 0, 1025, 2), 0);
    for (int z = 0; z < 1025; ++z) {
        pix[0] = uint8_t(z), pix[1] = uint8_t(z >> 8);  // top row, stored last
        ASSERT_EQ(qvimage_aviwriteadd(nullptr, &h, path.c_str(), nullptr, 0, &img, nullptr, nullptr, 0, 0), 0);
    }
    ASSERT_EQ(qvimage_aviwritedone(nullptr, &h, path.c_str(), nullptr, 0), 0);
    {
        opened o(path, true);
        ASSERT_EQ(o.status, 0);
        ASSERT_EQ(o.img.extent.se.z, 1025);
        ASSERT_EQ(o.img.ioset(&o.img, 0, 0x201, 1), 1);
        for (int z : {0, 1023, 1024}) {
            uint8_t v[2];
            o.img.ioread(&o.img, 0, v, 2, 0, 0, z);
            EXPECT_EQ(v[0] | v[1] << 8, z);
        }
        qvimfileinfo info;
        qvimage_avireadinfo(o.h, &info);
        EXPECT_EQ(int64_t(info.fmt.avi.frames), 1025);
        qvimage_aviinfodone(&info);
    }
    bytes b(16384);
    FILE *fp = std::fopen(path.c_str(), "rb");
    ASSERT_NE(fp, nullptr);
    ASSERT_EQ(std::fread(b.data(), 1, b.size(), fp), b.size());
    std::fclose(fp);
    EXPECT_EQ(le32(b, find(b, "indx") + 8 + 4), 2u);
    EXPECT_EQ(le32(b, find(b, "avih") + 8 + 16), 1024u);
    EXPECT_NE(ffprobe(path).find("nb_read_frames=1025"), std::string::npos);
    std::remove(path.c_str());
}

}  // namespace
