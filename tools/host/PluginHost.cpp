/*
 * Wraps JUCE's plug-in hosting for the test tools. It finds the bundle to test, and it loads a
 * VST3 bundle (or, where JUCE's LV2 hosting is built in, an installed LV2 plug-in) through one
 * shared preparation step. It reads and writes the plug-in's own state by unwrapping and
 * rewrapping the XML blob that JUCE's VST3 hosting returns. Both state functions start from the
 * host's current state blob, so the plug-in must already be loaded, and writePluginState keeps
 * everything in that blob except the component's part. installXErrorHandler belongs before any
 * other X11 use, because XInitThreads must be the first Xlib call.
 */
#include "PluginHost.h"

#include <X11/Xlib.h>

#ifndef HALVARD_BUILT_BUNDLE
 // The build can pass the bundle it made as a compiler definition; this fallback only keeps the
 // file compiling without one.
 #define HALVARD_BUILT_BUNDLE ""
#endif

namespace PluginHost
{
    namespace
    {
        // The shared final step of both loaders creates the instance, fixes the buses at two
        // inputs and two outputs, then prepares it. The layout is set before prepareToPlay so the
        // plug-in prepares for stereo. On failure the result is null and error holds what the
        // format wrote.
        std::unique_ptr<juce::AudioPluginInstance> createPrepared (juce::AudioPluginFormat& format,
                                                                   const juce::PluginDescription& type, double sampleRate,
                                                                   int blockSize, juce::String& error)
        {
            auto instance = format.createInstanceFromDescription (type, sampleRate, blockSize, error);
            if (instance == nullptr)
                return nullptr;

            instance->setPlayConfigDetails (2, 2, sampleRate, blockSize);
            instance->prepareToPlay (sampleRate, blockSize);
            return instance;
        }
    }

    juce::File bundleUnderTest()
    {
        const auto fromEnvironment = juce::SystemStats::getEnvironmentVariable ("HALVARD_VST3_BUNDLE", {});
        // An environment variable that is set but empty counts as unset, so the built bundle is
        // used.
        return juce::File (fromEnvironment.isNotEmpty() ? fromEnvironment : juce::String (HALVARD_BUILT_BUNDLE));
    }

    std::unique_ptr<juce::AudioPluginInstance> load (const juce::File& bundle, double sampleRate, int blockSize,
                                                    juce::String& error)
    {
        juce::VST3PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        // A bundle can declare several classes; only the first description found is loaded.
        format.findAllTypesForFile (types, bundle.getFullPathName());
        if (types.isEmpty())
        {
            error = "no VST3 plug-in found in " + bundle.getFullPathName();
            return nullptr;
        }

        return createPrepared (format, *types[0], sampleRate, blockSize, error);
    }

   #if JUCE_PLUGINHOST_LV2
    std::unique_ptr<juce::AudioPluginInstance> loadLv2 (const juce::String& uri, double sampleRate, int blockSize,
                                                       juce::String& error)
    {
        juce::LV2PluginFormat format;
        juce::OwnedArray<juce::PluginDescription> types;
        // For LV2 the "file" JUCE searches by is the plug-in's URI, looked up among installed
        // plug-ins rather than opened as a path.
        format.findAllTypesForFile (types, uri);
        if (types.isEmpty())
        {
            error = "no LV2 plug-in installed as " + uri;
            return nullptr;
        }
        return createPrepared (format, *types[0], sampleRate, blockSize, error);
    }
   #endif

    namespace
    {
        constexpr const char* componentStateTag = "IComponent";

        // Xlib calls this instead of its default handler, which exits the process. Doing nothing
        // lets the host continue after any X error, not only BadAtom.
        int ignoreXError (Display*, XErrorEvent*)
        {
            return 0;
        }
    }

    juce::AudioProcessorParameter* parameterNamed (juce::AudioPluginInstance& plugin, const juce::String& name)
    {
        // This is the most characters the name may have, so long names are compared whole rather
        // than shortened.
        constexpr int fullNameLength = 100;
        // The first parameter with a matching name wins, so a later parameter with the same name
        // is never returned.
        for (auto* parameter : plugin.getParameters())
            if (parameter->getName (fullNameLength) == name)
                return parameter;
        return nullptr;
    }

    std::unique_ptr<juce::XmlElement> readPluginState (juce::AudioPluginInstance& plugin)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        // The host blob is JUCE's binary-wrapped XML. When it cannot be read in that form, the
        // function gives up with null.
        auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (wrapper == nullptr)
            return nullptr;
        auto* component = wrapper->getChildByName (componentStateTag);
        juce::MemoryBlock componentState;
        // A missing component element and text that is not base64 both give null, and so does a
        // decoded component state that is not itself XML.
        if (component == nullptr || ! componentState.fromBase64Encoding (component->getAllSubText()))
            return nullptr;
        return juce::AudioProcessor::getXmlFromBinary (componentState.getData(), (int) componentState.getSize());
    }

    void writePluginState (juce::AudioPluginInstance& plugin, const juce::XmlElement& pluginState)
    {
        juce::MemoryBlock hostState;
        plugin.getStateInformation (hostState);
        auto wrapper = juce::AudioProcessor::getXmlFromBinary (hostState.getData(), (int) hostState.getSize());
        if (wrapper == nullptr)
            return;

        juce::MemoryBlock componentState;
        juce::AudioProcessor::copyXmlToBinary (pluginState, componentState);
        // When the wrapper has no component element, the new document is dropped, but the
        // unchanged wrapper is still written back below.
        if (auto* component = wrapper->getChildByName (componentStateTag))
        {
            component->deleteAllTextElements();
            component->addTextElement (componentState.toBase64Encoding());
        }

        juce::MemoryBlock newHostState;
        juce::AudioProcessor::copyXmlToBinary (*wrapper, newHostState);
        plugin.setStateInformation (newHostState.getData(), (int) newHostState.getSize());
    }

    void installXErrorHandler()
    {
        XInitThreads();
        XSetErrorHandler (ignoreXError);
    }
}
