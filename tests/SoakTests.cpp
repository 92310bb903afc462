/*
 * Puts the plug-in processor through a short run of the shared soak routine inside the test suite.
 * ProcessorTarget adapts it to Soak::Target: it prepares at each sample rate, sends each parameter
 * change to the processor and to held, and processes slices of the soak's signal in place. On a
 * state move it restores the saved state into a fresh instance and checks the round trip before
 * swapping.
 */
#include "PluginProcessor.h"
#include "SoakRun.h"

#include <gtest/gtest.h>

#include <memory>
#include <sstream>

/*  The processor itself through a short soak (tools/soak/SoakRun.h): the same run that the
    host-less soak puts the built bundles through, here where the sanitizer builds see it. */
namespace
{
    class ProcessorTarget final : public Soak::Target
    {
    public:
        ProcessorTarget() { prepare (*processor, rate); }

        bool changeSampleRate (double sampleRate, std::string&) override
        {
            rate = sampleRate;
            // The processor is released and prepared again at the new rate. This path never fails,
            // so the error text is never set.
            processor->releaseResources();
            prepare (*processor, rate);
            return true;
        }

        void setParameter (std::size_t index, float unitValue) override
        {
            // index counts into getParameters(), so the soak's parameter order must match the
            // processor's; held receives the same normalised value.
            processor->getParameters()[(int) index]->setValueNotifyingHost (unitValue);
            held.setNormalised (index, unitValue);
        }

        void process (Soak::Signal& signal, int start, int numFrames) override
        {
            float* channels[Soak::numChannels];
            for (int c = 0; c < Soak::numChannels; ++c)
                channels[c] = signal[(size_t) c].data() + start;
            // The buffer points into the soak's channel arrays at start, so processBlock writes
            // its output straight back into the signal.
            juce::AudioBuffer<float> view (channels, Soak::numChannels, numFrames);
            processor->processBlock (view, midi);
        }

        bool moveStateToNewInstance (std::string& error) override
        {
            juce::MemoryBlock state;
            processor->getStateInformation (state);
            auto next = std::make_unique<HalvardAudioProcessor>();
            prepare (*next, rate);
            next->setStateInformation (state.getData(), (int) state.getSize());

            // The same state saved again: every parameter's value and the preset name came across.
            juce::MemoryBlock resaved;
            next->getStateInformation (resaved);
            // The two saved states are compared byte for byte. Any difference fails the move and
            // keeps the old processor.
            if (resaved != state)
            {
                error = "the restored instance saves a different state:\n  saved    " + state.toString().toStdString()
                        + "\n  restored " + resaved.toString().toStdString();
                return false;
            }

            processor->releaseResources();
            processor = std::move (next);
            return true;
        }

    private:
        static void prepare (juce::AudioProcessor& target, double sampleRate)
        {
            // Both calls use the largest block the soak can send.
            target.setRateAndBufferSizeDetails (sampleRate, Soak::maxBlockLength);
            target.prepareToPlay (sampleRate, Soak::maxBlockLength);
        }

        double rate = Soak::firstSampleRate;
        std::unique_ptr<HalvardAudioProcessor> processor = std::make_unique<HalvardAudioProcessor>();
        juce::MidiBuffer midi;
    };

    // Long enough for a few state moves and rate changes, short enough for the sanitizer builds.
    constexpr long shortSoakBlocks = 25'000;
}

TEST (Soak, theProcessorMatchesTheReferenceThroughRandomBlocksRatesChangesAndStateMoves)
{
    ProcessorTarget target;
    Soak::Options options;
    options.blocks = shortSoakBlocks;
    Soak::Figures figures;
    std::ostringstream faults;

    EXPECT_TRUE (Soak::run (target, options, figures, faults)) << faults.str();
    // Each figure must be non-zero, which shows the short run reached every path.
    EXPECT_EQ (figures.blocks, shortSoakBlocks);
    EXPECT_GT (figures.stateMoves, 0);
    EXPECT_GT (figures.rateChanges, 0);
    EXPECT_GT (figures.splitBlocks, 0);
}
