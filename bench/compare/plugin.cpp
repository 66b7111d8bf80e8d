// Entry points of a rows plugin: one rows_*.cpp file built as a shared object
// linked against one libqv build, for qv_against (against.cpp), which loads the
// plugins of each of two builds into a process of its own. Everything else in
// the plugin is hidden, so each plugin keeps its own case list. Only plain C
// types cross the boundary.
#include <dlfcn.h>

#include <exception>

#include <opencv2/core.hpp>

#include "harness.hpp"

#define QV_COMPARE_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

bool valid(int i)
{
    return i >= 0 && static_cast<size_t>(i) < bench::cases().size();
}

}  // namespace

// The peers run on one thread, as in qv_compare. 0, or -1 on failure.
QV_COMPARE_EXPORT int qv_compare_rows_init()
{
    try {
        cv::setNumThreads(1);
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

QV_COMPARE_EXPORT int qv_compare_rows_count()
{
    return static_cast<int>(bench::cases().size());
}

QV_COMPARE_EXPORT const char *qv_compare_rows_name(int i)
{
    return valid(i) ? bench::cases()[static_cast<size_t>(i)].name.c_str() : nullptr;
}

// One call of case i: side 0 is ours, side 1 the peer. 0, or -1 for a bad
// index or an exception (none is let out of the plugin).
QV_COMPARE_EXPORT int qv_compare_rows_run(int i, int side)
{
    if (!valid(i)) return -1;
    try {
        const bench::Case &c = bench::cases()[static_cast<size_t>(i)];
        (side == 0 ? c.ours : c.peer)();
        return 0;
    } catch (const std::exception &) {
        return -1;
    }
}

// 1 when the results of the last calls of both sides agree, 0 when they
// differ, -1 when the case has no check (or on failure).
QV_COMPARE_EXPORT int qv_compare_rows_agree(int i)
{
    if (!valid(i)) return -1;
    const bench::Case &c = bench::cases()[static_cast<size_t>(i)];
    if (!c.agree) return -1;
    try {
        return c.agree() ? 1 : 0;
    } catch (const std::exception &) {
        return -1;
    }
}

// The file name of the libqv this plugin's calls reach, so the loader can
// make sure each side times the build it was given.
QV_COMPARE_EXPORT const char *qv_compare_rows_libqv()
{
    Dl_info info{};
    if (dladdr(reinterpret_cast<void *>(&qvimage_memory), &info) == 0 || !info.dli_fname) return "";
    return info.dli_fname;
}
