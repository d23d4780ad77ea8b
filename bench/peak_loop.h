// The limit the kernels are measured against: independent chains of a
// multiply followed by a dependent add, with no fused multiply-add, at each
// vector width: xmm (SSE2), ymm (AVX2) and zmm (AVX-512F); eight chains on
// x86-64, six on 32-bit x86 (whose eight registers hold them with one factor
// taken from memory); on AArch64, eight chains of 128-bit NEON under the
// SSE2 loop's name. The peak is that of the widest the processor and the
// system run (measure.h).
#ifndef HANN_BENCH_PEAK_LOOP_H
#define HANN_BENCH_PEAK_LOOP_H

namespace hann_bench {

// Each runs `iterations` rounds and returns the multiply-adds done (per lane).
double PeakLoopSse2(long iterations);
double PeakLoopAvx2(long iterations);    // only on a processor with AVX2
double PeakLoopAvx512(long iterations);  // only with AVX-512F and its state saved

}  // namespace hann_bench

#endif  // HANN_BENCH_PEAK_LOOP_H
