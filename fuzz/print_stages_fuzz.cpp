// Print-chain stages with parameter records made from the input (sizes up to 4096) and
// the rest of the input fed as pixels in pieces of whole lines or of any size: no stage
// may crash or move outside its cursors, whatever it is given. Each run stops after 8 KiB
// of output: small pages run to their end, and a large page costs no more than a few of
// its lines (an area resampling of a page 4096 wide computes boxes for every output byte).
#include <cstdlib>
#include <cstring>

#include "fuzz/strip_fuzz_driver.hpp"
#include "qv_print.h"

namespace {

struct reader {
    const uint8_t *p;
    size_t n;
    uint32_t u8()
    {
        if (!n) return 0;
        --n;
        return *p++;
    }
    uint32_t u16()
    {
        const uint32_t lo = u8();  // first, apart: two reads in one expression come in any order
        return lo | (u8() << 8);
    }
    int32_t size() { return static_cast<int32_t>(u16() % 4097); }      // 0..4096
    int32_t small() { return static_cast<int32_t>(u16() % 600) - 40; }  // margins, some negative
    float real() { return static_cast<float>(static_cast<int8_t>(u8())) / 8.0f; }
};

template <typename P>
void run(int (*init)(void **, const P *), qv_fuzz::coder_fn enc, void (*done)(void **), const P &p, reader &r,
         size_t line)
{
    void *st = nullptr;
    if (init(&st, &p) != 0) return;
    const uint32_t mode = r.u8(), room = r.u8();
    size_t piece = line * (1 + mode % 3);
    if (mode & 0x80) piece = 1 + mode % 29;  // not whole lines: a refusal, never a fault
    qv_fuzz::drive(st, enc, r.p, r.n - r.n % (line ? line : 1), piece ? piece : 1, 1 + room * 3, size_t{1} << 13,
                   false);
    done(&st);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 24) return 0;
    reader r{data + 1, size - 1};
    const int which = data[0] % 10;
    if (which < 4) {
        if (which == 3) {
            sharpen_parms sp{static_cast<uint32_t>(r.size()), {}};
            for (int &k : sp.kernel) k = static_cast<int8_t>(r.u8());
            run(impcon3_stateinit, impcon3_encode, impcon3_statedone, sp, r, sp.width);
            return 0;
        }
        interp_parms ip{};
        ip.srcwidth = static_cast<uint32_t>(r.size());
        ip.srcheight = static_cast<uint32_t>(r.size());
        ip.dstwidth = static_cast<uint32_t>(r.size());
        ip.dstheight = static_cast<uint32_t>(r.size());
        ip.xoverlap = r.real();
        ip.yoverlap = r.real();
        ip.mode = (r.u8() & 1) ? 'g' : 0;
        if (which == 0) {
            // Replication needs whole factors: make the target a multiple now and then.
            if (ip.srcwidth && ip.srcheight && (ip.mode == 'g')) {
                ip.dstwidth = ip.srcwidth * (1 + ip.dstwidth % 4);
                ip.dstheight = ip.srcheight * (1 + ip.dstheight % 4);
            }
            run(interpreplic_stateinit, interpreplic_encode, interpreplic_statedone, ip, r, ip.srcwidth);
        } else if (which == 1) {
            run(interpbilinear_stateinit, interpbilinear_encode, interpbilinear_statedone, ip, r, ip.srcwidth);
        } else {
            // Boxes of at most 16 x 16 source pixels and overlaps within 1 keep each run short.
            if (ip.dstwidth && ip.dstwidth < ip.srcwidth / 16 + 1) ip.dstwidth = ip.srcwidth / 16 + 1;
            if (ip.dstheight && ip.dstheight < ip.srcheight / 16 + 1) ip.dstheight = ip.srcheight / 16 + 1;
            ip.xoverlap /= 16;
            ip.yoverlap /= 16;
            run(interparea_stateinit, interparea_encode, interparea_statedone, ip, r, ip.srcwidth);
        }
        return 0;
    }
    printer_parms pp{};
    pp.width = r.size();
    pp.height = r.size();
    pp.left = r.small();
    pp.top = r.small();
    pp.formfeed = static_cast<uint8_t>(r.u8());
    pp.copies = static_cast<int32_t>(r.u8()) - 2;
    static const int32_t dpi[] = {75, 100, 150, 200, 300, 600, 1200, 0};
    const uint32_t sel = r.u8();
    pp.word9.i = static_cast<int32_t>(r.u8());
    pp.word8.i = static_cast<int32_t>(r.u8() & 1);
    pp.word11 = (r.u8() & 1) ? 1 : 8;
    const size_t line = static_cast<size_t>(pp.width > 0 ? pp.width : 1);
    switch (which) {
    case 4:
        pp.word7.i = dpi[sel % 8];
        run(iprthp_stateinit, iprthp_encode, iprthp_statedone, pp, r, line);
        break;
    case 5:
        pp.word7.i = dpi[sel % 8];
        run(iprtibml_stateinit, iprtibml_encode, iprtibml_statedone, pp, r, line);
        break;
    case 6:
        pp.word7.i = static_cast<int32_t>(sel & 1);
        run(iprtibm_stateinit, iprtibm_encode, iprtibm_statedone, pp, r, line);
        break;
    case 7:
        pp.word7.f = r.real();
        pp.word8.f = r.real();
        pp.word9.f = r.real();
        pp.word10 = r.real();
        run(iprtps_stateinit, iprtps_encode, iprtps_statedone, pp, r, line);
        break;
    case 8:
        pp.word7.i = static_cast<int32_t>(sel & 1);
        run(iprtccpm_stateinit, iprtccpm_encode, iprtccpm_statedone, pp, r, line);
        break;
    default:
        run(iprtalden_stateinit, iprtalden_encode, iprtalden_statedone, pp, r, line);
        break;
    }
    return 0;
}
