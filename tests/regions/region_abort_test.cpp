// The abort record: every region function that takes one returns the second
// answer when the first is nonzero, before any work; the moments ask before
// every eighth run.
#include <unistd.h>
#include <cstdio>
#include <fstream>
#include <functional>
#include <string>

#include "region_helpers.hpp"

using namespace rgt;

namespace {

// Plays back two scripted answers and logs the argument pairs it was asked with. The defaults, 1
// then 5, differ so that a test can tell which answer a function returned.
struct answers : qvabort {
    std::vector<std::pair<int, int>> calls;
    int first = 1, second = 5;
};

int answer(qvabort *self, int a, int b)
{
    // The downcast holds only while this callback is installed in an answers object, as both tests
    // do.
    auto *r = static_cast<answers *>(self);
    r->calls.emplace_back(a, b);
    // The call is logged first, so a size of 1 means this is the first question; every later one
    // gets second.
    return r->calls.size() == 1 ? r->first : r->second;
}

}  // namespace

TEST(RegionAbort, StartAnswersComeBeforeAnyWork)
{
    image8 im(32, 32);
    region e = ellipse(im.img, 10, 10, 9, 7);
    region w = window(im.img, 2, 2, 5, 5);
    const std::string file = std::string(std::getenv("QV_TEST_TMP") ? std::getenv("QV_TEST_TMP") : "/tmp") +
                             "/region_abort_" + std::to_string(::getpid()) + ".txt";
    // Clears any leftover, so that the file check at the end can only find what the export wrote.
    std::remove(file.c_str());
    qvimregion *out = nullptr;
    int32_t first[2], last[2];
    double m[59];
    qvirpshape s;
    qvimregion *path = nullptr;
    int32_t xy[2] = {1, 1};
    ASSERT_EQ(qvirp_pathcreate(&path, xy), 0);
    // qvirp_pathcreate was given just a start point, so the path's image is filled in by hand for
    // the draw call.
    std::memcpy(&path->image, &im.img, sizeof im.img);
    const std::vector<std::pair<const char *, std::function<int(qvabort *)>>> calls = {
        {"scan list", [&](qvabort *ab) { return qvirp_xlatetoscanlist(ab, e.r(), &out, 0); }},
        {"path", [&](qvabort *ab) { return qvirp_xlatetopath(ab, w.r(), &out, 0); }},
        {"draw", [&](qvabort *ab) {
             return qvirp8_drawpath(ab, path, 0, -1, first, last, 0, 0, 's', nullptr, nullptr, nullptr);
         }},
        {"moments", [&](qvabort *ab) { return qvirp8_moments(ab, e.r(), 0, m); }},
        {"measures", [&](qvabort *ab) { return qvirp_regionshapef(ab, e.r(), nullptr, nullptr, nullptr, &s); }},
        {"export", [&](qvabort *ab) { return qvirp_regionexport(ab, e.r(), file.c_str(), nullptr); }},
        {"import", [&](qvabort *ab) { return qvirp_regionimport(ab, &out, file.c_str(), nullptr); }},
    };
    // A fresh record per call restarts the script at 1. The import runs after the aborted export,
    // so its file is absent, and getting 5 shows the abort answer comes ahead of any file error.
    for (auto &[name, call] : calls) {
        answers ab;
        ab.f = answer;
        EXPECT_EQ(call(&ab), 5) << name;
        EXPECT_EQ(ab.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 0}})) << name;
        EXPECT_EQ(out, nullptr) << name;
    }
    EXPECT_FALSE(std::ifstream(file).good());
    qvirp_regionfree(&path);
}

TEST(RegionAbort, MomentsAskBeforeEveryEighthRun)
{
    image8 im(32, 32);
    std::vector<run> rs;
    // Twenty runs of three pixels, one per row, make 60 pixels.
    for (int y = 0; y < 20; ++y) rs.emplace_back(1, y, 3);
    region g = scanlist(im.img, rs);
    answers ab;
    ab.f = answer;
    // A zero first answer means the start question is not repeated, so (0, 0) appears once in the
    // log.
    ab.first = 0;
    ab.second = 0;
    double m[59];
    ASSERT_EQ(qvirp8_moments(&ab, g.r(), 0, m), 0);
    // After the start, each pair is the runs done and the total: 0, 8 and 16 of 20.
    EXPECT_EQ(ab.calls, (std::vector<std::pair<int, int>>{{0, 0}, {0, 20}, {8, 20}, {16, 20}}));
    EXPECT_EQ(m[0], 60);
    // An answer at run 8 ends the walk with the first eight runs counted.
    struct stop8 : qvabort {
    } st;
    st.f = [](qvabort *, int a, int b) { return (a == 8 && b == 20) ? 4 : 0; };
    ASSERT_EQ(qvirp8_moments(&st, g.r(), 0, m), 4);
    // Eight runs of three pixels: the partial sum is still stored when the walk is stopped.
    EXPECT_EQ(m[0], 24);
}
