// Any bytes as the text of a preset file, read and applied the way a load does.
// Finding: a crash, a sanitizer report, or a parameter outside its range afterwards.

#include "FuzzSupport.h"

extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    auto& processor = FuzzSupport::processor();
    FuzzSupport::resetToPristineState (processor);

    // Decoded exactly as File::loadFileAsString decodes a preset file's bytes.
    const auto text = juce::MemoryInputStream (data, size, false).readEntireStreamAsString();
    processor.presetManager.applyPresetJson (juce::JSON::parse (text));

    FuzzSupport::checkParametersInRange (processor);
    return 0;
}
