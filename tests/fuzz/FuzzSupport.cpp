#include "FuzzSupport.h"
#include "TestHome.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>

namespace
{
    [[noreturn]] void finding (const juce::String& parameterId, const char* what, float value)
    {
        std::fprintf (stderr, "Parameter %s %s: %g\n", parameterId.toRawUTF8(), what, (double) value);
        std::abort();
    }

    // libFuzzer ends the process with exit(), which runs no destructor of a function's locals.
    ScopedTestHome* scratchHome = nullptr;

    void removeScratchHome()
    {
        delete scratchHome;
        scratchHome = nullptr;
    }
}

namespace FuzzSupport
{
    HalvardAudioProcessor& processor()
    {
        static HalvardAudioProcessor* instance = []
        {
            scratchHome = new ScopedTestHome();
            std::atexit (removeScratchHome);

            // Kept for the whole process: the processor's parameter container needs the framework.
            static juce::ScopedJuceInitialiser_GUI* framework = new juce::ScopedJuceInitialiser_GUI();
            juce::ignoreUnused (framework);
            return new HalvardAudioProcessor();
        }();

        return *instance;
    }

    void resetToPristineState (HalvardAudioProcessor& p)
    {
        // The whole state tree is replaced, not just the parameter values: an input that adds
        // elements or properties must not leave them behind for the next one.
        static const juce::MemoryBlock pristine = [&p]
        {
            for (auto* id : ParameterIds::all)
            {
                auto* parameter = p.apvts.getParameter (id);
                parameter->setValueNotifyingHost (parameter->getDefaultValue());
            }
            p.presetManager.setCurrentPresetName ("Before");

            juce::MemoryBlock state;
            p.getStateInformation (state);
            return state;
        }();

        p.setStateInformation (pristine.getData(), (int) pristine.getSize());
    }

    void checkParametersInRange (HalvardAudioProcessor& p)
    {
        for (auto* id : ParameterIds::all)
        {
            auto* parameter = p.apvts.getParameter (id);
            const auto range = parameter->getNormalisableRange();
            const auto normalised = parameter->getValue();
            const auto real = p.apvts.getRawParameterValue (id)->load();

            if (! (normalised >= 0.0f && normalised <= 1.0f))
                finding (id, "has a normalised value outside [0, 1]", normalised);

            if (! (real >= range.start && real <= range.end))
                finding (id, "has a real value outside its range", real);
        }
    }
}
