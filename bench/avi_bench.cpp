// AVI throughput: every frame of a 100-frame 1920 x 1080 24-bit file read
// into a memory image (file image, plane view, copy), and the same frames
// written in one call and frame by frame, against plain read() and write()
// of the same bytes through the page cache. Bytes are frame bytes.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "qv_avi.h"
#include "qv_copy_ops.h"
#include "qv_views.h"

namespace {

// Times the AVI reader and writer beside plain system calls that move the same number of bytes,
// giving the library rows a baseline. One shared fixture, built when a benchmark first asks for
// it, supplies the frames, the write parameters and the input file; its destructor removes the
// files at exit. Buffers and image descriptors are set up ahead of the timed loops. The AVI reader
// also opens its file outside the loop, while the other rows open and close theirs inside it, so
// that cost counts.
constexpr int W = 1920, H = 1080, D = 100;
constexpr size_t frame_bytes = size_t(W) * H * 3;

std::string bench_path(const char *name) { return "/tmp/qv_avi_bench_" + std::to_string(::getpid()) + "_" + name; }

// The frames in memory (100 different frames) and the file written from them.
struct fixture {
    std::vector<uint8_t> data;
    qvimage3 img{};
    qvimfileinfo params{};
    std::string file = bench_path("in.avi"), out = bench_path("out.avi"), raw = bench_path("out.raw");
    bool ok = false;
    fixture() : data(frame_bytes * D)
    {
        // Sets one byte in every 4096 and leaves the rest zero. Byte 0 of frame z is z, below 100
        // and so different in each frame; in frame 3, offset 8192 gets 3 + 2 = 5.
        for (int z = 0; z < D; ++z)
            for (size_t i = 0; i < frame_bytes; i += 4096) data[z * frame_bytes + i] = uint8_t(z + i / 4096);
        qvxyz dims{W, H, D};
        qvimage3_memory(&img, data.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0);
        params.fmt.avi.rate = 25;
        params.fmt.avi.scale = 1;
        ok = qvimage3_aviwrite(nullptr, &img, nullptr, file.c_str(), nullptr, 0, &params, 0, 0, QVIM_AVI_KIND_AVI1) == 0;
    }
    ~fixture()
    {
        std::remove(file.c_str());
        std::remove(out.c_str());
        std::remove(raw.c_str());
    }
};

// Call this before the timed loop, as each benchmark does: the first call fills 622,080,000 bytes
// and writes the input AVI, which would otherwise be measured.
fixture &fx()
{
    static fixture f;
    return f;
}

void avi_read_frames(benchmark::State &st)
{
    fixture &f = fx();
    qvimage3 avi;
    void *h = nullptr;
    if (!f.ok || qvimage3_aviread(&avi, nullptr, &h, f.file.c_str(), nullptr, st.range(0), 0, 0, 0) != 0) {
        st.SkipWithError("cannot open");
        return;
    }
    std::vector<uint8_t> frame(frame_bytes);
    qvimage dst;
    qvxy dims{W, H};
    qvimage_memory(&dst, frame.data(), &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0);
    for (auto _ : st) {
        for (int z = 0; z < D; ++z) {
            qvimage plane;
            qvimage_def2from3(&plane, &avi, 0, 2, z, 0);
            if (qvip8_copy(nullptr, &plane, &dst) < 0) st.SkipWithError("copy failed");
        }
        benchmark::DoNotOptimize(frame.data());
    }
    qvimage3_avireaddone(&avi, nullptr, &h);
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * D * frame_bytes);
}

// Argument: base-2 logarithm of the read size, 0 for whole frames.
void plain_read(benchmark::State &st)
{
    fixture &f = fx();
    std::vector<uint8_t> frame(frame_bytes);
    // Argument 16 gives 65,536-byte reads: 94 full ones and a last of 60,416 make up a frame of
    // 6,220,800 bytes, if no read comes back short.
    const size_t block = st.range(0) ? size_t{1} << st.range(0) : frame_bytes;
    for (auto _ : st) {
        // Reading starts at offset 0, so the AVI headers come in as data; the frame loop only sets
        // the total and does not follow frame boundaries in the file.
        const int fd = ::open(f.file.c_str(), O_RDONLY);
        for (int z = 0; z < D; ++z) {
            size_t got = 0;
            while (got < frame_bytes) {
                const size_t want = frame_bytes - got < block ? frame_bytes - got : block;
                const ssize_t n = ::read(fd, frame.data() + got, want);
                if (n <= 0) break;
                got += size_t(n);
            }
        }
        ::close(fd);
        benchmark::DoNotOptimize(frame.data());
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * D * frame_bytes);
}

void avi_write_oneshot(benchmark::State &st)
{
    fixture &f = fx();
    for (auto _ : st) {
        if (qvimage3_aviwrite(nullptr, &f.img, nullptr, f.out.c_str(), nullptr, 0, &f.params, 0, 0, QVIM_AVI_KIND_AVI1) != 0)
            st.SkipWithError("write failed");
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * D * frame_bytes);
}

void avi_write_sequence(benchmark::State &st)
{
    fixture &f = fx();
    std::vector<qvimage> frames(D);
    qvxy dims{W, H};
    for (int z = 0; z < D; ++z)
        qvimage_memory(&frames[z], f.data.data() + z * frame_bytes, &dims, 0, QVIM_UINT8, 8, 3, QVIM_HINT_BGR, 0);
    for (auto _ : st) {
        void *h = nullptr;
        // The handle set here goes through every add and the final done call. A negative result
        // ends the adds and skips done. The container kind is ODML, not the one-shot row's AVI1,
        // so the two rows differ in more than their calls.
        int r = qvimage_aviwriteinit(nullptr, &h, f.out.c_str(), nullptr, 0, &frames[0], nullptr, &f.params, 0, 0, D,
                                     QVIM_AVI_KIND_ODML);
        for (int z = 0; z < D && r >= 0; ++z)
            r = qvimage_aviwriteadd(nullptr, &h, f.out.c_str(), nullptr, 0, &frames[z], nullptr, nullptr, 0, 0);
        if (r >= 0) r = qvimage_aviwritedone(nullptr, &h, f.out.c_str(), nullptr, 0);
        if (r < 0) st.SkipWithError("write failed");
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * D * frame_bytes);
}

void plain_write(benchmark::State &st)
{
    fixture &f = fx();
    for (auto _ : st) {
        const int fd = ::open(f.raw.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        // A short write counts as a failure, since the reported rate assumes whole frames.
        for (int z = 0; z < D; ++z)
            if (::write(fd, f.data.data() + z * frame_bytes, frame_bytes) != static_cast<ssize_t>(frame_bytes))
                st.SkipWithError("write failed");
        ::close(fd);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * D * frame_bytes);
}

}  // namespace

// Rates use wall-clock time, which includes waits in the kernel that CPU time would miss.
BENCHMARK(avi_read_frames)->Arg(0)->Arg(17)->Arg(20)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(plain_read)->Arg(0)->Arg(16)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(avi_write_oneshot)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(avi_write_sequence)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
BENCHMARK(plain_write)->Unit(benchmark::kMillisecond)->MinTime(2.0)->UseRealTime();
