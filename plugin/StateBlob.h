#pragma once

#include <juce_data_structures/juce_data_structures.h>

#include <memory>

/** Reading the plug-in state a host hands back: the framework's binary XML frame, guarded
    against the damaged blobs that would make the framework's readers misbehave. */
namespace StateBlob
{
    /** The state document, or null when the blob is not one this plug-in can read. */
    std::unique_ptr<juce::XmlElement> parse (const void* data, int sizeInBytes);

    /** Drops "value" properties that read as NaN, so those parameters take their defaults. */
    void removeUnreadableParameterValues (juce::ValueTree& state);
}
