// A file added to a folder beside memory_image_test.cpp, with a helper of its own named as that
// file's template: a non-template val(int) in an anonymous namespace (the one namespace that all
// files of a plain unity unit share), which that file's calls with int arguments would prefer.
#include "unity_check.hpp"

namespace {

int val(int v) { return v + 1000; }

UNITY_CHECK_RECORD(val(1) == 1001);

}  // namespace
