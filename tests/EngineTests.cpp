/*
 * Tests the compressor engine directly, checking it against hand-worked values and against
 * ReferenceCompressor, whose samples and meters the engine must match. Each test builds a
 * CompressorEngine, feeds it channels held as float vectors through the process helper, which
 * turns them into a pointer array, and checks the returned MeterReadings and the engine's getters.
 * The cases cover settled steady tones, the make-up and output formulas, the soft knee,
 * coefficients before and after prepare, empty blocks and blocks with non-finite samples, reset,
 * and which kernel set the dispatch picks.
 */
#include <gtest/gtest.h>

#include "ReferenceCompressor.h"
#include "dsp/CompressorEngine.h"

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

/*  The engine on its own: raw float arrays, no processor, host or framework. */
namespace
{
    constexpr double sampleRate = 48000.0;
    // Meter readings are compared in dB within 1e-4, and samples against the reference within 1e-6
    // absolute.
    constexpr float decibelTolerance = 1.0e-4f;
    constexpr float sampleTolerance = 1.0e-6f;
    // In single precision the envelope stops moving once (L - envelope) × coefficient falls below
    // half a unit in the last place of the envelope: about 1e-3 dB short of the level at -40 dB.
    constexpr float settledTolerance = 2.0e-3f;

    float decibelsOf (float amplitude)
    {
        // Unlike the engine there is no -60 dB floor here, so it is only applied to amplitudes
        // above 0.001.
        return 20.0f * std::log10 (amplitude);
    }

    using Channels = std::vector<std::vector<float>>;

    Channels constant (int channels, int samples, float value)
    {
        return Channels ((size_t) channels, std::vector<float> ((size_t) samples, value));
    }

    MeterReadings process (CompressorEngine& engine, Channels& audio, int samples, const CompressorSettings& settings)
    {
        // Zero-filled and sized to the engine's channel limit, so unused slots stay null; the
        // audio must have at most maxChannels channels.
        float* pointers[CompressorEngine::maxChannels] {};
        for (size_t channel = 0; channel < audio.size(); ++channel)
            pointers[channel] = audio[channel].data();
        return engine.process (pointers, (int) audio.size(), samples, settings);
    }

    /** Prepares the engine and runs a full-scale block, so the envelope stands well above the floor. */
    MeterReadings prepareAndPlayLoud (CompressorEngine& engine, const CompressorSettings& settings, int samples)
    {
        // prepare puts the envelope at -60 dB, so the loud block that follows lifts it from a
        // known start.
        engine.prepare (sampleRate, settings.attackMs, settings.releaseMs);
        auto loud = constant (2, samples, 1.0f);
        return process (engine, loud, samples, settings);
    }

    // Worked case: full scale is 0 dB, an overshoot of 20 dB over -20, beyond the 3 dB half-knee,
    // so the reduction is 20 - 20/2 = 10 dB and the output is -10 dB. The make-up values, 5 dB at
    // -20 dB and 2:1 and 28.5 dB at -60 dB and 20:1, both equal half of -threshold × (1 -
    // 1/ratio). At 0.05, about -26 dB, the overshoot of -6 dB lies below -3 dB, so nothing is
    // reduced.
    struct SettledCase
    {
        const char* name;
        float threshold, ratio, knee, outputGain;
        bool autoGain;
        float amplitude;
        float expectedOutputDb; // worked out by hand from the gain computer
        float expectedReductionDb;
    };

    // A steady tone long enough for the envelope to settle on the detected level.
    const SettledCase settledCases[]
    {
        { "full scale at the defaults",        -20.0f,  2.0f,  6.0f,   0.0f, false, 1.0f,  -10.0f, 10.0f },
        { "auto gain adds 5 dB of make-up",    -20.0f,  2.0f,  6.0f,   0.0f, true,  1.0f,   -5.0f, 10.0f },
        { "make-up is 0 dB at a 0 dB threshold", 0.0f, 20.0f,  0.0f,   0.0f, true,  0.5f,   decibelsOf (0.5f), 0.0f },
        { "make-up reaches 28.5 dB",           -60.0f, 20.0f,  0.0f,   0.0f, true,  0.01f, -60.0f + 20.0f / 20.0f + 28.5f, 19.0f },
        { "output gain of -12 dB",               0.0f,  2.0f,  0.0f, -12.0f, false, 0.5f,  decibelsOf (0.5f) - 12.0f, 0.0f },
        { "below the knee nothing changes",    -20.0f,  4.0f,  6.0f,   0.0f, false, 0.05f, decibelsOf (0.05f), 0.0f },
    };
}

TEST (Engine, steadyTonesSettleOnTheGainComputersLevel)
{
    for (const auto& c : settledCases)
    {
        SCOPED_TRACE (c.name);
        CompressorSettings settings;
        settings.thresholdDb = c.threshold;
        settings.ratio = c.ratio;
        settings.kneeDb = c.knee;
        settings.outputGainDb = c.outputGain;
        settings.autoGain = c.autoGain ? 1.0f : 0.0f;

        CompressorEngine engine;
        engine.prepare (sampleRate, settings.attackMs, settings.releaseMs);
        // Only the 256-frame block after this second of tone is measured, so the envelope has
        // settled before the checks.
        auto settle = constant (2, 48000, c.amplitude);
        process (engine, settle, 48000, settings);
        auto last = constant (2, 256, c.amplitude);
        const auto meters = process (engine, last, 256, settings);

        // The input meter reads the detected peak with no smoothing, so it can use the tighter
        // decibel tolerance.
        EXPECT_NEAR (meters.inputLevel, decibelsOf (c.amplitude), decibelTolerance);
        EXPECT_NEAR (meters.envelopeLevel, decibelsOf (c.amplitude), settledTolerance);
        EXPECT_NEAR (meters.gainReduction, c.expectedReductionDb, settledTolerance);
        EXPECT_NEAR (meters.outputLevel, c.expectedOutputDb, settledTolerance);
        // The tone is a positive constant, so each output sample equals the output amplitude; the
        // tolerance is relative to that amplitude.
        const float expectedSample = std::pow (10.0f, c.expectedOutputDb / 20.0f);
        for (const auto& channel : last)
            EXPECT_NEAR (channel.back(), expectedSample, expectedSample * settledTolerance);
    }
}

TEST (Engine, makeUpAndOutputFactorFollowTheirFormulas)
{
    CompressorSettings settings;
    settings.autoGain = 1.0f;
    settings.thresholdDb = -20.0f;
    EXPECT_FLOAT_EQ (CompressorMath::makeUpGainDb (settings), 5.0f);
    settings.thresholdDb = -60.0f;
    settings.ratio = 20.0f;
    EXPECT_FLOAT_EQ (CompressorMath::makeUpGainDb (settings), 28.5f);
    settings.thresholdDb = 0.0f;
    // The make-up is exactly 0 at a 0 dB threshold, hence an exact comparison.
    EXPECT_EQ (CompressorMath::makeUpGainDb (settings), 0.0f);
    settings.autoGain = 0.5f; // on only above one half
    settings.thresholdDb = -20.0f;
    EXPECT_EQ (CompressorMath::makeUpGainDb (settings), 0.0f);

    settings.outputGainDb = -12.0f;
    // No make-up here, so -12 dB gives 10^(-12/20) = 10^-0.6 ≈ 0.251.
    EXPECT_FLOAT_EQ (CompressorMath::outputFactor (settings), std::pow (10.0f, -0.6f));
    settings.autoGain = 1.0f;
    settings.thresholdDb = 0.0f;
    // The make-up is 0 at this threshold, so the total is exactly -100 dB, the point at which the
    // factor becomes 0.
    settings.outputGainDb = -100.0f; // at the silence limit
    EXPECT_EQ (CompressorMath::outputFactor (settings), 0.0f);
}

TEST (Engine, softKneeMeetsBothNeighboursWithoutAJump)
{
    struct KneeCase
    {
        float overshoot, knee, ratio, expected;
    };

    const KneeCase cases[]
    {
        {   0.0f, 6.0f,  2.0f, 0.375f }, // 3² × 0.5 / 12
        {  -3.0f, 6.0f,  2.0f, 0.0f },   // lower knee point
        {   3.0f, 6.0f,  2.0f, 1.5f },   // upper knee point, equal to 3 - 3/2
        { -10.0f, 6.0f,  2.0f, 0.0f },
        {  20.0f, 6.0f,  2.0f, 10.0f },
        {   0.0f, 0.0f,  4.0f, 0.0f },   // no knee: 0/0 avoided, no reduction
        {   1.0f, 0.0f,  4.0f, 0.75f },
        {  -1.0f, 0.0f,  4.0f, 0.0f },
        {  10.0f, 6.0f,  1.0f, 0.0f },   // a 1:1 ratio never reduces
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (testing::Message() << "d=" << c.overshoot << " W=" << c.knee << " R=" << c.ratio);
        // Each value must match the hand-worked number and equal ReferenceCompressor's result bit
        // for bit.
        const float r = CompressorMath::gainReductionDb (c.overshoot, c.knee, c.ratio);
        EXPECT_FLOAT_EQ (r, c.expected);
        EXPECT_EQ (r, ReferenceCompressor::reduction (c.overshoot, c.knee, c.ratio));
    }
}

TEST (Engine, coefficientsAreExactlyOneBeforePrepareAndFollowTheFormulaAfter)
{
    CompressorEngine engine;
    CompressorSettings settings;
    auto quiet = constant (2, 4, 0.1f);
    // Four frames of 0.1 with no prepare; the checks below show the engine then uses coefficients
    // of exactly 1.
    process (engine, quiet, 4, settings);
    EXPECT_EQ (engine.getAttackCoefficient(), 1.0f);
    EXPECT_EQ (engine.getReleaseCoefficient(), 1.0f);
    // With coefficients of 1 the envelope jumps straight to each detected level.
    EXPECT_EQ (engine.getEnvelopeDb(), ReferenceCompressor::toDecibels (0.1f));

    engine.prepare (sampleRate, settings.attackMs, settings.releaseMs);
    // prepare also puts the envelope back at the -60 dB floor.
    EXPECT_EQ (engine.getEnvelopeDb(), -60.0f);
    // These comparisons only hold if the default settings are a 10 ms attack and a 100 ms release.
    EXPECT_EQ (engine.getAttackCoefficient(), ReferenceCompressor::coefficient (sampleRate, 10.0f));
    EXPECT_EQ (engine.getReleaseCoefficient(), ReferenceCompressor::coefficient (sampleRate, 100.0f));

    // A new attack time takes effect at the next block, even an empty one.
    settings.attackMs = 30.0f;
    auto empty = constant (2, 0, 0.0f);
    process (engine, empty, 0, settings);
    EXPECT_EQ (engine.getAttackCoefficient(), ReferenceCompressor::coefficient (sampleRate, 30.0f));
}

TEST (Engine, blocksMatchTheFormulasSampleBySample)
{
    struct BlockCase
    {
        const char* name;
        int channels;
        int samples;
        float amplitude;
    };

    const BlockCase cases[]
    {
        { "stereo tone", 2, 700, 0.8f },
        { "mono tone", 1, 300, 0.5f },
        { "silence falls at the release rate", 2, 200, 0.0f },
        { "no channels still moves the envelope", 0, 100, 0.0f },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        CompressorSettings settings;
        CompressorEngine engine;
        ReferenceCompressor reference;
        ReferenceCompressor::Settings referenceSettings;
        reference.prepare (sampleRate, referenceSettings);

        // Start from a loud envelope so that silence has somewhere to fall from.
        const auto loud = prepareAndPlayLoud (engine, settings, 64);
        // The reference gets the same 64 loud frames, so both start the compared block from the
        // same envelope.
        Channels loudReference (2, std::vector<float> (64, 1.0f));
        reference.process (loudReference, 64, referenceSettings);

        auto audio = constant (c.channels, c.samples, c.amplitude);
        // Only channel 0 becomes a sine; other channels keep the constant, so the frame peak must
        // pick the larger channel. The channel guard keeps the empty case from indexing audio[0].
        for (int i = 0; i < c.samples && c.channels > 0; ++i)
            audio[0][(size_t) i] = c.amplitude * std::sin (0.05f * (float) i);
        auto expected = audio;

        const auto actual = process (engine, audio, c.samples, settings);
        const auto meters = reference.process (expected, c.samples, referenceSettings);

        for (int channel = 0; channel < c.channels; ++channel)
            for (int i = 0; i < c.samples; ++i)
                ASSERT_NEAR (audio[(size_t) channel][(size_t) i], expected[(size_t) channel][(size_t) i], sampleTolerance) << i;

        EXPECT_NEAR (actual.inputLevel, meters.input, decibelTolerance);
        EXPECT_NEAR (actual.outputLevel, meters.output, decibelTolerance);
        EXPECT_NEAR (actual.gainReduction, meters.reduction, decibelTolerance);
        EXPECT_NEAR (actual.envelopeLevel, meters.envelope, decibelTolerance);
        // After the loud start, the 200 to 700 frames that follow are too few to bring the
        // envelope back down to the floor.
        EXPECT_GT (actual.envelopeLevel, -60.0f);
        // All-zero blocks, including the one with no channels, read the floor on both meters while
        // the envelope releases from its loud value.
        if (c.amplitude == 0.0f)
        {
            EXPECT_EQ (actual.inputLevel, -60.0f);
            EXPECT_EQ (actual.outputLevel, -60.0f);
            EXPECT_LT (actual.envelopeLevel, loud.envelopeLevel);
        }
    }
}

TEST (Engine, emptyBlockGivesFloorMetersAndKeepsTheEnvelope)
{
    CompressorEngine engine;
    CompressorSettings settings;
    prepareAndPlayLoud (engine, settings, 128);
    const float envelope = engine.getEnvelopeDb();

    auto empty = constant (2, 0, 0.0f);
    // Zero frames give floor meters and no reduction, and envelopeLevel reports the carried
    // envelope unchanged.
    const auto meters = process (engine, empty, 0, settings);
    EXPECT_EQ (meters.inputLevel, -60.0f);
    EXPECT_EQ (meters.outputLevel, -60.0f);
    EXPECT_EQ (meters.gainReduction, 0.0f);
    EXPECT_EQ (meters.envelopeLevel, envelope);
    EXPECT_EQ (engine.getEnvelopeDb(), envelope);
}

TEST (Engine, nonFiniteSamplesNeverPoisonTheEnvelopeOrTheMeters)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    CompressorEngine engine;
    CompressorSettings settings;
    engine.prepare (sampleRate, settings.attackMs, settings.releaseMs);
    auto audio = constant (2, 64, 0.5f);
    audio[0][10] = inf;
    audio[1][20] = -inf;
    // Infinity on each channel and a NaN, all in the same block as ordinary samples of 0.5.
    audio[0][30] = nan;
    process (engine, audio, 64, settings);
    auto quieter = constant (2, 64, 0.01f);
    // A quieter block afterwards shows recovery: the input meter must read decibelsOf (0.01),
    // which is -40 dB.
    const auto meters = process (engine, quieter, 64, settings);

    for (float reading : { meters.inputLevel, meters.outputLevel, meters.gainReduction, meters.envelopeLevel })
        EXPECT_TRUE (std::isfinite (reading));
    EXPECT_TRUE (std::isfinite (engine.getEnvelopeDb()));
    EXPECT_NEAR (meters.inputLevel, decibelsOf (0.01f), decibelTolerance);

    // The bad samples themselves still go through the gain; the others are compressed as usual.
    EXPECT_TRUE (std::isinf (audio[0][10]));
    EXPECT_TRUE (std::isnan (audio[0][30]));
    // Gains are per frame, so a finite sample beside the NaN shows that the NaN never reached that
    // frame's level or gain.
    EXPECT_TRUE (std::isfinite (audio[1][30]));
}

TEST (Engine, resetPutsOnlyTheEnvelopeBack)
{
    CompressorEngine engine;
    CompressorSettings settings;
    prepareAndPlayLoud (engine, settings, 128);
    const float attack = engine.getAttackCoefficient();

    // reset brings only the envelope back to -60 dB; the coefficients set by prepare stay.
    engine.reset();
    EXPECT_EQ (engine.getEnvelopeDb(), -60.0f);
    EXPECT_EQ (engine.getAttackCoefficient(), attack);
}

// Run under an emulated processor, the test command names the kernels the dispatch must choose
// there; without that, the dispatch is only checked against this machine's own answer.
TEST (KernelDispatch, choosesTheKernelsThisProcessorCanRun)
{
    const char* expected = std::getenv ("HALVARD_EXPECTED_KERNELS");
#if HALVARD_HAS_X86_KERNELS
    const bool avx2 = __builtin_cpu_supports ("avx2") && __builtin_cpu_supports ("fma");
    // Recomputes the same processor test that vectorKernels uses, so on this machine it checks the
    // mapping but not the detection itself.
    EXPECT_STREQ (vectorKernels().name, avx2 ? "avx2" : "sse2");
#endif
    // With the variable set, the emulated processor's expected kernel set is compared as well.
    if (expected != nullptr)
        EXPECT_STREQ (vectorKernels().name, expected);
}
