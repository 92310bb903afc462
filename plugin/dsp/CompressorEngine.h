#pragma once

#include <array>
#include <cmath>

#include "CompressorMath.h"
#include "VectorKernels.h"

/*  The compressor's arithmetic, free of any host or framework.

    Real-time rules, kept by everything in this folder: process() never allocates, never locks,
    never logs and never looks anything up by name. Scratch space is a fixed part of the object.
*/

/** What one block uses, read from the parameters once per block. */
struct CompressorSettings
{
    float thresholdDb = -20.0f;
    float ratio = 2.0f;
    float attackMs = 10.0f;
    float releaseMs = 100.0f;
    float kneeDb = 6.0f;
    float outputGainDb = 0.0f;
    float autoGain = 0.0f; // the parameter's real value: on when above 0.5
};

/** The four readings published at the end of every block, in decibels. */
struct MeterReadings
{
    float inputLevel = -60.0f;
    float outputLevel = -60.0f;
    float gainReduction = 0.0f;
    float envelopeLevel = -60.0f;
};

/** Feed-forward, peak-detecting, channel-linked compressor with a decibel-domain envelope. */
class CompressorEngine
{
public:
    /** Most channels one call processes; the buses are mono or stereo. */
    static constexpr int maxChannels = 2;

    /** Uses the given kernels instead of the fastest ones (for comparing them). */
    explicit CompressorEngine (const VectorKernels& kernelsToUse = vectorKernels()) : kernels (kernelsToUse) {}

    /** Stores the sample rate, resets the envelope and computes both coefficients. */
    void prepare (double sampleRate, float attackMs, float releaseMs);

    /** Puts the envelope back to the floor. */
    void reset();

    /** Processes numSamples frames of up to two channels in place and returns the block's meters. */
    MeterReadings process (float* const* channels, int numChannels, int numSamples, const CompressorSettings&);

    float getEnvelopeDb() const { return envelopeState; }
    float getAttackCoefficient() const { return attackCoeff; }
    float getReleaseCoefficient() const { return releaseCoeff; }
    double getSampleRate() const { return sampleRate; }

private:
    void updateCoefficients (float attackMs, float releaseMs);
    float currentOutputFactor (const CompressorSettings&);

    // Chosen once here, off the audio thread.
    const VectorKernels& kernels;

    double sampleRate = 0.0;
    float envelopeState = CompressorMath::levelFloorDb;
    float attackCoeff = 0.0f;
    float releaseCoeff = 0.0f;

    // What the coefficients and the output factor were last computed from (NaN: never).
    struct CoefficientInputs
    {
        float sampleRate, attackMs, releaseMs;
    };
    CoefficientInputs coefficientInputs { NAN, NAN, NAN };
    CompressorSettings factorInputs { NAN, NAN, NAN, NAN, NAN, NAN, NAN };
    float cachedOutputFactor = 1.0f;

    // Blocks are worked through in chunks of this many frames, whatever the host's block size.
    static constexpr int chunkSize = 512;
    alignas (32) std::array<float, chunkSize> levels {};
    alignas (32) std::array<float, chunkSize> gains {};
};
