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

TEST(ToolSupport, EnvironmentOverridesTheBuildSetting)
{
    require_tools off("0");
    EXPECT_FALSE(tooltest::tools_required());
}

}  // namespace
