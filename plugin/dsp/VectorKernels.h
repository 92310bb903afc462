#pragma once

/*  The per-sample stages of the engine that do not depend on the envelope, so they can run
    over a whole chunk with SIMD. Each kernel gives the same result as its scalar formula
    to within the maths library's 1-ulp accuracy. Non-finite samples never count as peaks.
*/
struct VectorKernels
{
    /** peaks[i] = largest finite |sample i| over the channels (0 without channels); returns the largest. */
    float (*framePeaks) (const float* const* channels, int numChannels, float* peaks, int numSamples);

    /** In place: a peak becomes max (20 log10 (peak), -60) dB, so a peak of 0 becomes -60 dB. */
    void (*peaksToDecibels) (float* values, int numSamples);

    /** In place: a reduction r in dB becomes (r < 100 ? 10^(-0.05 r) : 0) * outputFactor. */
    void (*reductionsToGains) (float* values, int numSamples, float outputFactor);

    /** channel[i] *= gains[i]; returns the largest finite |result|. */
    float (*applyGains) (float* channel, const float* gains, int numSamples);

    const char* name;
};

/** The fastest kernels this processor supports, chosen once. */
const VectorKernels& vectorKernels();

/** Plain loops over the standard library's maths: the reference the SIMD kernels must match. */
const VectorKernels& scalarKernels();

#if defined (__x86_64__) || defined (_M_X64)
 #define HALVARD_HAS_X86_KERNELS 1
const VectorKernels& sse2Kernels();
const VectorKernels& avx2Kernels();
#endif
