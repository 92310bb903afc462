#pragma once

/*  The compressor's formulas and fixed values. Everything here runs on the audio thread:
    no allocation, no locks. Built without fused multiply-adds, so each step rounds as written. */

struct CompressorSettings;

namespace CompressorMath
{
    inline constexpr float levelFloorDb = -60.0f;
    inline constexpr float autoGainOnAbove = 0.5f;
    inline constexpr float makeUpFactor = -0.5f;
    inline constexpr float silentOutputGainDb = -100.0f;
    inline constexpr float silentReductionDb = 100.0f;
    inline constexpr float decibelsToExponent = 0.05f;
    inline constexpr float reductionToExponent = -0.05f;
    inline constexpr float amplitudeToDecibels = 20.0f;
    inline constexpr float millisecondsPerSecond = 1000.0f;

    /** 1 - exp(-1 / (fs * t / 1000)) in single precision; exactly 1 at a sample rate of 0. */
    float smoothingCoefficient (float sampleRate, float timeMs);

    /** Automatic make-up gain in dB (0 when auto gain is off). */
    float makeUpGainDb (const CompressorSettings&);

    /** Linear factor for make-up plus output gain; 0 at or below -100 dB. */
    float outputFactor (const CompressorSettings&);

    /** Gain reduction in dB for an overshoot d over the threshold, with the quadratic soft knee. */
    inline float gainReductionDb (float overshootDb, float kneeDb, float ratio)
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

    /** One step of the decibel envelope: attack while the level is above it, release otherwise. */
    inline float followEnvelope (float envelopeDb, float levelDb, float attackCoeff, float releaseCoeff)
    {
        const float coefficient = levelDb > envelopeDb ? attackCoeff : releaseCoeff;
        return (levelDb - envelopeDb) * coefficient + envelopeDb;
    }

    /** 20 log10 (peak), floored at -60 dB; -60 dB for a peak of 0. */
    float peakToDecibels (float peak);
}
