// Helpers of the file front-end tests: memory images that own their pixels,
// temporary files, outside tools and their PNM output.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "qv_image.h"
#include "qv_views.h"

namespace iot {

using bytes = std::vector<uint8_t>;

inline bytes pattern(size_t n, uint32_t seed)
{
    bytes b(n);
    uint32_t s = seed * 2654435761u + 1;
    for (auto &v : b) {
        s = s * 1103515245u + 12345u;
        v = static_cast<uint8_t>(s >> 16);
    }
    return b;
}

struct img2 {
    bytes px;
    qvimage im;
    img2(int w, int h, int type, int bits, int pixies, int hint)
        : px(static_cast<size_t>(w) * h * pixies * qvimdatasize(static_cast<uint32_t>(type)))
    {
        qvxy dims{w, h};
        EXPECT_EQ(qvimage_memory(&im, px.data(), &dims, 0, type, bits, pixies, hint, 0), 0);
    }
    img2(const img2 &) = delete;
    void fill(uint32_t seed)
    {
        const bytes p = pattern(px.size(), seed);
        std::copy(p.begin(), p.end(), px.begin());
    }
    qvimage *operator->() { return &im; }
    qvimage *get() { return &im; }
};

struct img3 {
    bytes px;
    qvimage3 im;
    img3(int w, int h, int d, int type, int bits, int pixies, int hint)
        : px(static_cast<size_t>(w) * h * d * pixies * qvimdatasize(static_cast<uint32_t>(type)))
    {
        qvxyz dims{w, h, d};
        EXPECT_EQ(qvimage3_memory(&im, px.data(), &dims, 0, type, bits, pixies, hint, 0), 0);
    }
    img3(const img3 &) = delete;
    void fill(uint32_t seed)
    {
        const bytes p = pattern(px.size(), seed);
        std::copy(p.begin(), p.end(), px.begin());
    }
    qvimage3 *get() { return &im; }
    size_t plane() const { return px.size() / static_cast<size_t>(im.extent.se.z); }
    bytes frame(int z) const
    {
        return bytes(px.begin() + static_cast<long>(plane() * z), px.begin() + static_cast<long>(plane() * (z + 1)));
    }
};

// A temporary file removed at both ends of its life.
struct tmp {
    std::string path;
    explicit tmp(const std::string &name)
    {
        const char *dir = std::getenv("QV_TEST_TMP");
        path = std::string(dir ? dir : "/tmp") + "/io_" + std::to_string(::getpid()) + "_" + name;
        std::remove(path.c_str());
    }
    ~tmp() { std::remove(path.c_str()); }
    const char *c() const { return path.c_str(); }
    bool exists() const { return ::access(path.c_str(), F_OK) == 0; }
};

inline void put(const std::string &path, const std::string &data)
{
    FILE *f = std::fopen(path.c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(data.data(), 1, data.size(), f);
    std::fclose(f);
}

// Standard output of a shell command; ok false on a nonzero exit status.
inline bytes run(const std::string &cmd, bool *ok = nullptr)
{
    bytes out;
    FILE *p = ::popen(cmd.c_str(), "r");
    if (!p) {
        if (ok) *ok = false;
        return out;
    }
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0) out.insert(out.end(), buf, buf + n);
    const int st = ::pclose(p);
    if (ok) *ok = st == 0;
    return out;
}

inline void need_tool(const char *name)
{
    const std::string cmd = std::string("command -v ") + name + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(cmd.c_str()), 0) << name << " is missing: run scripts/deps --test";
}

// Pixels of a binary 8-bit PGM or PPM; comps 0 when it is none.
struct pnm {
    int w = 0, h = 0, comps = 0;
    bytes px;
};
inline pnm parse_pnm(const bytes &f)
{
    pnm r;
    if (f.size() < 2 || f[0] != 'P' || (f[1] != '5' && f[1] != '6')) return r;
    size_t at = 2;
    int vals[3] = {};
    for (int k = 0; k < 3; ++k) {
        while (at < f.size() && std::isspace(f[at])) ++at;
        while (at < f.size() && std::isdigit(f[at])) vals[k] = vals[k] * 10 + (f[at++] - '0');
    }
    ++at;
    const int comps = f[1] == '5' ? 1 : 3;
    const size_t n = static_cast<size_t>(vals[0]) * vals[1] * comps;
    if (vals[2] > 255 || f.size() < at + n) return r;
    r.w = vals[0];
    r.h = vals[1];
    r.comps = comps;
    r.px.assign(f.begin() + static_cast<long>(at), f.begin() + static_cast<long>(at + n));
    return r;
}

// Components 0 and 2 of every 3-byte pixel exchanged.
inline bytes swap13(bytes b)
{
    for (size_t i = 0; i + 2 < b.size(); i += 3) std::swap(b[i], b[i + 2]);
    return b;
}

inline int max_diff(const bytes &a, const bytes &b)
{
    if (a.size() != b.size()) return 999;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

// An abort record that answers `answer` from call number `from` on and
// records its calls.
struct abort_rec {
    qvabort base;
    int answer = 0;
    int from = 0;
    std::vector<std::pair<int, int>> calls;
    static int call(qvabort *rec, int a, int b)
    {
        abort_rec *self = reinterpret_cast<abort_rec *>(rec);
        self->calls.emplace_back(a, b);
        return static_cast<int>(self->calls.size()) - 1 >= self->from ? self->answer : 0;
    }
    explicit abort_rec(int ans = 0, int fr = 0) : base{call}, answer(ans), from(fr) {}
    qvabort *rec() { return &base; }
    // The calls with a negative second argument: the stage marks.
    std::vector<std::pair<int, int>> marks() const
    {
        std::vector<std::pair<int, int>> m;
        for (auto c : calls)
            if (c.second < 0) m.push_back(c);
        return m;
    }
};

}  // namespace iot
