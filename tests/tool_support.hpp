// What the tests need to run an outside tool and read its output: the standard output of a
// shell command, a check that a tool is installed, what a test does when one is missing, the
// pixels of the binary PGM/PPM most tools can write, and the largest difference between two
// byte strings.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace tooltest {

using bytes = std::vector<uint8_t>;

// Standard output of a shell command as bytes; ok false on a nonzero exit status. The command
// reads no input of the test's: its standard input is /dev/null. A test program inherits the
// input of whatever ran it (ctest passes its own on), and ffmpeg reads a key from its input every
// tenth of a second while it works: a 'q' there ends it early with status 0 and a short but
// valid file, or no frames at all, depending on what arrived and when.
inline bytes run(const std::string &cmd, bool *ok = nullptr)
{
    bytes out;
    FILE *p = ::popen(("exec </dev/null; " + cmd).c_str(), "r");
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

// True when every outside tool must be present: QV_REQUIRE_TOOLS=1 in the environment, or,
// when the environment does not set it, a build configured with -DQV_REQUIRE_TOOLS=ON (as
// scripts/test configures its builds).
inline bool tools_required()
{
    if (const char *v = std::getenv("QV_REQUIRE_TOOLS")) return std::strcmp(v, "1") == 0;
#ifdef QV_REQUIRE_TOOLS_DEFAULT
    return true;
#else
    return false;
#endif
}

// Ends the calling test for an outside tool or package that is missing or does not work:
// a failure when QV_REQUIRE_TOOLS=1, a skip otherwise (a developer's partial machine).
// Use as `if (!have_x) return tooltest::missing_tool("x");`.
inline void missing_tool(const std::string &what)
{
    if (tools_required()) {
        ADD_FAILURE() << what << " is missing or failed (QV_REQUIRE_TOOLS=1): run scripts/deps --test";
        return;
    }
    GTEST_SKIP() << what << " is missing or failed (set QV_REQUIRE_TOOLS=1 to fail instead)";
}

// True when a command of that name (or that path) can be run.
inline bool have_tool(const char *name)
{
    const std::string cmd = std::string("command -v '") + name + "' >/dev/null 2>&1";
    return std::system(cmd.c_str()) == 0;
}

// Ends the calling test, from any depth of helper functions, for a tool or package that is
// missing: a failure when QV_REQUIRE_TOOLS=1, a skip otherwise. GoogleTest takes the
// AssertionException thrown here as an outcome already reported, so nothing after the call
// runs and the test's result is that skip or failure.
[[noreturn]] inline void end_for_missing_tool(const std::string &what)
{
    missing_tool(what);
    throw ::testing::AssertionException(
        ::testing::TestPartResult(::testing::TestPartResult::kSkip, __FILE__, __LINE__, what.c_str()));
}

// Ends the calling test as end_for_missing_tool does when a tool the tests rely on is missing
// (scripts/deps --test installs them all).
inline void need_tool(const char *name)
{
    if (!have_tool(name)) end_for_missing_tool(name);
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

// The largest difference between corresponding bytes; 999 when the sizes differ.
inline int max_diff(const bytes &a, const bytes &b)
{
    if (a.size() != b.size()) return 999;
    int m = 0;
    for (size_t i = 0; i < a.size(); ++i) m = std::max(m, std::abs(int(a[i]) - int(b[i])));
    return m;
}

}  // namespace tooltest
