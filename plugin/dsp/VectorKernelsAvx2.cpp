/*  AVX2 and FMA kernels; vectorKernels() only hands them out after checking the processor.

    The instruction set is switched on for the functions defined below, not for the whole file:
    with a file-wide -mavx2, every inline helper this file pulls in from the shared headers (the
    envelope step, std::max, ...) gets an AVX-encoded out-of-line copy whenever the compiler does
    not inline it, and the linker may keep that copy for the generic code as well. Helpers defined
    outside the region below keep the baseline instruction set wherever they land.
*/
#include "VectorKernels.h"

#if HALVARD_HAS_X86_KERNELS

#include "CompressorMath.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <sleef.h>

// Whether sleef.h, included above with the build's own instruction set, declared its 256-bit
// functions. Asked here because inside the region below some compilers (GCC 14) define __AVX__
// as well, while the header had not declared them.
#if defined (__AVX__)
 #define HALVARD_SLEEF_DECLARES_AVX 1
#else
 #define HALVARD_SLEEF_DECLARES_AVX 0
#endif

using namespace CompressorMath;

#if defined (__clang__)
 #pragma clang attribute push (__attribute__ ((target ("avx2,fma"))), apply_to = function)
#else
 #pragma GCC push_options
 #pragma GCC target ("avx2,fma")
#endif

// sleef.h declares its 256-bit functions only where the whole build targets AVX. Declared here
// otherwise, inside the region, so that their vector arguments use the AVX calling convention.
#if ! HALVARD_SLEEF_DECLARES_AVX
extern "C"
{
    __m256 Sleef_log10f8_u10avx2 (__m256);
    __m256 Sleef_exp10f8_u10avx2 (__m256);
}
#endif

namespace
{
    constexpr int width = 8;
    constexpr int maxChannels = 2;

    inline __m256 absolute (__m256 values)
    {
        return _mm256_andnot_ps (_mm256_set1_ps (-0.0f), values);
    }

    // |x| where x is finite, else 0: NaN and infinity never become a peak.
    inline __m256 finiteMagnitude (__m256 values)
    {
        const __m256 magnitude = absolute (values);
        const __m256 finite = _mm256_cmp_ps (magnitude, _mm256_set1_ps (INFINITY), _CMP_LT_OQ);
        return _mm256_and_ps (magnitude, finite);
    }

    inline float horizontalMax (__m256 values)
    {
        __m128 half = _mm_max_ps (_mm256_castps256_ps128 (values), _mm256_extractf128_ps (values, 1));
        half = _mm_max_ps (half, _mm_movehl_ps (half, half));
        half = _mm_max_ss (half, _mm_shuffle_ps (half, half, 1));
        return _mm_cvtss_f32 (half);
    }

    float framePeaks (const float* const* channels, int numChannels, float* peaks, int numSamples)
    {
        const VectorKernels& tail = scalarKernels();
        if (numChannels <= 0)
            return tail.framePeaks (channels, numChannels, peaks, numSamples);

        __m256 largest = _mm256_setzero_ps();
        int i = 0;
        for (; i + width <= numSamples; i += width)
        {
            __m256 peak = finiteMagnitude (_mm256_loadu_ps (channels[0] + i));
            for (int channel = 1; channel < numChannels; ++channel)
                peak = _mm256_max_ps (peak, finiteMagnitude (_mm256_loadu_ps (channels[channel] + i)));
            _mm256_storeu_ps (peaks + i, peak);
            largest = _mm256_max_ps (largest, peak);
        }

        const float* rest[maxChannels] {};
        for (int channel = 0; channel < numChannels && channel < maxChannels; ++channel)
            rest[channel] = channels[channel] + i;
        const float restPeak = tail.framePeaks (rest, numChannels, peaks + i, numSamples - i);
        return std::max (horizontalMax (largest), restPeak);
    }

    inline __m256 decibels (__m256 peaks)
    {
        const __m256 level = _mm256_mul_ps (_mm256_set1_ps (amplitudeToDecibels), Sleef_log10f8_u10avx2 (peaks));
        return _mm256_max_ps (level, _mm256_set1_ps (levelFloorDb));
    }

    inline __m256 gainsFor (__m256 reduction, __m256 factors)
    {
        __m256 gain = Sleef_exp10f8_u10avx2 (_mm256_mul_ps (reduction, _mm256_set1_ps (reductionToExponent)));
        // No reduction means a gain of exactly 1, as the formula gives below the knee.
        gain = _mm256_blendv_ps (gain, _mm256_set1_ps (1.0f), _mm256_cmp_ps (reduction, _mm256_setzero_ps(), _CMP_EQ_OQ));
        gain = _mm256_and_ps (_mm256_cmp_ps (reduction, _mm256_set1_ps (silentReductionDb), _CMP_LT_OQ), gain);
        return _mm256_mul_ps (gain, factors);
    }

    void peaksToDecibels (float* values, int numSamples)
    {
        int i = 0;
        for (; i + width <= numSamples; i += width)
            _mm256_storeu_ps (values + i, decibels (_mm256_loadu_ps (values + i)));
        scalarKernels().peaksToDecibels (values + i, numSamples - i);
    }

    void reductionsToGains (float* values, int numSamples, float factor)
    {
        const __m256 factors = _mm256_set1_ps (factor);
        int i = 0;
        for (; i + width <= numSamples; i += width)
            _mm256_storeu_ps (values + i, gainsFor (_mm256_loadu_ps (values + i), factors));
        scalarKernels().reductionsToGains (values + i, numSamples - i, factor);
    }

    float applyGains (float* channel, const float* gains, int numSamples)
    {
        __m256 largest = _mm256_setzero_ps();
        int i = 0;
        for (; i + width <= numSamples; i += width)
        {
            const __m256 result = _mm256_mul_ps (_mm256_loadu_ps (channel + i), _mm256_loadu_ps (gains + i));
            _mm256_storeu_ps (channel + i, result);
            largest = _mm256_max_ps (largest, finiteMagnitude (result));
        }
        return std::max (horizontalMax (largest), scalarKernels().applyGains (channel + i, gains + i, numSamples - i));
    }

    /*  The envelope recursion is bound by the latency of its subtract, multiply and add, so the
        processor has idle units while it runs. Interleaving it with the independent SIMD work of
        the neighbouring groups of eight frames (detection of the next, gains of the previous)
        lets out-of-order execution hide nearly all of that work behind the recursion. */
    void processChunk (float* const* channels, int numChannels, int numSamples, ChunkContext& context);

    constexpr VectorKernels avx2 { processChunk, framePeaks, peaksToDecibels, reductionsToGains, applyGains, "avx2" };

    void processChunk (float* const* channels, int numChannels, int numSamples, ChunkContext& context)
    {
        if (numChannels <= 0 || numChannels > maxChannels)
        {
            processChunkInPasses (avx2, channels, numChannels, numSamples, context);
            return;
        }

        float* const left = channels[0];
        float* const right = numChannels > 1 ? channels[1] : nullptr;
        float* const levels = context.levels;
        float* const gains = context.gains;
        const __m256 factors = _mm256_set1_ps (context.outputFactor);
        __m256 inputPeaks = _mm256_setzero_ps();
        __m256 outputPeaks = _mm256_setzero_ps();

        auto detect = [&] (int offset)
        {
            __m256 peak = finiteMagnitude (_mm256_loadu_ps (left + offset));
            if (right != nullptr)
                peak = _mm256_max_ps (peak, finiteMagnitude (_mm256_loadu_ps (right + offset)));
            inputPeaks = _mm256_max_ps (inputPeaks, peak);
            _mm256_storeu_ps (levels + offset, decibels (peak));
        };

        auto apply = [&] (int offset)
        {
            const __m256 gain = gainsFor (_mm256_loadu_ps (gains + offset), factors);
            const __m256 leftOut = _mm256_mul_ps (_mm256_loadu_ps (left + offset), gain);
            _mm256_storeu_ps (left + offset, leftOut);
            outputPeaks = _mm256_max_ps (outputPeaks, finiteMagnitude (leftOut));
            if (right != nullptr)
            {
                const __m256 rightOut = _mm256_mul_ps (_mm256_loadu_ps (right + offset), gain);
                _mm256_storeu_ps (right + offset, rightOut);
                outputPeaks = _mm256_max_ps (outputPeaks, finiteMagnitude (rightOut));
            }
        };

        const int groups = numSamples / width;
        float envelope = context.envelope;
        float largest = context.largestReduction;

        if (groups > 0)
            detect (0);

        for (int group = 0; group < groups; ++group)
        {
            if (group + 1 < groups)
                detect ((group + 1) * width);

            const int first = group * width;
            followEnvelopeAndReduce (envelope, largest, context, levels + first, gains + first, width);

            if (group > 0)
                apply ((group - 1) * width);
        }

        if (groups > 0)
            apply ((groups - 1) * width);

        context.envelope = envelope;
        context.largestReduction = largest;
        context.inputPeak = std::max (context.inputPeak, horizontalMax (inputPeaks));
        context.outputPeak = std::max (context.outputPeak, horizontalMax (outputPeaks));

        // The frames after the last whole group, one at a time.
        const int done = groups * width;
        if (done < numSamples)
        {
            float* rest[maxChannels] { left + done, right != nullptr ? right + done : nullptr };
            processChunkInPasses (scalarKernels(), rest, numChannels, numSamples - done, context);
        }
    }
}

#if defined (__clang__)
 #pragma clang attribute pop
#else
 #pragma GCC pop_options
#endif

const VectorKernels& avx2Kernels()
{
    return avx2;
}

#endif
