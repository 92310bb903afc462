// Any bytes as a state blob from the host's project, restored the way the host does.
// Findings: a crash, a sanitizer report, a parameter outside its range, or an accepted state that
// does not survive the plug-in's own save and restore unchanged (a project would lose it).

#include "FuzzSupport.h"

#include <cstdio>
#include <cstdlib>

namespace
{
    std::vector<float> normalisedValues (HalvardAudioProcessor& processor)
    {
        std::vector<float> values;
        for (auto* id : ParameterIds::all)
            values.push_back (processor.apvts.getParameter (id)->getValue());
        return values;
    }
}

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = FuzzSupport::processor();
    FuzzSupport::resetToPristineState (processor);

    processor.setStateInformation (data, (int) size);
    FuzzSupport::checkParametersInRange (processor);

    const auto restoredName = processor.presetManager.getCurrentPresetName();
    const auto restoredValues = normalisedValues (processor);

    juce::MemoryBlock saved;
    processor.getStateInformation (saved);
    processor.presetManager.setCurrentPresetName ("Changed");
    processor.setStateInformation (saved.getData(), (int) saved.getSize());

    if (processor.presetManager.getCurrentPresetName() != restoredName)
    {
        std::fprintf (stderr, "Preset name changed in a save and restore: \"%s\" became \"%s\"\n",
                      restoredName.toRawUTF8(), processor.presetManager.getCurrentPresetName().toRawUTF8());
        std::abort();
    }

    if (normalisedValues (processor) != restoredValues)
    {
        std::fprintf (stderr, "Parameter values changed in a save and restore\n");
        std::abort();
    }

    return 0;
}
