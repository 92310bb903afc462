#pragma once

#include <juce_core/juce_core.h>

#include <map>
#include <optional>
#include <utility>
#include <vector>

/** The preset library on disk and the preset file format, on the core framework alone, so that the
    plug-in's preset manager and the command-line renderer find, read and write presets with the
    same code.

    Layout: ~/Library/Halvard/Presets/{Factory,User}/<name>.json. Every call reads the folders
    afresh; nothing about the files is cached. Nothing here logs: callers say what happened.
*/
namespace PresetLibrary
{
    /** One factory preset: its name and the normalised value of each parameter, ordered by ID. */
    struct FactoryPreset
    {
        juce::String name;
        std::map<juce::String, float> parameters;
    };

    /** Normalised values by parameter ID, in the document's order. */
    using NormalisedValues = std::vector<std::pair<juce::String, float>>;

    inline constexpr const char* pluginName = "Halvard";

    /** The library root, computed from the user's home folder on every call. */
    juce::File presetsDirectory();
    juce::File factoryDirectory();
    juce::File userDirectory();

    /** The eight factory presets with their stored normalised values. */
    std::vector<FactoryPreset> factoryPresets();

    /** Makes sure each factory file holds its preset, rewriting only those that differ; returns
        how many are intact afterwards. */
    int writeFactoryPresets();

    /** True for a name that can only ever address one file directly inside a preset folder:
        not empty, not "." or "..", no path separator and no control character. */
    bool isSafePresetName (const juce::String& name);

    /** The file for a preset name inside the given folder, or an invalid File for an unsafe name. */
    juce::File presetFileFor (const juce::File& folder, const juce::String& name);

    /** True when the factory folder holds a file of this name plus ".json". */
    bool isFactoryPreset (const juce::String& name);

    /** Every factory and user preset name once, sorted ignoring case. */
    juce::StringArray presetNames();

    /** The existing file a preset name loads, factory folder first; an invalid File when there is none. */
    juce::File findPreset (const juce::String& name);

    /** The parameters a preset document sets, clamped to [0, 1], for the plug-in's parameter IDs
        only; nothing when the document is not an object. */
    std::optional<NormalisedValues> readValues (const juce::var& document);

    /** Reads a preset file's document (an undefined var when it cannot be parsed). */
    juce::var readDocument (const juce::File& file);

    /** Writes a user preset with these values, whole or not at all. */
    bool writeUserPreset (const juce::String& name, const NormalisedValues& values);
}
