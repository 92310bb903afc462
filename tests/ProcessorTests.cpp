/*
 * Drives the processor the way a host does, preparing it and passing it blocks, and compares the
 * results with a ReferenceCompressor. The reference is prepared with the same settings and run on
 * a copy of the same input. Parameters are set through their normalised values, so they arrive as
 * a host change would. The four meter atomics and the held meters are read after blocks are
 * played. Other tests cover what the shell reports to the host, which bus layouts it accepts,
 * releaseResources and the bypassed path.
 */
#include <gtest/gtest.h>

#include "PluginProcessor.h"
#include "ReferenceCompressor.h"

#include <cmath>

/*  The processor around the engine: what the host asks of the shell, and that parameters, blocks
    and meter readings are wired to the engine. The engine's arithmetic is tested on its own. */
namespace
{
    constexpr double sampleRate = 48000.0;
    // Meter readings and the envelope are in dB and are compared to within this.
    constexpr float decibelTolerance = 1.0e-4f;
    // How close a settled envelope comes to its level in single precision (see the engine tests).
    constexpr float settledTolerance = 2.0e-3f;

    // Converts a real value to the parameter's normalised position and sets it as a host would.
    void setReal (HalvardAudioProcessor& processor, const char* id, float realValue)
    {
        auto* p = processor.apvts.getParameter (id);
        p->setValueNotifyingHost (p->convertTo0to1 (realValue));
    }

    // Fills every channel with the same sample value.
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
        // The block size declared is 512, even though the block played is shorter.
        processor.prepareToPlay (sampleRate, 512);
        juce::MidiBuffer midi;
        auto loud = constant (2, samples, 1.0f);
        processor.processBlock (loud, midi);
    }

    struct Meters
    {
        float input, output, reduction, envelope;
    };

    // Reads the four atomics the processor publishes after each block.
    Meters metersOf (const HalvardAudioProcessor& p)
    {
        return { p.inputLevel.load(), p.outputLevel.load(), p.gainReduction.load(), p.envelopeLevel.load() };
    }
}

TEST (Processor, parametersReachTheEngineAndItsReadingsReachTheMeters)
{
    HalvardAudioProcessor processor;
    // Every parameter away from its default, so a crossed or missing wire changes the result.
    setReal (processor, ParameterIds::threshold, -30.0f);
    setReal (processor, ParameterIds::ratio, 4.0f);
    setReal (processor, ParameterIds::attackTime, 5.0f);
    setReal (processor, ParameterIds::releaseTime, 200.0f);
    setReal (processor, ParameterIds::knee, 2.0f);
    setReal (processor, ParameterIds::outputGain, 3.0f);
    setReal (processor, ParameterIds::autoGain, 1.0f);
    processor.prepareToPlay (sampleRate, 512);

    ReferenceCompressor reference;
    // The same values in the same order as the setReal calls above, so any parameter routed to the
    // wrong engine input makes the outputs differ.
    ReferenceCompressor::Settings settings { -30.0f, 4.0f, 5.0f, 200.0f, 2.0f, 3.0f, 1.0f };
    reference.prepare (sampleRate, settings);

    juce::MidiBuffer midi;
    auto buffer = constant (2, 4096, 0.0f);
    // A sine of a different frequency on each channel, so swapped or shared channels would show in
    // the output.
    for (int i = 0; i < buffer.getNumSamples(); ++i)
        for (int channel = 0; channel < 2; ++channel)
            buffer.setSample (channel, i, 0.9f * std::sin (0.01f * (float) i * (float) (channel + 1)));
    // expected starts as a copy of the input; reference.process overwrites it with the reference
    // output that the processed buffer is compared against.
    std::vector<std::vector<float>> expected;
    for (int channel = 0; channel < 2; ++channel)
        expected.emplace_back (buffer.getReadPointer (channel), buffer.getReadPointer (channel) + buffer.getNumSamples());

    processor.processBlock (buffer, midi);
    const auto meters = reference.process (expected, buffer.getNumSamples(), settings);

    for (int channel = 0; channel < 2; ++channel)
        for (int i = 0; i < buffer.getNumSamples(); i += 97)
            ASSERT_NEAR (buffer.getSample (channel, i), expected[(size_t) channel][(size_t) i], 1.0e-6f) << i;
    const auto actual = metersOf (processor);
    EXPECT_NEAR (actual.input, meters.input, decibelTolerance);
    EXPECT_NEAR (actual.output, meters.output, decibelTolerance);
    EXPECT_NEAR (actual.reduction, meters.reduction, decibelTolerance);
    EXPECT_NEAR (actual.envelope, meters.envelope, decibelTolerance);
}

TEST (Processor, fullScaleAtTheDefaultsSettlesTenDecibelsDown)
{
    HalvardAudioProcessor processor;
    processor.prepareToPlay (sampleRate, 512);
    juce::MidiBuffer midi;
    // One second of full scale lets the envelope settle. The meters are then read from a short
    // block played afterwards.
    auto settle = constant (2, 48000, 1.0f);
    processor.processBlock (settle, midi);
    auto settled = constant (2, 256, 1.0f);
    processor.processBlock (settled, midi);
    // At the default settings the test expects 10 dB of reduction, bringing full scale (0 dB) down
    // to -10 dB.
    EXPECT_NEAR (metersOf (processor).output, -10.0f, settledTolerance);
    EXPECT_NEAR (metersOf (processor).reduction, 10.0f, settledTolerance);
}

TEST (Processor, releaseResourcesResetsOnlyTheEnvelope)
{
    HalvardAudioProcessor processor;
    prepareAndPlayLoud (processor, 128);
    const auto before = metersOf (processor);
    const float attack = processor.getEngine().getAttackCoefficient();

    // releaseResources puts the envelope back to -60 dB. It keeps the attack coefficient set by
    // prepareToPlay and leaves the published envelope meter where the last block left it.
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
    // Only one program exists. Selecting program 3 and renaming program 0 change nothing, and its
    // name stays empty.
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

    // Only matching mono or stereo sets on input and output are supported; mismatched pairs and
    // multichannel sets are refused.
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

    // A bypassed block leaves its samples untouched and publishes no new meter readings.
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

TEST (Processor, heldMetersKeepTheLoudestBlockUntilTheEditorTakesThem)
{
    HalvardAudioProcessor processor;
    // The lowest threshold and no knee, so one short loud block already reduces the gain.
    setReal (processor, ParameterIds::threshold, -60.0f);
    setReal (processor, ParameterIds::knee, 0.0f);
    processor.prepareToPlay (sampleRate, 32);
    juce::MidiBuffer midi;
    auto play = [&] (float amplitude)
    {
        auto block = constant (2, 32, amplitude);
        processor.processBlock (block, midi);
    };

    // Clears anything held from before the loop, so the next take covers only these 50 blocks.
    processor.heldMeters.take();
    // About one meter tick of 32-frame blocks, with one loud block in the middle.
    for (int block = 0; block < 50; ++block)
        play (block == 20 ? 1.0f : 0.0f);

    const auto held = processor.heldMeters.take();
    // A full-scale block peaks at 0 dB, and that reading survives the silent blocks after it.
    EXPECT_NEAR (held.inputLevel, 0.0f, decibelTolerance) << "the loud block's peak is held";
    EXPECT_GT (held.outputLevel, -10.0f);
    EXPECT_GT (held.gainReduction, 0.0f);
    EXPECT_EQ (held.envelopeLevel, processor.envelopeLevel.load()) << "the envelope is the latest, not the loudest";
    // -60 dB is the reading for a silent block.
    EXPECT_EQ (processor.inputLevel.load(), -60.0f) << "the last block's own reading is unchanged";

    for (int block = 0; block < 50; ++block)
        play (0.0f);
    // A fresh hold over 50 silent blocks reads only the silence floor.
    const auto next = processor.heldMeters.take();
    EXPECT_EQ (next.inputLevel, -60.0f) << "a take starts the hold again";
    EXPECT_EQ (next.outputLevel, -60.0f);
    // The envelope is still releasing above the threshold, so some reduction remains, but less
    // than the loud block's: the hold started again.
    EXPECT_LT (next.gainReduction, held.gainReduction);
}
