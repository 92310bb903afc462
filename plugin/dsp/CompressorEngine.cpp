/*
 * Implements the compressor's free math helpers and the engine's block processing. prepare stores
 * the sample rate, resets the envelope and computes the coefficients. process recomputes the
 * attack and release coefficients and the output factor only when their inputs change. It then
 * hands the block to the vector kernels in chunks of at most chunkSize frames. A ChunkContext
 * carries the envelope and the readings across chunks, and at the end the peaks are converted to
 * decibels. Between blocks, only envelopeState and the cached values persist.
 */
#include "CompressorEngine.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cmath>

using namespace CompressorMath;

// One-pole smoothing coefficient, 1 - exp(-1/samples): at 48000 Hz and 10 ms, samples is 480 and
// the result is 1 - exp(-1/480) ≈ 0.00208.
float CompressorMath::smoothingCoefficient (float sampleRate, float timeMs)
{
    // Evaluated in this order, so a sample rate of 0 gives -1/0 = -inf and a coefficient of exactly 1.
    const float samples = sampleRate * timeMs / millisecondsPerSecond;
    return 1.0f - std::exp (-1.0f / samples);
}

// Written as a negated comparison so a NaN autoGain counts as off. With threshold -20 dB and ratio
// 2, the bracket is (1 - 0.5) * -20 = -10 dB before makeUpFactor scales it.
float CompressorMath::makeUpGainDb (const CompressorSettings& settings)
{
    if (! (settings.autoGain > autoGainOnAbove))
        return 0.0f;
    return ((1.0f - 1.0f / settings.ratio) * settings.thresholdDb) * makeUpFactor;
}

float CompressorMath::outputFactor (const CompressorSettings& settings)
{
    const float totalGainDb = makeUpGainDb (settings) + settings.outputGainDb;
    // At or below silentOutputGainDb the factor is exactly 0 rather than a tiny gain.
    return totalGainDb > silentOutputGainDb ? std::pow (10.0f, totalGainDb * decibelsToExponent) : 0.0f;
}

float CompressorMath::peakToDecibels (float peak)
{
    // Zero, negative and NaN peaks all read as the floor; larger values are clamped up to it as
    // well.
    if (! (peak > 0.0f))
        return levelFloorDb;
    return std::max (amplitudeToDecibels * std::log10 (peak), levelFloorDb);
}

void CompressorEngine::prepare (double newSampleRate, float attackMs, float releaseMs)
{
    sampleRate = newSampleRate;
    reset();
    updateCoefficients (attackMs, releaseMs);
}

void CompressorEngine::reset()
{
    envelopeState = levelFloorDb;
}

void CompressorEngine::updateCoefficients (float attackMs, float releaseMs)
{
    // The same inputs give the same coefficients; skipping the exponentials when nothing changed
    // keeps short blocks cheap without changing a single result.
    const auto rate = static_cast<float> (sampleRate);
    // The coefficient inputs start as NaN, which equals nothing, so the first call always
    // computes.
    if (rate == coefficientInputs.sampleRate && attackMs == coefficientInputs.attackMs
        && releaseMs == coefficientInputs.releaseMs)
        return;

    attackCoeff = smoothingCoefficient (rate, attackMs);
    releaseCoeff = smoothingCoefficient (rate, releaseMs);
    coefficientInputs = { rate, attackMs, releaseMs };
}

float CompressorEngine::currentOutputFactor (const CompressorSettings& settings)
{
    // Only the four fields outputFactor reads decide whether to recompute; factorInputs also
    // starts as NaN, so the first block computes the factor.
    if (settings.thresholdDb != factorInputs.thresholdDb || settings.ratio != factorInputs.ratio
        || settings.outputGainDb != factorInputs.outputGainDb || settings.autoGain != factorInputs.autoGain)
    {
        factorInputs = settings;
        cachedOutputFactor = outputFactor (settings);
    }
    return cachedOutputFactor;
}

MeterReadings CompressorEngine::process (float* const* channels, int numChannels, int numSamples,
                                         const CompressorSettings& settings)
{
    updateCoefficients (settings.attackMs, settings.releaseMs);

    MeterReadings readings;
    // For an empty block the coefficients are still updated; the envelope is reported unchanged
    // and the other readings keep their defaults.
    if (numSamples <= 0)
    {
        readings.envelopeLevel = envelopeState;
        return readings;
    }

    ChunkContext context;
    context.envelope = envelopeState;
    context.attackCoeff = attackCoeff;
    context.releaseCoeff = releaseCoeff;
    context.thresholdDb = settings.thresholdDb;
    context.kneeDb = settings.kneeDb;
    context.ratio = settings.ratio;
    context.outputFactor = currentOutputFactor (settings);
    context.levels = levels.data();
    context.gains = gains.data();
    // Channels beyond two are left unprocessed, and a negative count becomes 0.
    numChannels = std::clamp (numChannels, 0, maxChannels);

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        float* chunk[maxChannels] {};
        for (int channel = 0; channel < numChannels; ++channel)
            chunk[channel] = channels[channel] + start;
        // The last chunk takes the remainder: 1000 samples run as 512 then 488.
        kernels.processChunk (chunk, numChannels, std::min (chunkSize, numSamples - start), context);
    }

    // The envelope left by the last chunk becomes the starting point of the next block.
    envelopeState = context.envelope;
    readings.inputLevel = peakToDecibels (context.inputPeak);
    readings.outputLevel = peakToDecibels (context.outputPeak);
    readings.gainReduction = context.largestReduction;
    readings.envelopeLevel = envelopeState;
    return readings;
}
