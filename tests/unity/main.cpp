// Runs the unity check's files (their records are made as the program starts) and fails
// unless every file of cases/ recorded that it reached its own helpers.
#include <cstdio>
#include <string>
#include <vector>

#include "unity_check.hpp"

namespace {
std::vector<std::pair<std::string, bool>> &records()
{
    static std::vector<std::pair<std::string, bool>> all;
    return all;
}
}  // namespace

void unity_check_record(const char *file, bool own) { records().emplace_back(file, own); }

int main(int argc, char **argv)
{
    const size_t expected = argc > 1 ? std::stoul(argv[1]) : 0;
    int failed = 0;
    for (const auto &[file, own] : records()) {
        std::printf("%s: %s\n", file.c_str(), own ? "its own helpers" : "ANOTHER FILE'S HELPER");
        failed += !own;
    }
    if (records().size() != expected) {
        std::printf("%zu files recorded, %zu expected\n", records().size(), expected);
        return 1;
    }
    return failed != 0;
}
