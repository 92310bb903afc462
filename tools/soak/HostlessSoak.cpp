// Both built bundles through hours of a host's life in minutes, as hosts load them: the VST3
// bundle through JUCE's VST3 hosting, the LV2 bundle through lilv (tools/soak/SoakRun.h says what
// a run does and checks).
//
//     HostlessSoak [--blocks N] [--format vst3|lv2|both] [--seed N] [--state-every N]
//
// Prints, per format, the blocks, frames, changes, rate changes and state moves it ran, its speed
// and the process's resident memory before and after. Exit status 0 when every frame matched, 1 on
// the first fault, 2 on a mistake in the command line. Takes the bundles from HALVARD_VST3_BUNDLE
// and HALVARD_LV2_BUNDLE, else the ones the build made.

#include "Lv2Host.h"
#include "PluginHost.h"
#include "SoakRun.h"
#include "TestHome.h"

#include <juce_events/juce_events.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <iostream>

#ifndef HALVARD_BUILT_LV2_BUNDLE
 #define HALVARD_BUILT_LV2_BUNDLE ""
#endif

namespace
{
    using Soak::maxBlockLength;
    using Soak::numChannels;
    using Soak::Signal;
    // The URI that Lv2Target asks lilv for in the bundle. Its error message names it when the
    // bundle has no such plug-in.
    constexpr const char* lv2PluginUri = "urn:kestrune:halvard";
    // Relative to the larger of 1 and the saved value: a port holding 1000 may differ by 0.001,
    // and one holding 0.5 by 1e-6.
    constexpr float portTextTolerance = 1.0e-6f;

    class Vst3Target final : public Soak::Target
    {
    public:
        // When loading fails, plugin stays null and error holds the reason. Callers check
        // isValid() before using the target.
        explicit Vst3Target (double sampleRate, std::string& error) : rate (sampleRate)
        {
            juce::String loadError;
            plugin = PluginHost::load (PluginHost::bundleUnderTest(), rate, maxBlockLength, loadError);
            error = loadError.toStdString();
        }

        ~Vst3Target() override
        {
            if (plugin != nullptr)
                plugin->releaseResources();
        }

        bool isValid() const { return plugin != nullptr; }

        // Reprepares the same instance in place: resources are released before the layout and rate
        // are set again, at the longest block the soak sends. Always reports success.
        bool changeSampleRate (double sampleRate, std::string&) override
        {
            rate = sampleRate;
            plugin->releaseResources();
            plugin->setPlayConfigDetails (numChannels, numChannels, rate, maxBlockLength);
            plugin->prepareToPlay (rate, maxBlockLength);
            return true;
        }

        void setParameter (std::size_t index, float unitValue) override
        {
            // The normalised value goes to the plug-in as a host would send it. held records that
            // same normalised value, so the reference follows the plug-in's own mapping to real
            // units.
            plugin->getParameters()[(int) index]->setValueNotifyingHost (unitValue);
            held.setNormalised (index, unitValue);
        }

        void process (Signal& signal, int start, int numFrames) override
        {
            // The buffer refers to the signal's own memory from `start` and copies nothing, so the
            // plug-in processes in place. The same empty MIDI buffer is passed on every call.
            float* channels[numChannels];
            for (int c = 0; c < numChannels; ++c)
                channels[c] = signal[(size_t) c].data() + start;
            juce::AudioBuffer<float> view (channels, numChannels, numFrames);
            plugin->processBlock (view, midi);
        }

        // Takes both the binary state, to restore, and the readable state document, to compare.
        // The old instance stays in use until the restored one has matched.
        bool moveStateToNewInstance (std::string& error) override
        {
            juce::MemoryBlock state;
            plugin->getStateInformation (state);
            const auto savedDocument = PluginHost::readPluginState (*plugin);

            juce::String loadError;
            auto next = PluginHost::load (PluginHost::bundleUnderTest(), rate, maxBlockLength, loadError);
            if (next == nullptr)
            {
                error = "a new instance did not load: " + loadError.toStdString();
                return false;
            }
            next->setStateInformation (state.getData(), (int) state.getSize());

            const auto restoredDocument = PluginHost::readPluginState (*next);
            if (savedDocument == nullptr || restoredDocument == nullptr)
            {
                error = "the plug-in's state document could not be read";
                return false;
            }
            // The host's own view of a parameter is the value it last sent, before the plug-in
            // snapped it to its step: the plug-in's state says what the plug-in holds.
            if (! savedDocument->isEquivalentTo (restoredDocument.get(), false))
            {
                error = "restored state differs from the saved one:\n  saved    " + savedDocument->toString().toStdString()
                        + "\n  restored " + restoredDocument->toString().toStdString();
                return false;
            }
            // The old instance releases its resources before the move destroys it.
            plugin->releaseResources();
            plugin = std::move (next);
            return true;
        }

    private:
        double rate;
        std::unique_ptr<juce::AudioPluginInstance> plugin;
        juce::MidiBuffer midi;
    };

    juce::String lv2BundleUnderTest()
    {
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("HALVARD_LV2_BUNDLE", {});
        // The environment variable takes precedence over the path the build provided.
        return fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (HALVARD_BUILT_LV2_BUNDLE);
    }

    class Lv2Target final : public Soak::Target
    {
    public:
        // If lilv finds no plug-in, instance stays null, so isValid() is false and the error names
        // the bundle.
        Lv2Target (double sampleRate, std::string& error)
            : bundle (lv2BundleUnderTest().toStdString(), lv2PluginUri), rate (sampleRate)
        {
            if (bundle.plugin() == nullptr)
            {
                error = "lilv finds no " + std::string (lv2PluginUri) + " in " + lv2BundleUnderTest().toStdString();
                return;
            }
            instance = std::make_unique<Lv2Host::Instance> (bundle, rate, maxBlockLength);
            if (! instance->isValid())
                error = "the LV2 plug-in did not instantiate";
        }

        bool isValid() const { return instance != nullptr && instance->isValid(); }

        // LV2 fixes the rate at instantiation: a host makes a new instance and carries the state over.
        bool changeSampleRate (double sampleRate, std::string& error) override
        {
            // The new rate is stored first because moveStateToNewInstance instantiates the next
            // instance at `rate`.
            rate = sampleRate;
            return moveStateToNewInstance (error);
        }

        // A host writes a control port's value in the port's own units.
        void setParameter (std::size_t index, float unitValue) override
        {
            const auto& definition = parameterDefinitions[index];
            // A linear map onto the port's range: with a minimum of 0 and a maximum of 100, a unit
            // value of 0.25 writes 25. held records that real value.
            const auto real = definition.minimum + unitValue * (definition.maximum - definition.minimum);
            instance->control (definition.id) = real;
            held.setReal (index, real);
        }

        void process (Signal& signal, int start, int numFrames) override
        {
            // The instance's port buffers are separate from the signal. Input is copied in and
            // output copied back over the same range, which makes this in place like the VST3
            // target. The buffers were sized for maxBlockLength frames at instantiation.
            for (std::size_t c = 0; c < numChannels; ++c)
                std::copy_n (signal[c].begin() + start, numFrames, instance->input (c).begin());
            instance->run (numFrames);
            for (std::size_t c = 0; c < numChannels; ++c)
                std::copy_n (instance->output (c).begin(), numFrames, signal[c].begin() + start);
        }

        bool moveStateToNewInstance (std::string& error) override
        {
            const auto state = instance->saveState();
            // An empty saved text counts as a failed save.
            if (state.empty())
            {
                error = "the LV2 state could not be saved";
                return false;
            }
            auto next = std::make_unique<Lv2Host::Instance> (bundle, rate, maxBlockLength);
            if (! next->isValid() || ! next->restoreState (state))
            {
                error = "a new LV2 instance did not take the saved state";
                return false;
            }
            // Port values go through the state's text in lilv's own number format, to about seven digits.
            for (const auto& definition : parameterDefinitions)
                if (std::abs (next->control (definition.id) - instance->control (definition.id))
                    > portTextTolerance * std::max (1.0f, std::abs (instance->control (definition.id))))
                {
                    error = std::string ("restored port ") + definition.id + " is " + std::to_string (next->control (definition.id))
                            + ", saved " + std::to_string (instance->control (definition.id));
                    return false;
                }
            // Saving again from the restored instance must give exactly the same text. This
            // catches values that restore within tolerance but would drift on each further move.
            const auto resaved = next->saveState();
            if (resaved != state)
            {
                error = "the restored instance saves a different state:\n" + state + "\n---\n" + resaved;
                return false;
            }
            // The old instance is destroyed only after the new one has passed every check.
            instance = std::move (next);
            return true;
        }

    private:
        Lv2Host::Bundle bundle;
        double rate;
        std::unique_ptr<Lv2Host::Instance> instance;
    };

    long residentKilobytes()
    {
        // Linux-specific: finds the "VmRSS:" line, and std::stol skips the spaces and stops at "
        // kB". For example, "VmRSS:   123456 kB" gives 123456. Returns -1 when the file or the
        // line is missing.
        std::ifstream status ("/proc/self/status");
        for (std::string line; std::getline (status, line);)
            if (line.rfind ("VmRSS:", 0) == 0)
                return std::stol (line.substr (6));
        return -1;
    }

    /** A new instance of the format, prepared at the soak's first rate; null (with the reason
        printed) when it does not load. */
    std::unique_ptr<Soak::Target> makeTarget (const std::string& format)
    {
        std::string error;
        // Any format other than "vst3" takes the LV2 branch. parse admits only "vst3" and "lv2".
        if (format == "vst3")
        {
            // When the instance is valid, the Vst3Target pointer converts to a Target pointer on
            // return. Otherwise control falls through to print the error.
            if (auto vst3 = std::make_unique<Vst3Target> (Soak::firstSampleRate, error); vst3->isValid())
                return vst3;
        }
        else if (auto lv2 = std::make_unique<Lv2Target> (Soak::firstSampleRate, error); lv2->isValid())
        {
            return lv2;
        }
        std::cerr << format << ": " << error << "\n";
        return nullptr;
    }

    struct Options
    {
        Soak::Options soak;
        std::vector<std::string> formats { "vst3", "lv2" };
    };

    // Every option takes a value. A trailing option without one, an unknown option or format, or a
    // number std::stol cannot read makes parsing fail. Later options override earlier ones.
    bool parse (int argc, char** argv, Options& options)
    {
        for (int i = 1; i < argc; ++i)
        {
            const std::string option = argv[i];
            if (i + 1 >= argc)
                return false;
            const std::string value = argv[++i];
            try
            {
                if (option == "--blocks")
                    options.soak.blocks = std::stol (value);
                else if (option == "--state-every")
                    options.soak.stateEvery = std::stol (value);
                else if (option == "--seed")
                    options.soak.seed = (unsigned) std::stoul (value);
                else if (option == "--format" && (value == "vst3" || value == "lv2"))
                    options.formats = { value };
                else if (option == "--format" && value == "both")
                    options.formats = { "vst3", "lv2" };
                else
                    return false;
            }
            catch (const std::exception&)
            {
                return false;
            }
        }
        // Both counts must be positive; stateEvery divides the block number in the soak, so zero
        // cannot be allowed.
        return options.soak.blocks > 0 && options.soak.stateEvery > 0;
    }
}

int main (int argc, char** argv)
{
    Options options;
    if (! parse (argc, argv, options))
    {
        std::cerr << "usage: HostlessSoak [--blocks N] [--format vst3|lv2|both] [--seed N] [--state-every N]\n";
        return 2;
    }

    // Every instance writes the factory presets into the home's library: a scratch one.
    const ScopedTestHome home;
    // Installed before JUCE is initialised and before any plug-in loads.
    PluginHost::installXErrorHandler();
    // Stays in scope until main returns, after every target has been destroyed.
    juce::ScopedJuceInitialiser_GUI juce;

    bool allMatched = true;
    for (const auto& format : options.formats)
    {
        Soak::Figures figures;
        // Memory and time are measured around loading, the run and destruction, so the speeds
        // include loading the instance.
        const auto memoryBefore = residentKilobytes();
        const auto started = std::chrono::steady_clock::now();
        auto target = makeTarget (format);
        // The format name comes first, so a fault written by the run to stderr follows it. "done"
        // is added only on a match.
        std::cerr << format << ": ";
        const auto matched = target != nullptr && Soak::run (*target, options.soak, figures, std::cerr);
        std::cerr << (matched ? "done\n" : "");
        // The target is destroyed before the clock stops and before the memory is read again.
        target.reset();
        const auto seconds = std::chrono::duration<double> (std::chrono::steady_clock::now() - started).count();

        std::printf ("%s: %s\n", format.c_str(), matched ? "every frame matched the reference" : "FAULT (above)");
        // Hours are figured at 48 kHz whatever rates were used: 172,800,000 frames print as 1.0 h.
        std::printf ("  blocks %ld, frames %ld (%.1f h of audio at 48 kHz), parameter changes %ld, blocks split for a change %ld\n",
                     figures.blocks, figures.frames, (double) figures.frames / 48000.0 / 3600.0, figures.changes, figures.splitBlocks);
        std::printf ("  sample-rate changes %ld, state moves onto a new instance %ld, largest difference from the reference %.3g\n",
                     figures.rateChanges, figures.stateMoves, (double) figures.largestDifference);
        std::printf ("  %.1f s, %.0f blocks/s, %.1f Mframes/s (plug-in and reference together)\n", seconds,
                     (double) figures.blocks / seconds, (double) figures.frames / seconds / 1.0e6);
        std::printf ("  resident memory %.1f MB before, %.1f MB after\n", memoryBefore / 1024.0, residentKilobytes() / 1024.0);
        std::fflush (stdout);
        // A fault in one format does not stop the next one from running. The exit status is 1 if
        // any format failed.
        allMatched = allMatched && matched;
    }
    return allMatched ? 0 : 1;
}
