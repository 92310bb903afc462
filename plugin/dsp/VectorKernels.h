#pragma once

#include "CompressorMath.h"

/*  The engine's per-sample work on one chunk of frames. Only the envelope recursion is
    sequential; detection (peak and decibels) and the reduction-to-gain stage are independent
    per sample and run with SIMD. Each kernel gives the same result as its scalar formula to
    within the maths library's 1-ulp accuracy. Non-finite samples never count as peaks.
*/

/** What one chunk reads and carries on to the next. */
struct ChunkContext
{
    float envelope = -60.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;
    float thresholdDb = 0.0f;
    float kneeDb = 0.0f;
    float ratio = 1.0f;
    float outputFactor = 1.0f;

    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float largestReduction = 0.0f;

    float* levels = nullptr; // scratch space, at least one chunk long
    float* gains = nullptr;
};

struct VectorKernels
{
    /** Compresses up to two channels of numSamples frames in place, carrying the envelope and
        the block's peaks in the context. */
    void (*processChunk) (float* const* channels, int numChannels, int numSamples, ChunkContext&);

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

/** processChunk built from the four stages, one pass over the chunk each. */
void processChunkInPasses (const VectorKernels&, float* const* channels, int numChannels, int numSamples, ChunkContext&);

/** The envelope and gain computer over levels, leaving each sample's reduction in reductions.
    Inline, with the envelope in the caller's locals, so it stays in a register through the recursion. */
inline void followEnvelopeAndReduce (float& envelope, float& largestReduction, const ChunkContext& context,
                                     const float* levels, float* reductions, int numSamples)
{
    // Copied once: the stores into reductions could otherwise alias the context and force reloads.
    const float attack = context.attackCoeff, release = context.releaseCoeff;
    const float threshold = context.thresholdDb, knee = context.kneeDb, ratio = context.ratio;
    for (int i = 0; i < numSamples; ++i)
    {
        envelope = CompressorMath::followEnvelope (envelope, levels[i], attack, release);
        const float reduction = CompressorMath::gainReductionDb (envelope - threshold, knee, ratio);
        largestReduction = reduction > largestReduction ? reduction : largestReduction;
        reductions[i] = reduction;
    }
}

/** The fastest kernels this processor supports, chosen once. */
const VectorKernels& vectorKernels();

/** Plain loops over the standard library's maths: the reference the SIMD kernels must match. */
const VectorKernels& scalarKernels();

#if defined (__x86_64__) || defined (_M_X64)
 #define HALVARD_HAS_X86_KERNELS 1
const VectorKernels& sse2Kernels();
const VectorKernels& avx2Kernels();
#endif
