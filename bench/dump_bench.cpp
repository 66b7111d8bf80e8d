// Pixel dumps next to plain C producing the same bytes: native raw write and
// read of a 4096 x 4096 uint16 3-pixie window against fwrite / fread, the
// 1-bit packed and hexadecimal dumps of a 4096 x 4096 uint8 window and the
// text dump of a 1024 x 1024 uint8 window against straightforward C loops.
// Files go to /tmp (page cache).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "qv_dumps.h"
#include "qv_image.h"

namespace {

// Pairs the library's dump functions with hand-written stdio loops that work on the same in-memory
// images. The images are built once, on first use, and shared between benchmarks, so the read
// benchmarks must leave their pixels as they found them. Each benchmark picks a file name of its
// own, repeats the whole dump or read in the timed loop and removes the file afterwards. The
// process id in the name keeps concurrent runs apart.
std::string bench_path(const char *name)
{
    return "/tmp/qv_dump_bench_" + std::to_string(::getpid()) + "_" + name;
}

// Holds the pixels together with the image descriptor set up over them. The vector must not be
// resized after construction, because qvimage_memory is given its data pointer.
struct image {
    std::vector<uint8_t> data;
    qvimage img;
    image(int w, int h, int type, int pixies)
    {
        // The type constant doubles as the bytes per component here, and times 8 as the bit count
        // below. For the raw image this gives 4096 x 4096 x 3 x 2 = 100663296 bytes.
        data.resize(static_cast<size_t>(w) * h * pixies * type);
        // Multiplication binds tighter than the shift, so the byte is bits 13 to 20 of the
        // product, a repeatable and varied pattern.
        for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 2654435761u >> 13);
        qvxy dims{w, h};
        qvimage_memory(&img, data.data(), &dims, 0, type, 8 * type, pixies, 0, 0);
    }
};

// Shared by the four raw benchmarks; the static is built on the first call, which each of them
// makes before its timed loop.
image &raw_image()
{
    static image im(4096, 4096, QVIM_UINT16, 3);
    return im;
}
image &byte_image()
{
    static image im(4096, 4096, QVIM_UINT8, 1);
    return im;
}
image &text_image()
{
    static image im(1024, 1024, QVIM_UINT8, 1);
    return im;
}

void BM_dump_raw_write_qv(benchmark::State &st)
{
    image &im = raw_image();
    const std::string p = bench_path("raw.bin");
    for (auto _ : st)
        if (qvio8_binwrite(nullptr, &im.img, p.c_str()) != 1) st.SkipWithError("write failed");
    // Counts the pixel bytes once per iteration, as the fwrite version does, so the two rates
    // compare directly.
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(im.data.size()));
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_raw_write_qv)->Unit(benchmark::kMillisecond);

void BM_dump_raw_write_fwrite(benchmark::State &st)
{
    image &im = raw_image();
    const std::string p = bench_path("rawc.bin");
    for (auto _ : st) {
        // Opening and closing are part of the timed work. From the second iteration on, the file
        // already exists and is truncated here.
        FILE *f = std::fopen(p.c_str(), "w+b");
        std::fwrite(im.data.data(), 1, im.data.size(), f);
        // Closing flushes what stdio still buffers, so it has to stay inside the loop for the
        // whole write to be counted.
        std::fclose(f);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(im.data.size()));
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_raw_write_fwrite)->Unit(benchmark::kMillisecond);

void BM_dump_raw_read_qv(benchmark::State &st)
{
    image &im = raw_image();
    const std::string p = bench_path("rawr.bin");
    // The input file is written before timing starts. It holds this image's own pixels, so reading
    // it back into the shared buffer leaves the data unchanged for later benchmarks.
    qvio8_binwrite(nullptr, &im.img, p.c_str());
    for (auto _ : st)
        if (qvio8_binread(nullptr, &im.img, p.c_str(), 0) != 1) st.SkipWithError("read failed");
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(im.data.size()));
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_raw_read_qv)->Unit(benchmark::kMillisecond);

void BM_dump_raw_read_fread(benchmark::State &st)
{
    image &im = raw_image();
    const std::string p = bench_path("rawrc.bin");
    // Uses the library's writer here too, so both read benchmarks start from the same kind of
    // file.
    qvio8_binwrite(nullptr, &im.img, p.c_str());
    for (auto _ : st) {
        FILE *f = std::fopen(p.c_str(), "rb");
        // The dump must have at least as many bytes as the image; a shorter file is reported as an
        // error.
        if (std::fread(im.data.data(), 1, im.data.size(), f) != im.data.size()) st.SkipWithError("short");
        std::fclose(f);
    }
    st.SetBytesProcessed(static_cast<int64_t>(st.iterations()) * static_cast<int64_t>(im.data.size()));
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_raw_read_fread)->Unit(benchmark::kMillisecond);

void BM_dump_bin1_write_qv(benchmark::State &st)
{
    image &im = byte_image();
    const std::string p = bench_path("bin1.bin");
    for (auto _ : st)
        if (qvio8_bin1write(nullptr, &im.img, p.c_str(), QVDUMP_MSBFIRST) != 1) st.SkipWithError("write failed");
    // Items are pixels, 16777216 per iteration, since the file is much smaller than the image and
    // bytes would not describe the work.
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 4096 * 4096);
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_bin1_write_qv)->Unit(benchmark::kMillisecond);

void BM_dump_bin1_write_c(benchmark::State &st)
{
    image &im = byte_image();
    const std::string p = bench_path("bin1c.bin");
    // One packed row is 512 bytes. The width is a multiple of 8, so no partial byte needs padding.
    std::vector<uint8_t> line(4096 / 8);
    for (auto _ : st) {
        FILE *f = std::fopen(p.c_str(), "w+b");
        for (int y = 0; y < 4096; ++y) {
            const uint8_t *s = im.data.data() + static_cast<size_t>(y) * 4096;
            for (int i = 0; i < 4096 / 8; ++i) {
                unsigned b = 0;
                // Keeps the top bit of each pixel, so values from 128 up become 1, and the first
                // pixel ends in the highest bit. Pixels 200, 10, 128, 0, 0, 0, 0, 255 give
                // 10100001, or 0xA1.
                for (int k = 0; k < 8; ++k) b = b << 1 | (s[8 * i + k] >> 7);
                line[i] = static_cast<uint8_t>(b);
            }
            std::fwrite(line.data(), 1, line.size(), f);
        }
        std::fclose(f);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 4096 * 4096);
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_bin1_write_c)->Unit(benchmark::kMillisecond);

void BM_dump_hex_write_qv(benchmark::State &st)
{
    image &im = byte_image();
    const std::string p = bench_path("hex.txt");
    for (auto _ : st)
        if (qvio8_hexwrite(nullptr, &im.img, p.c_str(), '\n') != 1) st.SkipWithError("write failed");
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 4096 * 4096);
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_hex_write_qv)->Unit(benchmark::kMillisecond);

void BM_dump_hex_write_c(benchmark::State &st)
{
    image &im = byte_image();
    const std::string p = bench_path("hexc.txt");
    static const char digits[] = "0123456789ABCDEF";
    for (auto _ : st) {
        FILE *f = std::fopen(p.c_str(), "wt");
        const uint8_t *s = im.data.data();
        for (int y = 0; y < 4096; ++y) {
            // The pointer s runs on from row to row, which works because the pixels are stored
            // without row padding.
            for (int x = 0; x < 4096; ++x, ++s) {
                // High nibble first: a pixel of 175 is written as AF.
                putc(digits[*s >> 4], f);
                putc(digits[*s & 15], f);
            }
            // Matches the newline passed to qvio8_hexwrite. A row takes 2 x 4096 + 1 = 8193 bytes.
            putc('\n', f);
        }
        std::fclose(f);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 4096 * 4096);
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_hex_write_c)->Unit(benchmark::kMillisecond);

void BM_dump_text_write_qv(benchmark::State &st)
{
    image &im = text_image();
    const std::string p = bench_path("text.txt");
    // Success is 0 for this call, whereas the other dump functions used here are tested against 1.
    for (auto _ : st)
        if (qvio8_asciiwrite(nullptr, &im.img, p.c_str(), 0, 0, 0) != 0) st.SkipWithError("write failed");
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 1024 * 1024);
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_text_write_qv)->Unit(benchmark::kMillisecond);

void BM_dump_text_write_c(benchmark::State &st)
{
    image &im = text_image();
    const std::string p = bench_path("textc.txt");
    for (auto _ : st) {
        FILE *f = std::fopen(p.c_str(), "w");
        const uint8_t *s = im.data.data();
        for (int y = 0; y < 1024; ++y) {
            // A space and a field of width 3 give four characters per pixel, enough for 255; a 7
            // is written as three spaces and the digit. The cast matches the lu conversion, which
            // needs an unsigned long.
            for (int x = 0; x < 1024; ++x) std::fprintf(f, " %*lu", 3, static_cast<unsigned long>(*s++));
            putc('\n', f);
        }
        std::fclose(f);
    }
    st.SetItemsProcessed(static_cast<int64_t>(st.iterations()) * 1024 * 1024);
    std::remove(p.c_str());
}
BENCHMARK(BM_dump_text_write_c)->Unit(benchmark::kMillisecond);

}  // namespace
