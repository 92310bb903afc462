/*
 * Defines a plain per-sample compressor model. prepare stores the sample rate and resets the
 * envelope to the -60 dB floor. Each process call recomputes the time coefficients from the
 * settings. For each sample it takes the largest finite magnitude over all channels and smooths it
 * in decibels. It then derives a soft-knee reduction, applies it together with the output factor
 * to every channel, and gathers peak meters. The envelope carries over from one process call to
 * the next.
 */
#pragma once

#include <algorithm>
#include <cmath>
#include <vector>

/*  The compressor's formulas written out sample by sample in the plainest way, independent of
    the engine's code: the reference the engine (and its SIMD kernels) must match.
    Non-finite samples are skipped by the detector and the meters, as the engine does. */
struct ReferenceCompressor
{
    struct Settings
    {
        float threshold = -20.0f, ratio = 2.0f, attack = 10.0f, release = 100.0f, knee = 6.0f, outputGain = 0.0f, autoGain = 0.0f;
    };

    struct Meters
    {
        float input = -60.0f, output = -60.0f, reduction = 0.0f, envelope = -60.0f;
    };

    double sampleRate = 0.0;
    float envelope = -60.0f;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;

    /* One-pole smoothing factor; for example, 48000 Hz and 10 ms give 480 samples, so the result
       is 1 - exp(-1/480), about 0.00208. */
    static float coefficient (double fs, float ms)
    {
        const float product = (float) fs * ms;
        const float samples = product / 1000.0f;
        const float exponent = -1.0f / samples;
        return 1.0f - std::exp (exponent);
    }

    static float toDecibels (float peak)
    {
        /* Zero, negative and very quiet peaks all report the -60 dB floor; a peak of 0.5 gives
           about -6.02 dB. */
        if (peak > 0.0f)
        {
            const float level = 20.0f * std::log10 (peak);
            return level < -60.0f ? -60.0f : level;
        }
        return -60.0f;
    }

    /* d is the envelope above the threshold in dB, w the knee width and r the ratio. Above the
       knee, d=10 with r=2 gives 5 dB. Inside the knee, d=0, w=6 and r=2 give 9*0.5/12=0.375 dB.
       With a hard knee and d exactly 0, the w==0 branch avoids dividing by zero. */
    static float reduction (float d, float w, float r)
    {
        if (-w * 0.5f > d)
            return 0.0f;
        if (d > w * 0.5f)
            return d - d / r;
        if (w == 0.0f)
            return 0.0f;
        return (d + w * 0.5f) * (d + w * 0.5f) * (1.0f - 1.0f / r) / (w + w);
    }

    static float makeUp (const Settings& s)
    {
        /* autoGain acts as a switch above 0.5; threshold -20 at ratio 2 gives (0.5*-20)*-0.5,
           which is 5 dB of make-up. */
        return s.autoGain > 0.5f ? ((1.0f - 1.0f / s.ratio) * s.threshold) * (-0.5f) : 0.0f;
    }

    static float outputFactor (const Settings& s)
    {
        const float total = makeUp (s) + s.outputGain;
        /* Totals at or below -100 dB give a factor of exactly zero, so the output is silent. */
        return total > -100.0f ? std::pow (10.0f, total * 0.05f) : 0.0f;
    }

    void prepare (double fs, const Settings& s)
    {
        sampleRate = fs;
        envelope = -60.0f;
        attackCoeff = coefficient (fs, s.attack);
        releaseCoeff = coefficient (fs, s.release);
    }

    Meters process (std::vector<std::vector<float>>& channels, int numSamples, const Settings& s)
    {
        /* Recomputing here means new attack and release settings take effect at the next call,
           overriding the values prepare set. */
        attackCoeff = coefficient (sampleRate, s.attack);
        releaseCoeff = coefficient (sampleRate, s.release);
        const float factor = outputFactor (s);

        Meters meters;
        /* An empty block leaves the envelope untouched and reports the floor meters with the
           current envelope. */
        if (numSamples <= 0)
        {
            meters.envelope = envelope;
            return meters;
        }

        float inputPeak = 0.0f, outputPeak = 0.0f, largest = 0.0f;
        for (int i = 0; i < numSamples; ++i)
        {
            /* One detector value serves all channels, so every channel receives the same gain. */
            float p = 0.0f;
            for (auto& channel : channels)
            {
                const float a = std::fabs (channel[(size_t) i]);
                if (std::isfinite (a) && a > p)
                    p = a;
            }
            if (p > inputPeak)
                inputPeak = p;

            const float level = toDecibels (p);
            /* Attack applies while the level is above the envelope and release otherwise; an
               envelope at -60 meeting a level of -6 moves by attackCoeff times 54 dB. */
            const float c = level > envelope ? attackCoeff : releaseCoeff;
            envelope = (level - envelope) * c + envelope;
            const float d = envelope - s.threshold;
            const float r = reduction (d, s.knee, s.ratio);
            if (r > largest)
                largest = r;

            float g = 1.0f;
            /* Below the knee the gain stays exactly 1, and reductions of 100 dB or more give zero
               gain. */
            if (! (-s.knee * 0.5f > d))
                g = r < 100.0f ? std::pow (10.0f, r * -0.05f) : 0.0f;
            const float product = g * factor;

            for (auto& channel : channels)
            {
                /* Non-finite inputs stay non-finite after scaling and are left out of the output
                   peak. */
                channel[(size_t) i] = channel[(size_t) i] * product;
                const float a = std::fabs (channel[(size_t) i]);
                if (std::isfinite (a) && a > outputPeak)
                    outputPeak = a;
            }
        }

        meters.input = toDecibels (inputPeak);
        meters.output = toDecibels (outputPeak);
        meters.reduction = largest;
        meters.envelope = envelope;
        return meters;
    }
};
