// The switch that makes a missing outside tool fail the test that needs it
// (QV_REQUIRE_TOOLS=1, which scripts/test sets) instead of skipping it.
#include <gtest/gtest-spi.h>

#include <cstdlib>
#include <string>

#include "tool_support.hpp"

namespace {

// Sets QV_REQUIRE_TOOLS for one scope and puts back what was there.
struct require_tools {
    std::string old;
    bool had;
    explicit require_tools(const char *v) : had(std::getenv("QV_REQUIRE_TOOLS") != nullptr)
    {
        if (had) old = std::getenv("QV_REQUIRE_TOOLS");
        ::setenv("QV_REQUIRE_TOOLS", v, 1);
    }
    ~require_tools()
    {
        if (had)
            ::setenv("QV_REQUIRE_TOOLS", old.c_str(), 1);
        else
            ::unsetenv("QV_REQUIRE_TOOLS");
    }
};

TEST(ToolSupport, MissingToolFailsWhenToolsAreRequired)
{
    require_tools on("1");
    EXPECT_TRUE(tooltest::tools_required());
    EXPECT_NONFATAL_FAILURE(tooltest::missing_tool("no-such-tool"), "no-such-tool is missing");
}

// need_tool ends the test from inside a helper: by a failure when tools are required, by a
// skip otherwise, and in both cases nothing after the call runs.
TEST(ToolSupport, NeedToolEndsTheTestFromAnyDepth)
{
    for (const char *required : {"1", "0"}) {
        SCOPED_TRACE(required);
        require_tools env(required);
        ::testing::TestPartResultArray results;
        bool went_on = false, ended = false;
        {
            ::testing::ScopedFakeTestPartResultReporter reporter(
                ::testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &results);
            const auto helper = [&went_on] {
                tooltest::need_tool("no-such-tool");
                went_on = true;
            };
            try {
                helper();
            } catch (const ::testing::AssertionException &) {
                ended = true;
            }
        }
        EXPECT_TRUE(ended);
        EXPECT_FALSE(went_on);
        ASSERT_EQ(results.size(), 1);
        const ::testing::TestPartResult &r = results.GetTestPartResult(0);
        if (required[0] == '1')
            EXPECT_TRUE(r.failed());
        else
            EXPECT_TRUE(r.skipped());
        EXPECT_NE(std::string(r.message()).find("no-such-tool is missing"), std::string::npos);
    }
    EXPECT_TRUE(tooltest::have_tool("sh"));
}

TEST(ToolSupport, EnvironmentOverridesTheBuildSetting)
{
    require_tools off("0");
    EXPECT_FALSE(tooltest::tools_required());
}

}  // namespace
