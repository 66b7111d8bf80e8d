// The pieces the fills from the outside share (the walked outline's in
// scan_list.cpp, a polygon's in polygon_edge_pairs.cpp): the stretches of a
// row's outline, the sets of the gaps between them joined from row to row (a
// union-find, set 0 the outside), and the rows of the window kept for the
// runs.
#pragma once

#include <algorithm>

#include "regions/region_internal.hpp"

namespace qv::region {

// Columns [a, b] of one row's outline pixels, side by side.
struct stretch {
    i32 a, b;
};


// Appends the inclusive span [a, b] of row y, clipped to the window's columns.
inline bool push_clipped(runlist &out, i64 a, i64 b, i32 y, const qvxywind &w)
{
    a = std::max<i64>(a, w.nw.x);
    b = std::min<i64>(b, i64{w.se.x} - 1);
    if (b < a) return true;
    return out.push(static_cast<i32>(a), y, static_cast<i32>(b - a + 1));
}


// The sets of gaps: a union-find whose set 0 is the outside.
class gap_sets {
public:
    bool init() { return grow(1024); }
    // A new gap; -1 without memory.
    i64 make()
    {
        if (n_ == cap_ && !grow(cap_ * 2)) return -1;
        parent_[n_] = n_;
        return n_++;
    }
    i64 find(i64 v)
    {
        while (parent_[v] != v) {
            parent_[v] = parent_[parent_[v]];
            v = parent_[v];
        }
        return v;
    }
    void join(i64 a, i64 b)
    {
        a = find(a);
        b = find(b);
        if (a == b) return;
        // The outside (node 0) stays a root.
        if (a < b) parent_[b] = a;
        else parent_[a] = b;
    }

private:
    bool grow(i64 cap)
    {
        qv::block<i64> bigger;
        if (!bigger.allocate(static_cast<size_t>(cap))) return false;
        if (n_) std::memcpy(bigger.get(), parent_.get(), static_cast<size_t>(n_) * sizeof(i64));
        parent_ = std::move(bigger);
        cap_ = cap;
        return true;
    }
    qv::block<i64> parent_;
    i64 n_ = 0, cap_ = 0;
};

// The columns off the outline on one row: gaps [a, b] with their set, the
// outside ones first and last reaching the row's ends.
struct row_gap {
    i64 a, b, id;
};

// Joins each gap of b to the gaps of a it overlaps (both sorted, together
// covering every column off the outline). A gap of b without a set yet
// takes the set of the first it overlaps, or a new one when it overlaps
// none: most gaps continue one of the row before, so sets are rarely made.
inline bool link_gaps(gap_sets &sets, const pod_list<row_gap> &a, pod_list<row_gap> &b)
{
    i64 i = 0;
    for (i64 j = 0; j < b.size(); ++j) {
        row_gap &g = b[j];
        while (i < a.size() && a[i].b < g.a) ++i;
        for (i64 k = i; k < a.size() && a[k].a <= g.b; ++k) {
            if (g.id < 0) g.id = a[k].id;
            else sets.join(a[k].id, g.id);
        }
        if (g.id < 0 && (g.id = sets.make()) < 0) return false;
    }
    return true;
}

// A row kept by a fill from the outside: its stretches kst[st0, st1) and, from gp0, the
// gap set between each stretch and the next.
struct kept_row {
    i32 y;
    i64 st0, st1, gp0;
};

// The runs of the kept rows: each row's stretches joined across the gaps closed off from
// the outside (set 0), clipped to the window.
inline int emit_kept_rows(const pod_list<kept_row> &kept, const pod_list<stretch> &kst, const pod_list<i64> &kgap,
                   gap_sets &sets, const qvxywind &w, runlist &out)
{
    for (i64 r = 0; r < kept.size(); ++r) {
        const kept_row k = kept[r];
        i64 runstart = kst[k.st0].a;
        for (i64 s = k.st0; s + 1 < k.st1; ++s) {
            if (sets.find(kgap[k.gp0 + (s - k.st0)]) != 0) continue;  // closed off: part of the shape
            if (!push_clipped(out, runstart, kst[s].b, k.y, w)) return QV_ENOMEM;
            runstart = kst[s + 1].a;
        }
        if (!push_clipped(out, runstart, kst[k.st1 - 1].b, k.y, w)) return QV_ENOMEM;
    }
    return 0;
}

}  // namespace qv::region
