// Built with AVX2 and FMA enabled; vectorKernels() only hands these out after checking the processor.
#include "VectorKernels.h"

#if HALVARD_HAS_X86_KERNELS

#include "CompressorEngine.h"

#include <algorithm>
#include <cmath>
#include <immintrin.h>
#include <sleef.h>

using namespace CompressorMath;

namespace
{
    constexpr int width = 8;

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

        const float* rest[CompressorEngine::maxChannels] {};
        for (int channel = 0; channel < numChannels && channel < CompressorEngine::maxChannels; ++channel)
            rest[channel] = channels[channel] + i;
        const float restPeak = tail.framePeaks (rest, numChannels, peaks + i, numSamples - i);
        return std::max (horizontalMax (largest), restPeak);
    }

    void peaksToDecibels (float* values, int numSamples)
    {
        const __m256 scale = _mm256_set1_ps (amplitudeToDecibels);
        const __m256 floor = _mm256_set1_ps (levelFloorDb);
        int i = 0;
        for (; i + width <= numSamples; i += width)
        {
            const __m256 level = _mm256_mul_ps (scale, Sleef_log10f8_u10avx2 (_mm256_loadu_ps (values + i)));
            _mm256_storeu_ps (values + i, _mm256_max_ps (level, floor));
        }
        scalarKernels().peaksToDecibels (values + i, numSamples - i);
    }

    void reductionsToGains (float* values, int numSamples, float factor)
    {
        const __m256 exponentScale = _mm256_set1_ps (reductionToExponent);
        const __m256 silentAt = _mm256_set1_ps (silentReductionDb);
        const __m256 zero = _mm256_setzero_ps();
        const __m256 one = _mm256_set1_ps (1.0f);
        const __m256 factors = _mm256_set1_ps (factor);
        int i = 0;
        for (; i + width <= numSamples; i += width)
        {
            const __m256 reduction = _mm256_loadu_ps (values + i);
            __m256 gain = Sleef_exp10f8_u10avx2 (_mm256_mul_ps (reduction, exponentScale));
            // No reduction means a gain of exactly 1, as the formula gives below the knee.
            gain = _mm256_blendv_ps (gain, one, _mm256_cmp_ps (reduction, zero, _CMP_EQ_OQ));
            gain = _mm256_and_ps (_mm256_cmp_ps (reduction, silentAt, _CMP_LT_OQ), gain);
            _mm256_storeu_ps (values + i, _mm256_mul_ps (gain, factors));
        }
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

    constexpr VectorKernels avx2 { framePeaks, peaksToDecibels, reductionsToGains, applyGains, "avx2" };
}

const VectorKernels& avx2Kernels()
{
    return avx2;
}

#endif
