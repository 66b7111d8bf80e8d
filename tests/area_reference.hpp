// Sends the area copy, the print chain's area stage and the block reduction
// down their plain paths (QV_AREA_REFERENCE) for the lifetime of the object,
// putting back what the environment held before.
#pragma once

#include <cstdlib>
#include <string>

namespace qvtest {

struct area_reference {
    bool had = false;
    std::string old;
    explicit area_reference(bool on = true)
    {
        if (const char *v = std::getenv("QV_AREA_REFERENCE")) {
            had = true;
            old = v;
        }
        ::setenv("QV_AREA_REFERENCE", on ? "1" : "0", 1);
    }
    area_reference(const area_reference &) = delete;
    ~area_reference()
    {
        if (had)
            ::setenv("QV_AREA_REFERENCE", old.c_str(), 1);
        else
            ::unsetenv("QV_AREA_REFERENCE");
    }
};

}  // namespace qvtest
