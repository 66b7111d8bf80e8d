// qvio8_print of an A4 page at 300 dpi (2480 x 3508, 8-bit) to "HPLJ4" at 600 dpi
// (21 x 29.7 cm: bilinear enlargement, clustered-dot screen, PCL) and to "PostScript"
// (8-bit hexadecimal), next to the stages of each chain timed alone on their own
// input, so the driver's own cost shows as the difference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "qv_halftone.h"
#include "qv_image.h"
#include "qv_print.h"

namespace {

constexpr int W = 2480, H = 3508;
using bytes = std::vector<uint8_t>;

const bytes &a4_page()
{
    static bytes p = [] {
        bytes v(size_t(W) * H);
        for (int y = 0; y < H; ++y)
            for (int x = 0; x < W; ++x) v[size_t(y) * W + x] = uint8_t((x * 7 + y * 3 + (x * y >> 9)) & 0xFF);
        return v;
    }();
    return p;
}

int drop(void *user, const uint8_t *, size_t n)
{
    *static_cast<size_t *>(user) += n;
    return 0;
}

print_parms parms(const char *printer, const char *method)
{
    print_parms p{};
    p.width = 21.0f;
    p.height = 29.7f;
    p.orientation = 'p';
    p.gamma = 1.0f;
    p.method = method;
    p.parameter = 30;
    p.printer = printer;
    p.resolution = 600;
    return p;
}

void print_page(benchmark::State &st, const print_parms &p)
{
    bytes px = a4_page();
    qvimage img{};
    const qvxy dims{W, H};
    qvimage_memory(&img, px.data(), &dims, 0, QVIM_UINT8, 8, 1, QVIM_HINT_GREY, 0);
    for (auto _ : st) {
        size_t n = 0;
        if (qvio8_print(nullptr, &img, &p, drop, &n) != 0) st.SkipWithError("print failed");
        benchmark::DoNotOptimize(n);
    }
}

// One stage over a whole input into an output buffer of out_size bytes, drained when
// full; returns what came out (only the first out_size bytes kept).
template <typename P>
size_t stage_alone(int (*init)(void **, const P *), int (*enc)(void *, stage_cursor *, stage_cursor *),
                   void (*done)(void **), const P &p, bytes &in, bytes &out)
{
    void *st = nullptr;
    if (init(&st, &p) != 0) return 0;
    stage_cursor ci{}, co{};
    ci.start = ci.cur = in.data();
    ci.end = in.data() + in.size();
    size_t total = 0;
    for (;;) {
        co.start = co.cur = out.data();
        co.end = out.data() + out.size();
        const int r = enc(st, &ci, &co);
        total += size_t(co.cur - out.data());
        if (r != 0) break;
    }
    done(&st);
    return total;
}

constexpr int PW = 4961, PH = 7016;  // 21 x 29.7 cm at 600 dpi

void BM_print_hplj4_screen(benchmark::State &st) { print_page(st, parms("HPLJ4", "screen")); }
void BM_print_postscript(benchmark::State &st) { print_page(st, parms("PostScript", nullptr)); }

void BM_alone_interpbilinear(benchmark::State &st)
{
    bytes in = a4_page(), out(size_t(PW) * PH);
    const interp_parms p{W, H, PW, PH, 0, 0, 'g'};
    for (auto _ : st) benchmark::DoNotOptimize(stage_alone(interpbilinear_stateinit, interpbilinear_encode, interpbilinear_statedone, p, in, out));
}
void BM_alone_i2tonep(benchmark::State &st)
{
    bytes in(size_t(PW) * PH, 0), out(size_t(PW) * PH);
    for (size_t i = 0; i < in.size(); ++i) in[i] = uint8_t(i * 13);
    halftone_parms hp{PW, PH, 0};
    int32_t step[2];
    hp.param = 11;  // near the cell the screen search picks for 30 lines/cm at 600 dpi
    i2tonep_config(&hp, step);
    for (auto _ : st) benchmark::DoNotOptimize(stage_alone(i2tonep_stateinit, i2tonep_encode, i2tonep_statedone, hp, in, out));
}
void BM_alone_iprthp(benchmark::State &st)
{
    bytes src(size_t(PW) * PH), in, out(512);
    for (size_t i = 0; i < src.size(); ++i) src[i] = (i * 7) & 0x80 ? 255 : 0;
    printer_parms p{};
    p.width = PW;
    p.height = PH;
    p.word7.i = 600;
    p.word9.i = QVPRINT_HPLJ4;
    for (auto _ : st) {
        st.PauseTiming();
        in = src;  // the encoder packs its input in place
        st.ResumeTiming();
        benchmark::DoNotOptimize(stage_alone(iprthp_stateinit, iprthp_encode, iprthp_statedone, p, in, out));
    }
}
void BM_alone_iprtps(benchmark::State &st)
{
    bytes in = a4_page(), out(512);
    printer_parms p{};
    p.width = W;
    p.height = H;
    p.word11 = 8;
    for (auto _ : st) benchmark::DoNotOptimize(stage_alone(iprtps_stateinit, iprtps_encode, iprtps_statedone, p, in, out));
}

}  // namespace

BENCHMARK(BM_print_hplj4_screen)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_alone_interpbilinear)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_alone_i2tonep)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_alone_iprthp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_print_postscript)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_alone_iprtps)->Unit(benchmark::kMillisecond);
