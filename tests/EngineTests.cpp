#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ReferenceCompressor.h"

#include <cmath>
#include <limits>

namespace
{
    constexpr double sampleRate = 48000.0;
    constexpr float decibelTolerance = 1.0e-4f;
    constexpr float sampleTolerance = 1.0e-6f;
    // In single precision the envelope stops moving once (L - envelope) × coefficient falls below
    // half a unit in the last place of the envelope: about 1e-3 dB short of the level at -40 dB.
    constexpr float settledTolerance = 2.0e-3f;

    float decibelsOf (float amplitude)
    {
        return 20.0f * std::log10 (amplitude);
    }

    void setReal (HalvardAudioProcessor& processor, const char* id, float realValue)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }

    juce::AudioBuffer<float> constant (int channels, int samples, float value)
    {
        juce::AudioBuffer<float> buffer (channels, samples);
        for (int c = 0; c < channels; ++c)
            juce::FloatVectorOperations::fill (buffer.getWritePointer (c), value, samples);
        return buffer;
    }

    /** Prepares the processor and runs a full-scale block, so the envelope stands well above the floor. */
    void prepareAndPlayLoud (HalvardAudioProcessor& processor, int samples)
    {
        processor.prepareToPlay (sampleRate, 512);
        juce::MidiBuffer midi;
        auto loud = constant (2, samples, 1.0f);
        processor.processBlock (loud, midi);
    }

    struct Meters
    {
        float input, output, reduction, envelope;
    };

    Meters metersOf (const HalvardAudioProcessor& p)
    {
        return { p.inputLevel.load(), p.outputLevel.load(), p.gainReduction.load(), p.envelopeLevel.load() };
    }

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
        HalvardAudioProcessor processor;
        setReal (processor, ParameterIds::threshold, c.threshold);
        setReal (processor, ParameterIds::ratio, c.ratio);
        setReal (processor, ParameterIds::knee, c.knee);
        setReal (processor, ParameterIds::outputGain, c.outputGain);
        setReal (processor, ParameterIds::autoGain, c.autoGain ? 1.0f : 0.0f);
        processor.prepareToPlay (sampleRate, 512);

        juce::MidiBuffer midi;
        auto buffer = constant (2, 48000, c.amplitude);
        processor.processBlock (buffer, midi);
        auto last = constant (2, 256, c.amplitude);
        processor.processBlock (last, midi);

        const auto meters = metersOf (processor);
        EXPECT_NEAR (meters.input, decibelsOf (c.amplitude), decibelTolerance);
        EXPECT_NEAR (meters.envelope, decibelsOf (c.amplitude), settledTolerance);
        EXPECT_NEAR (meters.reduction, c.expectedReductionDb, settledTolerance);
        EXPECT_NEAR (meters.output, c.expectedOutputDb, settledTolerance);
        const float expectedSample = std::pow (10.0f, c.expectedOutputDb / 20.0f);
        for (int channel = 0; channel < 2; ++channel)
            EXPECT_NEAR (last.getSample (channel, 255), expectedSample, expectedSample * settledTolerance);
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
    EXPECT_EQ (CompressorMath::makeUpGainDb (settings), 0.0f);
    settings.autoGain = 0.5f; // on only above one half
    settings.thresholdDb = -20.0f;
    EXPECT_EQ (CompressorMath::makeUpGainDb (settings), 0.0f);

    settings.outputGainDb = -12.0f;
    EXPECT_FLOAT_EQ (CompressorMath::outputFactor (settings), std::pow (10.0f, -0.6f));
    settings.autoGain = 1.0f;
    settings.thresholdDb = 0.0f;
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
        const float r = CompressorMath::gainReductionDb (c.overshoot, c.knee, c.ratio);
        EXPECT_FLOAT_EQ (r, c.expected);
        EXPECT_EQ (r, ReferenceCompressor::reduction (c.overshoot, c.knee, c.ratio));
    }
}

TEST (Engine, coefficientsAreExactlyOneBeforePrepareAndFollowTheFormulaAfter)
{
    HalvardAudioProcessor processor;
    juce::MidiBuffer midi;
    auto buffer = constant (2, 4, 0.1f);
    processor.processBlock (buffer, midi);
    EXPECT_EQ (processor.getEngine().getAttackCoefficient(), 1.0f);
    EXPECT_EQ (processor.getEngine().getReleaseCoefficient(), 1.0f);
    // With coefficients of 1 the envelope jumps straight to each detected level.
    EXPECT_EQ (processor.getEngine().getEnvelopeDb(), ReferenceCompressor::toDecibels (0.1f));

    processor.prepareToPlay (sampleRate, 512);
    EXPECT_EQ (processor.getEngine().getEnvelopeDb(), -60.0f);
    EXPECT_EQ (processor.getEngine().getAttackCoefficient(), ReferenceCompressor::coefficient (sampleRate, 10.0f));
    EXPECT_EQ (processor.getEngine().getReleaseCoefficient(), ReferenceCompressor::coefficient (sampleRate, 100.0f));

    // A new attack time takes effect at the next block, even an empty one.
    setReal (processor, ParameterIds::attackTime, 30.0f);
    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    EXPECT_EQ (processor.getEngine().getAttackCoefficient(), ReferenceCompressor::coefficient (sampleRate, 30.0f));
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
        HalvardAudioProcessor processor;
        processor.prepareToPlay (sampleRate, 512);
        ReferenceCompressor reference;
        ReferenceCompressor::Settings settings;
        reference.prepare (sampleRate, settings);

        juce::MidiBuffer midi;
        // Start from a loud envelope so that silence has somewhere to fall from.
        auto loud = constant (2, 64, 1.0f);
        std::vector<std::vector<float>> loudReference (2, std::vector<float> (64, 1.0f));
        processor.processBlock (loud, midi);
        reference.process (loudReference, 64, settings);
        const float loudEnvelope = processor.envelopeLevel.load();

        auto buffer = constant (c.channels, c.samples, c.amplitude);
        for (int i = 0; i < c.samples && c.channels > 0; ++i)
            buffer.setSample (0, i, c.amplitude * std::sin (0.05f * (float) i));
        std::vector<std::vector<float>> expected;
        for (int channel = 0; channel < c.channels; ++channel)
            expected.emplace_back (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + c.samples);

        processor.processBlock (buffer, midi);
        const auto meters = reference.process (expected, c.samples, settings);

        for (int channel = 0; channel < c.channels; ++channel)
            for (int i = 0; i < c.samples; ++i)
                ASSERT_NEAR (buffer.getSample (channel, i), expected[(size_t) channel][(size_t) i], sampleTolerance) << i;

        const auto actual = metersOf (processor);
        EXPECT_NEAR (actual.input, meters.input, decibelTolerance);
        EXPECT_NEAR (actual.output, meters.output, decibelTolerance);
        EXPECT_NEAR (actual.reduction, meters.reduction, decibelTolerance);
        EXPECT_NEAR (actual.envelope, meters.envelope, decibelTolerance);
        EXPECT_GT (actual.envelope, -60.0f);
        if (c.amplitude == 0.0f)
        {
            EXPECT_EQ (actual.input, -60.0f);
            EXPECT_EQ (actual.output, -60.0f);
            EXPECT_LT (actual.envelope, loudEnvelope);
        }
    }
}

TEST (Engine, emptyBlockPublishesFloorMetersAndKeepsTheEnvelope)
{
    HalvardAudioProcessor processor;
    juce::MidiBuffer midi;
    prepareAndPlayLoud (processor, 128);
    const float envelope = processor.getEngine().getEnvelopeDb();

    juce::AudioBuffer<float> empty (2, 0);
    processor.processBlock (empty, midi);
    const auto meters = metersOf (processor);
    EXPECT_EQ (meters.input, -60.0f);
    EXPECT_EQ (meters.output, -60.0f);
    EXPECT_EQ (meters.reduction, 0.0f);
    EXPECT_EQ (meters.envelope, envelope);
    EXPECT_EQ (processor.getEngine().getEnvelopeDb(), envelope);
}

TEST (Engine, nonFiniteSamplesNeverPoisonTheEnvelopeOrTheMeters)
{
    const float inf = std::numeric_limits<float>::infinity();
    const float nan = std::numeric_limits<float>::quiet_NaN();

    HalvardAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    juce::MidiBuffer midi;
    auto buffer = constant (2, 64, 0.5f);
    buffer.setSample (0, 10, inf);
    buffer.setSample (1, 20, -inf);
    buffer.setSample (0, 30, nan);
    processor.processBlock (buffer, midi);
    auto quieter = constant (2, 64, 0.01f);
    processor.processBlock (quieter, midi);

    const auto meters = metersOf (processor);
    for (float reading : { meters.input, meters.output, meters.reduction, meters.envelope })
        EXPECT_TRUE (std::isfinite (reading));
    EXPECT_TRUE (std::isfinite (processor.getEngine().getEnvelopeDb()));
    EXPECT_NEAR (meters.input, decibelsOf (0.01f), decibelTolerance);

    // The bad samples themselves still go through the gain; the others are compressed as usual.
    EXPECT_TRUE (std::isinf (buffer.getSample (0, 10)));
    EXPECT_TRUE (std::isnan (buffer.getSample (0, 30)));
    EXPECT_TRUE (std::isfinite (buffer.getSample (1, 30)));
}

TEST (Engine, releaseResourcesResetsOnlyTheEnvelope)
{
    HalvardAudioProcessor processor;
    juce::MidiBuffer midi;
    prepareAndPlayLoud (processor, 128);
    const auto before = metersOf (processor);
    const float attack = processor.getEngine().getAttackCoefficient();

    processor.releaseResources();
    EXPECT_EQ (processor.getEngine().getEnvelopeDb(), -60.0f);
    EXPECT_EQ (processor.getEngine().getAttackCoefficient(), attack);
    EXPECT_EQ (processor.envelopeLevel.load(), before.envelope);
}

TEST (Processor, shellAnswersTheHostsQuestions)
{
    HalvardAudioProcessor processor;
    EXPECT_EQ (processor.getName(), juce::String ("Halvard"));
    EXPECT_EQ (processor.getTailLengthSeconds(), 0.0);
    EXPECT_FALSE (processor.acceptsMidi());
    EXPECT_FALSE (processor.producesMidi());
    EXPECT_FALSE (processor.isMidiEffect());
    EXPECT_TRUE (processor.hasEditor());
    EXPECT_EQ (processor.getLatencySamples(), 0);
    EXPECT_FALSE (processor.supportsDoublePrecisionProcessing());

    EXPECT_EQ (processor.getNumPrograms(), 1);
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    processor.setCurrentProgram (3);
    processor.changeProgramName (0, "Renamed");
    EXPECT_EQ (processor.getCurrentProgram(), 0);
    EXPECT_EQ (processor.getProgramName (0), juce::String());

    EXPECT_EQ (processor.getTotalNumInputChannels(), 2);
    EXPECT_EQ (processor.getTotalNumOutputChannels(), 2);
    EXPECT_EQ (processor.getBus (true, 0)->getName(), juce::String ("Input"));
    EXPECT_EQ (processor.getBus (false, 0)->getName(), juce::String ("Output"));
}

TEST (Processor, acceptsOnlyMatchingMonoOrStereoLayouts)
{
    using Set = juce::AudioChannelSet;
    struct LayoutCase
    {
        Set input, output;
        bool supported;
    };

    const LayoutCase cases[]
    {
        { Set::stereo(), Set::stereo(), true },
        { Set::mono(), Set::mono(), true },
        { Set::mono(), Set::stereo(), false },
        { Set::stereo(), Set::mono(), false },
        { Set::create5point1(), Set::create5point1(), false },
        { Set::quadraphonic(), Set::quadraphonic(), false },
    };

    HalvardAudioProcessor processor;
    for (const auto& c : cases)
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (c.input);
        layout.outputBuses.add (c.output);
        EXPECT_EQ (processor.checkBusesLayoutSupported (layout), c.supported)
            << c.input.getDescription() << " -> " << c.output.getDescription();
    }
}

TEST (Processor, bypassedBlocksPassAudioAndHoldTheMeters)
{
    HalvardAudioProcessor processor;
    juce::MidiBuffer midi;
    prepareAndPlayLoud (processor, 256);
    const auto before = metersOf (processor);
    const float envelope = processor.getEngine().getEnvelopeDb();

    auto bypassed = constant (2, 256, 0.25f);
    processor.processBlockBypassed (bypassed, midi);
    EXPECT_EQ (bypassed.getSample (0, 100), 0.25f);
    EXPECT_EQ (bypassed.getSample (1, 255), 0.25f);
    const auto after = metersOf (processor);
    EXPECT_EQ (after.input, before.input);
    EXPECT_EQ (after.output, before.output);
    EXPECT_EQ (after.reduction, before.reduction);
    EXPECT_EQ (after.envelope, before.envelope);

    // Processing resumes from the envelope where it stood.
    ReferenceCompressor reference;
    ReferenceCompressor::Settings settings;
    reference.prepare (sampleRate, settings);
    reference.envelope = envelope;
    std::vector<std::vector<float>> expected (2, std::vector<float> (16, 0.25f));
    const auto referenceMeters = reference.process (expected, 16, settings);
    auto resumed = constant (2, 16, 0.25f);
    processor.processBlock (resumed, midi);
    EXPECT_NEAR (processor.envelopeLevel.load(), referenceMeters.envelope, decibelTolerance);
}
