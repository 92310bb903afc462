#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include <memory>

/** Loads VST3 bundles from disk through JUCE's VST3 hosting, as a DAW does (and, in a host built
    with JUCE's LV2 hosting, installed LV2 plug-ins). */
namespace PluginHost
{
    /** The bundle under test: $HALVARD_VST3_BUNDLE, else the one the build made. */
    juce::File bundleUnderTest();

    /** Creates the bundle's audio module, prepared for stereo at the given rate and block size;
        null with error set when it cannot be loaded. Call on the message thread. */
    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& error);

   #if JUCE_PLUGINHOST_LV2
    /** An installed LV2 plug-in by its URI, found where hosts look (~/.lv2, /usr/lib/lv2), prepared
        as load() prepares a bundle: for benchmarks that set other plug-ins beside ours. */
    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::String& uri, double sampleRate, int blockSize,
                                                       juce::String& error);
   #endif

    /** The parameter a host shows under this name, or null. */
    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance&, const juce::String& name);

    /** The plug-in's own state document, unwrapped from the host's VST3 state (which carries the
        component's state as base64 inside JUCE's own XML); null when it cannot be read. */
    std::unique_ptr<juce::XmlElement> readPluginState (juce::AudioPluginInstance&);

    /** Hands the plug-in a state document as a host restoring a project would. */
    void writePluginState (juce::AudioPluginInstance&, const juce::XmlElement& pluginState);

    /** A host process must handle X errors itself: JUCE installs a handler only in its own
        applications, and without one a harmless BadAtom from a plug-in window ends the host. */
    void installXErrorHandler();
}
