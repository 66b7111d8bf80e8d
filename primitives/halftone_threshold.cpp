// i2tonet: fixed-threshold halftone stage. Every input byte v becomes 0 when
// v < threshold, else 255; one output byte per input byte.
#include "qv_halftone.h"

#include "primitives/element_types.hpp"
#include "primitives/stage_cursor.hpp"

namespace qv {
namespace {

struct threshold_state {
    halftone_parms parms;  // only param (the threshold) is used
};

}  // namespace
}  // namespace qv

using qv::u8;

QV_EXPORT int i2tonet_parmchk(const halftone_parms *p) { return p != nullptr; }

QV_EXPORT int i2tonet_stateinit(void **st, const halftone_parms *p)
{
    if (int rc = qv::stage::check_stateinit(st, p); rc != QV_OK) return rc;
    if (!i2tonet_parmchk(p)) return QV_EARG;
    auto *s = qv::stage::create_state<qv::threshold_state>(qv::threshold_state{*p});
    if (!s) return QV_ENOMEM;
    *st = s;
    return QV_OK;
}

QV_EXPORT int i2tonet_encode(void *st, stage_cursor *in, stage_cursor *out)
{
    if (!st || !in || !out) return QV_EARG;
    const auto *s = static_cast<const qv::threshold_state *>(st);
    size_t n = qv::stage::available(in), room = qv::stage::available(out);
    if (n > room) n = room;
    // Thresholds outside 0..256 behave as their clamped value (every byte 255 or 0).
    int32_t t = s->parms.param < 0 ? 0 : (s->parms.param > 256 ? 256 : s->parms.param);
    const u8 *src = in->cur;
    u8 *dst = out->cur;
    for (size_t i = 0; i < n; ++i) dst[i] = static_cast<u8>(src[i] < t ? 0 : 255);
    qv::stage::advance(in, n);
    qv::stage::advance(out, n);
    return qv::stage::one_to_one_result(in);
}

QV_EXPORT void i2tonet_statedone(void **st) { qv::stage::destroy_state<qv::threshold_state>(st); }
