/*
 * Defines the scalar reference kernels and the SSE2 kernels, and picks the set the engine uses.
 * Each set is a table of five function pointers. processChunkInPasses strings four of them
 * together over one chunk: frame peaks go into context.levels, those peaks become decibels in
 * place, the sequential envelope writes reductions into context.gains, those reductions become
 * linear gains in place, and each channel is multiplied by them. The SSE2 set reuses the scalar
 * peak and apply stages, vectorises only the two stages that call the maths library, and hands the
 * last numSamples % 4 values to the scalar loop.
 */
#include "VectorKernels.h"
#include "CompressorMath.h"

#include <algorithm>
#include <cmath>

#if HALVARD_HAS_X86_KERNELS
 #include <emmintrin.h>
 #include <sleef.h>
#endif

using namespace CompressorMath;

namespace
{
    inline bool countsAsPeak (float magnitude, float peak)
    {
        // NaN and infinity never become a peak: one bad sample must not poison the envelope or meters.
        return magnitude > peak && std::isfinite (magnitude);
    }

    float scalarFramePeaks (const float* const* channels, int numChannels, float* peaks, int numSamples)
    {
        // Starts at 0, so with no channels every frame peak is 0 and the return is 0; magnitudes
        // are never negative, so this start hides no real peak.
        float largest = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            float peak = 0.0f;
            for (int channel = 0; channel < numChannels; ++channel)
            {
                const float magnitude = std::abs (channels[channel][i]);
                if (countsAsPeak (magnitude, peak))
                    peak = magnitude;
            }
            peaks[i] = peak;
            largest = std::max (largest, peak);
        }
        return largest;
    }

    void scalarPeaksToDecibels (float* values, int numSamples)
    {
        for (int i = 0; i < numSamples; ++i)
            values[i] = peakToDecibels (values[i]);
    }

    float reductionToGain (float reductionDb, float factor)
    {
        // A reduction of 100 dB or more gives exactly 0 rather than a tiny power; for example r =
        // 6 gives 10^-0.3 ≈ 0.501 before the output factor scales it.
        const float gain = reductionDb < silentReductionDb ? std::pow (10.0f, reductionDb * reductionToExponent) : 0.0f;
        return gain * factor;
    }

    void scalarReductionsToGains (float* values, int numSamples, float factor)
    {
        for (int i = 0; i < numSamples; ++i)
            values[i] = reductionToGain (values[i], factor);
    }

    float scalarApplyGains (float* channel, const float* gains, int numSamples)
    {
        float peak = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            channel[i] *= gains[i];
            const float magnitude = std::abs (channel[i]);
            if (countsAsPeak (magnitude, peak))
                peak = magnitude;
        }
        return peak;
    }

    void scalarProcessChunk (float* const* channels, int numChannels, int numSamples, ChunkContext& context)
    {
        processChunkInPasses (scalarKernels(), channels, numChannels, numSamples, context);
    }

    constexpr VectorKernels scalar { scalarProcessChunk, scalarFramePeaks, scalarPeaksToDecibels,
                                     scalarReductionsToGains, scalarApplyGains, "scalar" };

#if HALVARD_HAS_X86_KERNELS
    constexpr int sseWidth = 4;

    // SSE2 is part of every x86-64 processor, so these are the fallback where AVX2 is missing.
    void ssePeaksToDecibels (float* values, int numSamples)
    {
        const __m128 scale = _mm_set1_ps (amplitudeToDecibels);
        const __m128 floor = _mm_set1_ps (levelFloorDb);
        int i = 0;
        for (; i + sseWidth <= numSamples; i += sseWidth)
        {
            // Taking the max with -60 dB after scaling by 20 applies the same floor as
            // peakToDecibels; for example a peak of 0.5 gives about -6.02 dB and a peak of 0.001
            // gives -60 dB.
            const __m128 level = _mm_mul_ps (scale, Sleef_log10f4_u10sse2 (_mm_loadu_ps (values + i)));
            _mm_storeu_ps (values + i, _mm_max_ps (level, floor));
        }
        scalarPeaksToDecibels (values + i, numSamples - i);
    }

    void sseReductionsToGains (float* values, int numSamples, float factor)
    {
        const __m128 exponentScale = _mm_set1_ps (reductionToExponent);
        const __m128 silentAt = _mm_set1_ps (silentReductionDb);
        const __m128 zero = _mm_setzero_ps();
        const __m128 one = _mm_set1_ps (1.0f);
        const __m128 factors = _mm_set1_ps (factor);
        int i = 0;
        for (; i + sseWidth <= numSamples; i += sseWidth)
        {
            const __m128 reduction = _mm_loadu_ps (values + i);
            __m128 gain = Sleef_exp10f4_u10sse2 (_mm_mul_ps (reduction, exponentScale));
            // A reduction of exactly 0 is forced to a gain of exactly 1, matching the scalar pow,
            // which returns 1 for an exponent of 0 whatever the vector routine's rounding.
            const __m128 unreduced = _mm_cmpeq_ps (reduction, zero);
            gain = _mm_or_ps (_mm_and_ps (unreduced, one), _mm_andnot_ps (unreduced, gain));
            // Lanes at or above 100 dB become 0; a NaN reduction also fails the less-than compare
            // and becomes 0, as in reductionToGain.
            gain = _mm_and_ps (_mm_cmplt_ps (reduction, silentAt), gain);
            _mm_storeu_ps (values + i, _mm_mul_ps (gain, factors));
        }
        scalarReductionsToGains (values + i, numSamples - i, factor);
    }

    void sseProcessChunk (float* const* channels, int numChannels, int numSamples, ChunkContext& context)
    {
        processChunkInPasses (sse2Kernels(), channels, numChannels, numSamples, context);
    }

    constexpr VectorKernels sse2 { sseProcessChunk, scalarFramePeaks, ssePeaksToDecibels, sseReductionsToGains,
                                   scalarApplyGains, "sse2" };
#endif
}

void processChunkInPasses (const VectorKernels& kernels, float* const* channels, int numChannels, int numSamples,
                           ChunkContext& context)
{
    // The peaks are written into context.levels and then overwritten in place by their decibel
    // values, so levels holds decibels by the time the envelope reads it.
    context.inputPeak = std::max (context.inputPeak, kernels.framePeaks (channels, numChannels, context.levels, numSamples));
    kernels.peaksToDecibels (context.levels, numSamples);
    // The envelope and the largest reduction are written back afterwards because the next chunk
    // starts from the values in the context.
    float envelope = context.envelope;
    float largest = context.largestReduction;
    followEnvelopeAndReduce (envelope, largest, context, context.levels, context.gains, numSamples);
    context.envelope = envelope;
    context.largestReduction = largest;
    // Until this call context.gains holds reductions in dB; afterwards it holds linear gains with
    // the output factor already applied.
    kernels.reductionsToGains (context.gains, numSamples, context.outputFactor);
    // outputPeak grows across channels and chunks; every channel gets the same per-frame gains.
    for (int channel = 0; channel < numChannels; ++channel)
        context.outputPeak = std::max (context.outputPeak, kernels.applyGains (channels[channel], context.gains, numSamples));
}

const VectorKernels& scalarKernels()
{
    return scalar;
}

#if HALVARD_HAS_X86_KERNELS
const VectorKernels& sse2Kernels()
{
    return sse2;
}

const VectorKernels& vectorKernels()
{
    // The static is initialised on the first call, and C++ guarantees that initialisation runs
    // only once even with concurrent callers; the AVX2 set needs both AVX2 and FMA, and otherwise
    // SSE2, present on every x86-64 processor, is used.
    static const VectorKernels& chosen = (__builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma"))
                                             ? avx2Kernels()
                                             : sse2Kernels();
    return chosen;
}
#else
const VectorKernels& vectorKernels()
{
    // Off x86-64 the scalar loops are the only kernels.
    return scalar;
}
#endif
