// AVI files written by OpenCV's VideoWriter: its own MJPG writer (an OpenDML
// "dmlh" of 8 bytes, no "indx", frames indexed by "idx1") and raw BGR frames
// through its GStreamer backend into avimux (a 4-byte "dmlh", "idx1" offsets
// from the start of the file, rows unpadded where 3 x width is not a
// multiple of 4). The raw files read frame for frame as ffmpeg decodes them;
// the MJPG file is described by the information function, and its index
// leads to each frame's JPEG data.
#include <gtest/gtest.h>

#include <opencv2/core.hpp>
#include <opencv2/videoio.hpp>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "formats/file_test_util.hpp"
#include "qv_avi.h"
#include "qv_fileinfo.h"
#include "qv_io.h"

namespace {

using ftest::bytes;

uint32_t le32(const bytes &b, size_t at) { return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | uint32_t(b[at + 3]) << 24; }
size_t find(const bytes &b, const char *id, size_t from = 0)
{
    for (size_t i = from; i + 4 <= b.size(); ++i)
        if (std::memcmp(b.data() + i, id, 4) == 0) return i;
    return std::string::npos;
}

// Writes `frames` random frames of w x h through the writer opened by open.
template <typename Open>
bool write_frames(Open open, int w, int h, int frames)
{
    cv::VideoWriter vw;
    if (!open(vw) || !vw.isOpened()) return false;
    cv::RNG rng(uint64_t(w) * 131 + h);
    cv::Mat m(h, w, CV_8UC3);
    for (int z = 0; z < frames; ++z) {
        rng.fill(m, cv::RNG::UNIFORM, 0, 256);
        vw.write(m);
    }
    vw.release();
    return true;
}

// Every plane of the file as the reader delivers it (blue, green, red).
bytes read_planes(const std::string &path, int accept, int *status, int *depth)
{
    qvimage3 img;
    void *h = nullptr;
    *status = qvimage3_aviread(&img, nullptr, &h, path.c_str(), nullptr, 0, 0, 0, accept);
    bytes out;
    if (*status == 0) {
        *depth = img.extent.se.z;
        out = ftest::read_all3(&img);
    }
    qvimage3_avireaddone(&img, nullptr, &h);
    return out;
}

TEST(AviOpenCv, RawFramesThroughGstreamer)
{
    ftest::need_tool("ffmpeg");
    // 18 pixels of 3 bytes: rows that a bitmap pads to 56 bytes are written in 54.
    for (const int w : {18}) {
        const int h = 16;
        const std::string path = ftest::tmp_path("cv_raw" + std::to_string(w) + ".avi");
        if (!write_frames([&](cv::VideoWriter &vw) { return vw.open(path, cv::CAP_GSTREAMER, 0, 25, cv::Size(w, h)); },
                          w, h, 3))
            return tooltest::missing_tool("OpenCV's GStreamer backend with avimux (gstreamer1.0-plugins-good)");
        const bytes f = ftest::read_file(path);
        ASSERT_EQ(le32(f, find(f, "dmlh") + 4), 4u);
        ASSERT_EQ(find(f, "indx"), std::string::npos);
        // Frame chunks of the unpadded rows.
        ASSERT_EQ(le32(f, find(f, "00db", find(f, "movi")) + 4), uint32_t(3 * w * h));
        bool ok;
        const bytes ref = ftest::run("ffmpeg -v error -i '" + path + "' -f rawvideo -pix_fmt bgr24 -", &ok);
        ASSERT_TRUE(ok);
        ASSERT_EQ(ref.size(), size_t(3) * w * h * 3);
        int status, depth = 0;
        const bytes got = read_planes(path, 0, &status, &depth);
        ASSERT_EQ(status, 0);
        EXPECT_EQ(depth, 3);
        EXPECT_EQ(got, ref);
        qvimfileinfo info;
        ASSERT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), 0);
        EXPECT_EQ(info.images, 3);
        EXPECT_EQ(info.width, w);
        qvio8_fileinfodone(&info);
        std::remove(path.c_str());
    }
}

TEST(AviOpenCv, OwnMjpgWriter)
{
    ftest::need_tool("ffmpeg");
    const int w = 18, h = 16;
    const std::string path = ftest::tmp_path("cv_mjpg.avi");
    ASSERT_TRUE(write_frames(
        [&](cv::VideoWriter &vw) {
            return vw.open(path, cv::CAP_OPENCV_MJPEG, cv::VideoWriter::fourcc('M', 'J', 'P', 'G'), 25, cv::Size(w, h));
        },
        w, h, 3));
    const bytes f = ftest::read_file(path);
    ASSERT_EQ(le32(f, find(f, "dmlh") + 4), 8u);
    ASSERT_EQ(find(f, "indx"), std::string::npos);

    qvimfileinfo info;
    ASSERT_EQ(qvimage_aviinfo(&info, path.c_str(), nullptr, 0), 0);
    EXPECT_EQ(uint32_t(info.fmt.avi.compression), 0x47504A4Du);  // "MJPG"
    EXPECT_EQ(info.images, 3);
    EXPECT_EQ(info.width, w);
    EXPECT_EQ(int64_t(info.fmt.avi.variant), 2000);
    qvimage_aviinfodone(&info);
    EXPECT_EQ(qvio8_fileinfo(path.c_str(), &info, 0, 0), QV_ENOTOFFERED);
    qvio8_fileinfodone(&info);
    int status, depth = 0;
    read_planes(path, 0, &status, &depth);
    EXPECT_EQ(status, QV_ENOTOFFERED);

    // Opened as if uncompressed, a frame's first stored bytes (the bottom row
    // of the plane) are the start of that frame's JPEG data as ffmpeg takes
    // them out of the file.
    bool ok;
    const bytes jpegs = ftest::run("ffmpeg -v error -i '" + path + "' -c:v copy -f mjpeg -", &ok);
    ASSERT_TRUE(ok);
    std::vector<size_t> starts;
    for (size_t i = 0; i + 1 < jpegs.size(); ++i)
        if (jpegs[i] == 0xFF && jpegs[i + 1] == 0xD8) starts.push_back(i);
    ASSERT_EQ(starts.size(), 3u);
    const bytes planes = read_planes(path, 1, &status, &depth);
    ASSERT_EQ(status, 0);
    ASSERT_EQ(depth, 3);
    const size_t row = size_t(3) * w, plane = row * h;
    for (int z = 0; z < 3; ++z) {
        const size_t bottom = z * plane + (h - 1) * row;
        EXPECT_EQ(bytes(planes.begin() + bottom, planes.begin() + bottom + row),
                  bytes(jpegs.begin() + starts[z], jpegs.begin() + starts[z] + row)) << z;
    }
    std::remove(path.c_str());
}

}  // namespace
