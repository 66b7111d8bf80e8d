// Side-by-side timing of qvlib against a peer library, one thread, one run.
// Each rows_*.cpp file registers its cases with QV_COMPARE_ROWS; compare.cpp
// times them with the samples interleaved (ours, peer, peer, ours, ...: the
// order flips each round) and prints the medians and the median ratio.
#pragma once
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <unistd.h>
#include <string>
#include <vector>

#include "qv_image.h"

namespace bench {

struct Case {
    std::string name;             // what is timed, with the peer's function
    std::function<void()> ours;   // one call of the qvlib side
    std::function<void()> peer;   // one call of the peer side
    std::function<bool()> agree;  // optional: results are the same (run once after timing)
};

inline std::vector<Case> &cases()
{
    static std::vector<Case> all;
    return all;
}

inline void add(std::string name, std::function<void()> ours, std::function<void()> peer,
                std::function<bool()> agree = {})
{
    cases().push_back(Case{std::move(name), std::move(ours), std::move(peer), std::move(agree)});
}

// Runs a function that adds cases when the program starts.
struct Rows {
    explicit Rows(void (*f)()) { f(); }
};

// `bytes` bytes filled with `fill`, starting on a page. A destination that a read fills
// through the kernel's copy out of the page cache takes 1.4-7 ms for 16 MB on AMD family 25
// depending on its address alone (stores a few bytes past the file's offset within a page
// make the loads wait on them): where malloc puts a buffer differs between the two sides'
// processes, so a row that times such reads gives its destination one fixed place.
inline std::shared_ptr<unsigned char> page_buffer(size_t bytes, unsigned char fill)
{
    const size_t page = 4096, n = (bytes + page - 1) / page * page;
    auto *p = static_cast<unsigned char *>(std::aligned_alloc(page, n ? n : page));
    if (!p) {
        std::fprintf(stderr, "bench: no memory for a %zu-byte buffer\n", bytes);
        std::exit(1);
    }
    std::memset(p, fill, n ? n : page);
    return std::shared_ptr<unsigned char>(p, [](unsigned char *q) { std::free(q); });
}

// A temporary file of this process, <TMPDIR or /tmp>/qv_compare_<pid>_<name>. The timing
// processes end through _exit (the peers' libraries are never taken down), so scripts/bench
// gives each run a TMPDIR of its own and removes it afterwards; a process that ends through
// exit removes its files itself.
inline std::string temp_file(const std::string &name)
{
    struct files {
        std::vector<std::string> paths;
        ~files()
        {
            for (const auto &p : paths) std::remove(p.c_str());
        }
    };
    static files made;
    const char *dir = std::getenv("TMPDIR");
    std::string p = std::string(dir && *dir ? dir : "/tmp") + "/qv_compare_" + std::to_string(::getpid()) + "_" + name;
    made.paths.push_back(p);
    return p;
}

// A qvimage over caller memory (a cv::Mat's data, a plain buffer); exits on failure.
inline qvimage wrap(void *data, int width, int height, long pitch, int type, int bits, int pixies = 1,
                    int hint = QVIM_HINT_GREY)
{
    qvimage img;
    qvxy dims{width, height};
    if (qvimage_memory(&img, data, &dims, static_cast<int>(pitch), type, bits, pixies, hint, 0) != 0) {
        std::fprintf(stderr, "cannot describe the image\n");
        std::exit(1);
    }
    return img;
}

// The same image record restricted to a window.
inline qvimage window(qvimage img, int x0, int y0, int x1, int y1)
{
    img.window.nw.x = x0;
    img.window.nw.y = y0;
    img.window.se.x = x1;
    img.window.se.y = y1;
    return img;
}

}  // namespace bench

#define QV_COMPARE_CAT2(a, b) a##b
#define QV_COMPARE_CAT(a, b) QV_COMPARE_CAT2(a, b)
// QV_COMPARE_ROWS { bench::add(...); ... }
#define QV_COMPARE_ROWS                                                              \
    static void QV_COMPARE_CAT(qv_compare_rows_, __LINE__)();                        \
    static bench::Rows QV_COMPARE_CAT(qv_compare_reg_, __LINE__)(                    \
        QV_COMPARE_CAT(qv_compare_rows_, __LINE__));                                 \
    static void QV_COMPARE_CAT(qv_compare_rows_, __LINE__)()
