#pragma once

#include <juce_audio_processors/juce_audio_processors.h>

#include "PresetLibrary.h"

#include <mutex>
#include <vector>

/** The plug-in's preset service: the preset library on disk, the factory presets, and loading,
    saving, listing and deleting presets on the processor's parameters.

    The files, folders and lookups are PresetLibrary's (shared with the command-line renderer);
    this class applies them to the processor's parameters, keeps the current name and logs.

    Operations run on the message thread, except the current preset name, which the host's state
    thread may read and write at the same time. No operation throws; each reports success as a bool.
*/
class KestrunePresetManager
{
public:
    /** One factory preset: its name and the normalised value of each parameter, ordered by ID. */
    using FactoryPresetDef = PresetLibrary::FactoryPreset;

    /** Makes sure the library's factory and user folders exist. */
    explicit KestrunePresetManager (juce::AudioProcessorValueTreeState& parameterState);

    /** The library root, computed from the user's home folder on every call. */
    juce::File getPresetsDirectory() const;
    juce::File getFactoryDirectory() const;
    juce::File getUserDirectory() const;

    /** Rewrites the eight factory preset files and logs how many there are. */
    void createFactoryPresets();

    /** The eight factory presets with their stored normalised values. */
    static std::vector<FactoryPresetDef> getFactoryPresetDefinitions();

    /** True when the factory folder holds a file of this name plus ".json". */
    bool isFactoryPreset (const juce::String& name) const;

    /** Every factory and user preset name once, sorted ignoring case. */
    juce::StringArray getPresetList() const;

    juce::String getCurrentPresetName() const;

    /** Sets the name without touching any file or parameter; used when the host restores state. */
    void setCurrentPresetName (const juce::String& newName);

    /** The names after and before the current one in the list, wrapping around; the first entry
        when the current name is not listed, the current name when the list is empty. */
    juce::String getNextPresetName() const;
    juce::String getPreviousPresetName() const;

    /** Applies the named preset, factory folder first; true when it was applied. */
    bool loadPreset (const juce::String& name);

    /** Applies a preset file from anywhere; the current name becomes the file's name. */
    bool loadPresetFromFile (const juce::File& file);

    /** Sets every parameter the document names; false only when the document is not an object. */
    bool applyPresetJson (const juce::var& json);

    /** Writes the current parameter values as a user preset; factory names are refused. */
    bool savePreset (const juce::String& name);

    /** Deletes a user preset; factory presets are refused. */
    bool deletePreset (const juce::String& name);

    /** True for a name that can only ever address one file directly inside a preset folder:
        not empty, not "." or "..", no path separator and no control character. */
    static bool isSafePresetName (const juce::String& name);

    static constexpr const char* defaultPresetName = "Default";

private:
    /** The listed name offset steps away from the current one, wrapping around; the first entry
        when the current name is not listed, the current name when the list is empty. */
    juce::String presetNameAtOffset (int offset) const;

    juce::AudioProcessorValueTreeState& apvts;

    // The host may save or restore its state on a thread of its own while the message thread
    // loads or saves presets; the name is only ever touched under this lock.
    mutable std::mutex currentPresetNameLock;
    juce::String currentPresetName { defaultPresetName };

    JUCE_DECLARE_NON_COPYABLE (KestrunePresetManager)
};
