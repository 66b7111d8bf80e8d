// Parent references of views: a view keeps, at byte 248 of its record, either
// its parent's address or a relative reference v (-128..-1) naming the record
// v + 65 places from the view in the same array of 452-byte records. The
// reference is resolved again on every call, so a view and a neighbour it
// names keep working when the whole array is copied or moved.
#pragma once

#include <cstdint>
#include <cstring>

#include "image/image_record.hpp"

namespace qv::views {

constexpr size_t parent_at = QVIM_PARENT_OFFSET - 56;  // offset inside the private area

template <typename View>
inline void store_parent(View *v, const void *parent)
{
    std::int64_t ref = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(parent));
    std::memcpy(v->priv + parent_at, &ref, sizeof ref);
}

// True for a value that names a neighbouring record rather than an address.
inline bool is_relative(const void *p)
{
    return reinterpret_cast<std::uint64_t>(p) >= ~std::uint64_t{0} - 127;
}

// The record a parent argument names, seen from the view at v.
template <typename Parent, typename View>
inline Parent *resolve(View *v, const void *arg)
{
    if (!arg) return nullptr;
    if (is_relative(arg)) {
        std::int64_t rel = static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(arg));
        return reinterpret_cast<Parent *>(reinterpret_cast<unsigned char *>(v) + (rel + 65) * 452);
    }
    return static_cast<Parent *>(const_cast<void *>(arg));
}

template <typename Parent, typename View>
inline Parent *parent_of(View *v)
{
    std::int64_t ref;
    std::memcpy(&ref, v->priv + parent_at, sizeof ref);
    return resolve<Parent>(v, reinterpret_cast<const void *>(static_cast<std::intptr_t>(ref)));
}

// A view whose parent is its own record: its slots refuse or do nothing.
template <typename Parent, typename View>
inline bool is_self(View *v, Parent *p)
{
    return static_cast<const void *>(p) == static_cast<const void *>(v);
}

// Raises the layer count of an access word answer by one (capped at 255) and
// sets the view's flag bit.
inline std::uint32_t access_word(std::uint32_t a, std::uint32_t flag)
{
    std::uint32_t layers = (a & 0xFF) + 1;
    if (layers > 255) layers = 255;
    return (a & ~(flag | 0xFFu)) | flag | layers;
}

// Window-relative coordinates of a point that lies outside every image: a
// parent drops such an entry.
constexpr std::int32_t nowhere = INT32_MIN;

}  // namespace qv::views
