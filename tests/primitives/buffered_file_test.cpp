// bufio: buffered random-access file I/O, checked against the file system itself.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "qv_bufio.h"
#include "qv_status.h"

namespace {

using bytes = std::vector<uint8_t>;

std::string tmp_path(const std::string &name)
{
    const char *dir = std::getenv("QV_TEST_TMP");
    std::string d = dir ? dir : "/tmp";
    return d + "/bufio_" + std::to_string(::getpid()) + "_" + name;
}

void write_file(const std::string &path, const bytes &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    if (!data.empty()) {
        ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    }
    std::fclose(f);
}

bytes read_file(const std::string &path)
{
    bytes out;
    FILE *f = std::fopen(path.c_str(), "rb");
    if (!f) return out;
    int c;
    while ((c = std::fgetc(f)) != EOF) out.push_back(static_cast<uint8_t>(c));
    std::fclose(f);
    return out;
}

bytes random_bytes(size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    bytes v(n);
    for (auto &b : v) b = static_cast<uint8_t>(rng());
    return v;
}

TEST(Bufio, OpenArgumentsAndWindowSize)
{
    const std::string path = tmp_path("open");
    write_file(path, bytes(10, 7));

    bufio b;
    std::memset(&b, 0x5A, sizeof b);
    EXPECT_EQ(bufio_init(nullptr, path.c_str(), "rb", 0, 0), QV_EARG);
    EXPECT_EQ(bufio_init(&b, nullptr, "rb", 0, 0), QV_EARG);
    EXPECT_EQ(b.pos, 0x5A5A5A5A5A5A5A5Aull) << "a refused open leaves the record untouched";
    // The window size is bounded: 2^31 bytes and beyond are refused (one read delivers less).
    EXPECT_EQ(bufio_init(&b, path.c_str(), "rb", BUFIO_SHIFT_MAX + 1, 0), QV_EARG);
    EXPECT_EQ(bufio_init(&b, path.c_str(), "rb", 64, 0), QV_EARG);
    EXPECT_EQ(b.pos, 0x5A5A5A5A5A5A5A5Aull);

    ASSERT_EQ(bufio_init(&b, path.c_str(), "rb", 0, 0), QV_OK);
    EXPECT_EQ(b.shift, 16u);
    EXPECT_EQ(b.size, 65536u);
    EXPECT_EQ(b.max, 10u);
    EXPECT_EQ(b.pos, 0u);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(b.buf) % 4096, 0u);
    EXPECT_GE(b.buf, static_cast<uint8_t *>(b.mem));
    EXPECT_EQ(bufio_err(&b), 0);
    bufio_done(&b);
    EXPECT_EQ(b.mem, nullptr);
    EXPECT_EQ(b.buf, nullptr);
    EXPECT_EQ(b.file, nullptr);
    EXPECT_EQ(bufio_err(&b), 0);
    bufio_done(&b);  // a second close does nothing
    bufio_done(nullptr);

    ASSERT_EQ(bufio_init(&b, path.c_str(), "rb", 5, 0), QV_OK);
    EXPECT_EQ(b.size, 32u);
    bufio_done(&b);

    EXPECT_EQ(bufio_init(&b, tmp_path("missing").c_str(), "rb", 0, 0), QV_EOPENREAD);
    EXPECT_EQ(b.mem, nullptr);
    EXPECT_EQ(b.file, nullptr);
    EXPECT_EQ(bufio_init(&b, (tmp_path("nodir") + "/x/y").c_str(), "wb", 0, 0), QV_EOPENWRITE);
    EXPECT_EQ(b.mem, nullptr);
    EXPECT_EQ(bufio_init(&b, (tmp_path("nodir") + "/x/y").c_str(), "r+b", 0, 0), QV_EOPENREAD);
    std::remove(path.c_str());
}

TEST(Bufio, NullRecord)
{
    EXPECT_EQ(bufio_err(nullptr), QV_EARG);
    EXPECT_EQ(bufio_getc(nullptr), -1);
    EXPECT_EQ(bufio_ungetc(nullptr), -1);
    EXPECT_EQ(bufio_ptr(nullptr, 1, 'r'), nullptr);
    uint8_t x = 0;
    bufio_io(nullptr, &x, 1, 'r');
    bufio_putc(nullptr, 1);
    bufio_flush(nullptr);
    bufio_errclear(nullptr);
    bufio_seekcur(nullptr, 5);  // a no-op like every other call on a null record
}

// Random reads at random positions and lengths, through windows of several sizes,
// compared with the file's bytes (zeros past the end).
TEST(Bufio, RandomReadsMatchTheFile)
{
    const std::string path = tmp_path("reads");
    const bytes data = random_bytes(5000, 1);
    write_file(path, data);
    std::mt19937 rng(2);
    for (uint64_t shift : {1u, 4u, 8u, 12u, 0u}) {
        bufio b;
        ASSERT_EQ(bufio_init(&b, path.c_str(), "rb", shift, 0), QV_OK);
        for (int k = 0; k < 300; ++k) {
            uint64_t pos = rng() % 5300;
            size_t len = rng() % 700;
            b.pos = pos;
            bufio_errclear(&b);
            bytes got(len + 2, 0xEE);
            bufio_io(&b, got.data() + 1, len, 'r');
            for (size_t i = 0; i < len; ++i) {
                uint8_t want = pos + i < data.size() ? data[pos + i] : 0;
                ASSERT_EQ(got[1 + i], want) << "shift " << shift << " pos " << pos << " +" << i;
            }
            EXPECT_EQ(got[0], 0xEE);
            EXPECT_EQ(got[len + 1], 0xEE);
            EXPECT_EQ(b.pos, pos + len);
            EXPECT_EQ(bufio_err(&b), pos + len > data.size() ? QV_EDATA : 0);
        }
        // Direct access agrees with the file wherever it is offered.
        for (int k = 0; k < 200; ++k) {
            uint64_t pos = rng() % 5100;
            size_t len = rng() % 40;
            b.pos = pos;
            uint8_t one;
            bufio_io(&b, &one, 1, 'r');  // loads the window holding pos
            b.pos = pos;
            const uint8_t *p = static_cast<const uint8_t *>(bufio_ptr(&b, len, 'r'));
            const bool fits = (pos % b.size) + len <= b.size && pos + len <= data.size();
            ASSERT_EQ(p != nullptr, fits) << pos << " " << len;
            if (p) {
                EXPECT_EQ(bytes(p, p + len), bytes(data.begin() + pos, data.begin() + pos + len));
                EXPECT_EQ(b.pos, pos + len);
            } else {
                EXPECT_EQ(b.pos, pos);
            }
        }
        bufio_done(&b);
    }
    std::remove(path.c_str());
}

// Random writes (and reads back) through small windows, mirrored in memory.
TEST(Bufio, RandomWritesMatchAModel)
{
    const std::string path = tmp_path("writes");
    std::mt19937 rng(3);
    for (uint64_t shift : {2u, 6u, 9u, 0u}) {
        std::remove(path.c_str());
        bytes model;
        bufio b;
        ASSERT_EQ(bufio_init(&b, path.c_str(), "w+b", shift, 0), QV_OK);
        EXPECT_EQ(b.max, 0u);
        for (int k = 0; k < 300; ++k) {
            uint64_t pos = rng() % 3000;
            size_t len = rng() % 200;
            b.pos = pos;
            if (rng() % 3) {
                bytes d = random_bytes(len, rng());
                if (rng() % 2 && len) {
                    bufio_io(&b, d.data(), len, 'w');
                } else {
                    for (uint8_t c : d) bufio_putc(&b, c);
                }
                if (model.size() < pos + len) model.resize(pos + len, 0);
                std::copy(d.begin(), d.end(), model.begin() + pos);
                EXPECT_EQ(b.max, model.size());
            } else {
                bytes got(len);
                bufio_io(&b, got.data(), len, 'r');
                for (size_t i = 0; i < len; ++i)
                    ASSERT_EQ(got[i], pos + i < model.size() ? model[pos + i] : 0);
            }
            EXPECT_EQ(b.pos, pos + len);
        }
        b.pos = 0;
        bufio_errclear(&b);
        bufio_done(&b);
        EXPECT_EQ(bufio_err(&b), 0);
        EXPECT_EQ(read_file(path), model) << "shift " << shift;
    }
    std::remove(path.c_str());
}

TEST(Bufio, EdgeCases)
{
    const std::string path = tmp_path("edge");
    const bytes data = random_bytes(100, 4);
    write_file(path, data);
    bufio b;
    ASSERT_EQ(bufio_init(&b, path.c_str(), "rb", 6, 0), QV_OK);

    // A fresh record gives no direct access until a transfer loads the window.
    EXPECT_EQ(bufio_ptr(&b, 0, 'r'), nullptr);
    EXPECT_EQ(bufio_ptr(&b, 1, 'r'), nullptr);
    EXPECT_EQ(b.pos, 0u);

    // 10 bytes at max - 4: the last 4 bytes, then 6 zeros, end-of-file flag, pos max + 6.
    b.pos = b.max - 4;
    uint8_t got[10];
    std::memset(got, 0xEE, sizeof got);
    bufio_io(&b, got, 10, 'r');
    EXPECT_EQ(bytes(got, got + 4), bytes(data.end() - 4, data.end()));
    EXPECT_EQ(bytes(got + 4, got + 10), bytes(6, 0));
    EXPECT_EQ(bufio_err(&b), QV_EDATA);
    EXPECT_EQ(b.pos, b.max + 6);
    bufio_errclear(&b);
    EXPECT_EQ(bufio_err(&b), 0);

    // getc at the end answers -1 and sets nothing; ungetc steps back, not before 0.
    b.pos = b.max;
    EXPECT_EQ(bufio_getc(&b), -1);
    EXPECT_EQ(b.pos, b.max);
    EXPECT_EQ(bufio_err(&b), 0);
    EXPECT_EQ(bufio_ungetc(&b), 0);
    EXPECT_EQ(b.pos, b.max - 1);
    EXPECT_EQ(bufio_getc(&b), data.back());
    b.pos = 0;
    EXPECT_EQ(bufio_ungetc(&b), -1);
    EXPECT_EQ(bufio_getc(&b), data[0]);
    EXPECT_EQ(bufio_getc(&b), data[1]);
    EXPECT_EQ(bufio_ungetc(&b), 0);
    EXPECT_EQ(bufio_getc(&b), data[1]);

    // A read that ends at max is not past the end; direct access for 'r' stops at max.
    b.pos = 90;
    uint8_t ten[10];
    bufio_io(&b, ten, 10, 'r');
    EXPECT_EQ(bufio_err(&b), 0);
    b.pos = 96;
    EXPECT_NE(bufio_ptr(&b, 4, 'r'), nullptr);
    b.pos = 96;
    EXPECT_EQ(bufio_ptr(&b, 5, 'r'), nullptr);
    EXPECT_EQ(b.pos, 96u);

    // seekcur past 2^64 wraps and sets the error flag, which wins over end of file.
    b.pos = UINT64_MAX - 2;
    bufio_seekcur(&b, 2);
    EXPECT_EQ(bufio_err(&b), 0);
    bufio_seekcur(&b, 5);
    EXPECT_EQ(b.pos, 4u);
    EXPECT_EQ(bufio_err(&b), QV_EIO);
    bufio_errclear(&b);

    // A read that wraps the position: zeros, end of file and error, nothing outside.
    b.pos = UINT64_MAX - 3;
    std::memset(got, 0xEE, sizeof got);
    bufio_io(&b, got, 8, 'r');
    EXPECT_EQ(bytes(got, got + 4), bytes(4, 0));
    EXPECT_EQ(bytes(got + 4, got + 8), bytes(data.begin(), data.begin() + 4));
    EXPECT_EQ(b.pos, 4u);
    EXPECT_EQ(bufio_err(&b), QV_EIO);
    bufio_done(&b);
    std::remove(path.c_str());
}

TEST(Bufio, WriteBeyondTheEndFillsWithZeros)
{
    const std::string path = tmp_path("gap");
    std::remove(path.c_str());
    for (uint64_t shift : {3u, 0u}) {
        bufio b;
        ASSERT_EQ(bufio_init(&b, path.c_str(), "w+b", shift, 0), QV_OK);
        b.pos = 100;
        bufio_putc(&b, 0x41);
        EXPECT_EQ(b.max, 101u);
        bufio_done(&b);
        EXPECT_EQ(bufio_err(&b), 0);
        bytes want(101, 0);
        want[100] = 0x41;
        EXPECT_EQ(read_file(path), want);
        std::remove(path.c_str());
    }
}

TEST(Bufio, WindowBeyondTheEndIsNotRead)
{
    // A write-only descriptor fails every read: a window past the end must not try one.
    const std::string path = tmp_path("wonly");
    bufio b;
    ASSERT_EQ(bufio_init(&b, path.c_str(), "wb", 8, 0), QV_OK);
    b.pos = 1000;
    uint8_t got[4] = {1, 2, 3, 4};
    bufio_io(&b, got, 4, 'r');
    EXPECT_EQ(bytes(got, got + 4), bytes(4, 0));
    EXPECT_EQ(bufio_err(&b), QV_EDATA);
    bufio_errclear(&b);
    // A window inside the file does read, and the failed read is reported.
    b.pos = 0;
    bufio_putc(&b, 9);
    b.pos = 300;
    bufio_putc(&b, 9);  // the first window goes back to the file
    b.pos = 0;
    bufio_io(&b, got, 1, 'r');
    EXPECT_EQ(bufio_err(&b), QV_EIO);
    bufio_done(&b);
    std::remove(path.c_str());
}

TEST(Bufio, FileShorterThanItsLengthSetsTheError)
{
    const std::string path = tmp_path("short");
    write_file(path, random_bytes(1000, 5));
    bufio b;
    ASSERT_EQ(bufio_init(&b, path.c_str(), "rb", 8, 0), QV_OK);
    ASSERT_EQ(::truncate(path.c_str(), 300), 0);
    uint8_t got[10];
    b.pos = 100;
    bufio_io(&b, got, 10, 'r');
    EXPECT_EQ(bufio_err(&b), 0);
    b.pos = 600;
    bufio_io(&b, got, 10, 'r');
    EXPECT_EQ(bytes(got, got + 10), bytes(10, 0));
    EXPECT_EQ(bufio_err(&b), QV_EIO);
    bufio_done(&b);
    std::remove(path.c_str());
}

TEST(Bufio, FailedWriteBackIsReportedAfterDone)
{
    const std::string path = tmp_path("ro");
    write_file(path, bytes(50, 1));
    bufio b;
    ASSERT_EQ(bufio_init(&b, path.c_str(), "rb", 0, 0), QV_OK);
    b.pos = 10;
    bufio_putc(&b, 2);
    EXPECT_EQ(bufio_err(&b), 0);
    bufio_done(&b);
    EXPECT_EQ(bufio_err(&b), QV_EIO);
    EXPECT_EQ(read_file(path), bytes(50, 1));
    std::remove(path.c_str());
}

TEST(Bufio, FlushWritesTheWindowAndKeepsIt)
{
    const std::string path = tmp_path("flush");
    write_file(path, bytes(20, 1));
    bufio b;
    ASSERT_EQ(bufio_init(&b, path.c_str(), "r+b", 0, 0), QV_OK);
    b.pos = 5;
    bufio_putc(&b, 7);
    EXPECT_EQ(b.dirty, 1);
    bufio_flush(&b);
    EXPECT_EQ(b.dirty, 0);
    EXPECT_EQ(b.valid, 1);
    bytes want(20, 1);
    want[5] = 7;
    EXPECT_EQ(read_file(path), want);
    // Direct writes inside the window mark it and raise the length.
    b.pos = 18;
    uint8_t *p = static_cast<uint8_t *>(bufio_ptr(&b, 4, 'w'));
    ASSERT_NE(p, nullptr);
    std::memcpy(p, "abcd", 4);
    EXPECT_EQ(b.max, 22u);
    EXPECT_EQ(b.pos, 22u);
    bufio_done(&b);
    EXPECT_EQ(bufio_err(&b), 0);
    want.resize(18);
    for (char c : std::string("abcd")) want.push_back(static_cast<uint8_t>(c));
    EXPECT_EQ(read_file(path), want);
    std::remove(path.c_str());
}

TEST(Bufio, LengthLimitOfFlagBitZero)
{
    const std::string path = tmp_path("big");
    std::remove(path.c_str());
    bufio b;
    ASSERT_EQ(bufio_init(&b, path.c_str(), "w+b", 8, 1), QV_OK);
    b.pos = 0xFFFFFF00u;
    bufio_putc(&b, 1);  // length 0xFFFFFF01: still allowed
    EXPECT_EQ(bufio_err(&b), 0);
    uint8_t *p = static_cast<uint8_t *>(bufio_ptr(&b, 0xFF, 'w'));
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(b.max, 0x100000000ull);
    EXPECT_EQ(bufio_err(&b), 0) << "direct access does not test the length";
    b.pos = 0xFFFFFF10u;  // same window: no load, no write-back
    bufio_putc(&b, 1);
    EXPECT_EQ(bufio_err(&b), QV_EIO);
    b.dirty = 0;  // keep the test from writing a sparse file of 4 GiB
    bufio_done(&b);
    std::remove(path.c_str());
}

}  // namespace
