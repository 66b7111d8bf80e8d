// An abort record that answers `answer` from call number `from` on (counting from 0) and
// records every call, with the stage marks (negative second argument) picked out.
#pragma once

#include <utility>
#include <vector>

#include "qv_frame.h"

namespace qvtest {

struct abort_recorder {
    qvabort base;
    int answer = 0;
    int from = 0;
    std::vector<std::pair<int, int>> calls;
    static int call(qvabort *rec, int a, int b)
    {
        auto *self = reinterpret_cast<abort_recorder *>(rec);
        self->calls.emplace_back(a, b);
        return static_cast<int>(self->calls.size()) - 1 >= self->from ? self->answer : 0;
    }
    explicit abort_recorder(int ans = 0, int fr = 0) : base{call}, answer(ans), from(fr) {}
    qvabort *rec() { return &base; }
    std::vector<std::pair<int, int>> marks() const
    {
        std::vector<std::pair<int, int>> m;
        for (auto c : calls)
            if (c.second < 0) m.push_back(c);
        return m;
    }
};

}  // namespace qvtest
