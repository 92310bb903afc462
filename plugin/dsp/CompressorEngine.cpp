#include "CompressorEngine.h"
#include "VectorKernels.h"

#include <algorithm>
#include <cmath>

using namespace CompressorMath;

float CompressorMath::smoothingCoefficient (float sampleRate, float timeMs)
{
    // Evaluated in this order, so a sample rate of 0 gives -1/0 = -inf and a coefficient of exactly 1.
    const float samples = sampleRate * timeMs / millisecondsPerSecond;
    return 1.0f - std::exp (-1.0f / samples);
}

float CompressorMath::makeUpGainDb (const CompressorSettings& settings)
{
    if (! (settings.autoGain > autoGainOnAbove))
        return 0.0f;
    return ((1.0f - 1.0f / settings.ratio) * settings.thresholdDb) * makeUpFactor;
}

float CompressorMath::outputFactor (const CompressorSettings& settings)
{
    const float totalGainDb = makeUpGainDb (settings) + settings.outputGainDb;
    return totalGainDb > silentOutputGainDb ? std::pow (10.0f, totalGainDb * decibelsToExponent) : 0.0f;
}

float CompressorMath::gainReductionDb (float overshootDb, float kneeDb, float ratio)
{
    const float halfKnee = kneeDb * 0.5f;
    if (-halfKnee > overshootDb)
        return 0.0f;
    if (overshootDb > halfKnee)
        return overshootDb - overshootDb / ratio;
    // With no knee this region is the single point d = 0, where the formula would be 0/0;
    // both neighbours give no reduction, and so does this point.
    if (! (kneeDb > 0.0f))
        return 0.0f;
    const float intoKnee = overshootDb + halfKnee;
    return intoKnee * intoKnee * (1.0f - 1.0f / ratio) / (kneeDb + kneeDb);
}

void CompressorEngine::prepare (double newSampleRate, float attackMs, float releaseMs)
{
    sampleRate = newSampleRate;
    reset();
    const auto rate = static_cast<float> (sampleRate);
    attackCoeff = smoothingCoefficient (rate, attackMs);
    releaseCoeff = smoothingCoefficient (rate, releaseMs);
}

void CompressorEngine::reset()
{
    envelopeState = levelFloorDb;
}

void CompressorEngine::updateCoefficients (const CompressorSettings& settings)
{
    const auto rate = static_cast<float> (sampleRate);
    attackCoeff = smoothingCoefficient (rate, settings.attackMs);
    releaseCoeff = smoothingCoefficient (rate, settings.releaseMs);
}

MeterReadings CompressorEngine::process (float* const* channels, int numChannels, int numSamples,
                                         const CompressorSettings& settings)
{
    updateCoefficients (settings);

    MeterReadings readings;
    if (numSamples <= 0)
    {
        readings.envelopeLevel = envelopeState;
        return readings;
    }

    const float factor = outputFactor (settings);
    const float threshold = settings.thresholdDb;
    const float knee = settings.kneeDb;
    const float ratio = settings.ratio;
    numChannels = std::clamp (numChannels, 0, maxChannels);

    float inputPeak = 0.0f;
    float outputPeak = 0.0f;
    float largestReduction = 0.0f;
    float envelope = envelopeState;

    for (int start = 0; start < numSamples; start += chunkSize)
    {
        const int length = std::min (chunkSize, numSamples - start);
        float* chunk[maxChannels] {};
        for (int channel = 0; channel < numChannels; ++channel)
            chunk[channel] = channels[channel] + start;

        inputPeak = std::max (inputPeak, kernels.framePeaks (chunk, numChannels, levels.data(), length));
        kernels.peaksToDecibels (levels.data(), length);

        // The envelope is the one sequential part: each sample's level follows the previous one.
        for (int i = 0; i < length; ++i)
        {
            const float level = levels[(size_t) i];
            const float coefficient = level > envelope ? attackCoeff : releaseCoeff;
            envelope = (level - envelope) * coefficient + envelope;
            const float reduction = gainReductionDb (envelope - threshold, knee, ratio);
            largestReduction = std::max (largestReduction, reduction);
            gains[(size_t) i] = reduction;
        }

        kernels.reductionsToGains (gains.data(), length, factor);
        for (int channel = 0; channel < numChannels; ++channel)
            outputPeak = std::max (outputPeak, kernels.applyGains (chunk[channel], gains.data(), length));
    }

    envelopeState = envelope;
    readings.inputLevel = peakToDecibels (inputPeak);
    readings.outputLevel = peakToDecibels (outputPeak);
    readings.gainReduction = largestReduction;
    readings.envelopeLevel = envelopeState;
    return readings;
}
