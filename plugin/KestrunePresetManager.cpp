#include "KestrunePresetManager.h"

#include <iostream>

namespace
{
    /** One line on standard error, flushed at once, written in one piece so lines from
        different threads never interleave. */
    void logLine (const juce::String& text)
    {
        std::cerr << (text + "\n").toStdString() << std::flush;
    }

    void logPresetMessage (const juce::String& message, const juce::String& argument)
    {
        logLine ("[PresetManager] " + message + argument);
    }
}

KestrunePresetManager::KestrunePresetManager (juce::AudioProcessorValueTreeState& parameterState)
    : apvts (parameterState)
{
    // Failures are ignored: without a writable library the plug-in still works, with fewer presets.
    getFactoryDirectory().createDirectory();
    getUserDirectory().createDirectory();
}

juce::File KestrunePresetManager::getPresetsDirectory() const
{
    return PresetLibrary::presetsDirectory();
}

juce::File KestrunePresetManager::getFactoryDirectory() const
{
    return PresetLibrary::factoryDirectory();
}

juce::File KestrunePresetManager::getUserDirectory() const
{
    return PresetLibrary::userDirectory();
}

std::vector<KestrunePresetManager::FactoryPresetDef> KestrunePresetManager::getFactoryPresetDefinitions()
{
    return PresetLibrary::factoryPresets();
}

void KestrunePresetManager::createFactoryPresets()
{
    logPresetMessage ("Factory presets initialized: ", juce::String (PresetLibrary::writeFactoryPresets()));
}

bool KestrunePresetManager::isSafePresetName (const juce::String& name)
{
    return PresetLibrary::isSafePresetName (name);
}

bool KestrunePresetManager::isFactoryPreset (const juce::String& name) const
{
    return PresetLibrary::isFactoryPreset (name);
}

juce::StringArray KestrunePresetManager::getPresetList() const
{
    return PresetLibrary::presetNames();
}

juce::String KestrunePresetManager::getCurrentPresetName() const
{
    const std::lock_guard<std::mutex> lock (currentPresetNameLock);
    return currentPresetName;
}

void KestrunePresetManager::setCurrentPresetName (const juce::String& newName)
{
    const std::lock_guard<std::mutex> lock (currentPresetNameLock);
    currentPresetName = newName;
}

juce::String KestrunePresetManager::presetNameAtOffset (int offset) const
{
    const auto list = getPresetList();

    if (list.isEmpty())
        return getCurrentPresetName();

    const auto index = list.indexOf (getCurrentPresetName());

    // An unlisted current name starts at the top of the list in both directions.
    if (index < 0)
        return list[0];

    return list[(index + offset + list.size()) % list.size()];
}

juce::String KestrunePresetManager::getNextPresetName() const
{
    return presetNameAtOffset (1);
}

juce::String KestrunePresetManager::getPreviousPresetName() const
{
    return presetNameAtOffset (-1);
}

bool KestrunePresetManager::loadPreset (const juce::String& name)
{
    if (! isSafePresetName (name))
        return false;

    const auto file = PresetLibrary::findPreset (name);

    if (! file.existsAsFile())
    {
        logPresetMessage ("Preset not found: ", name);
        return false;
    }

    if (! applyPresetJson (PresetLibrary::readDocument (file)))
        return false;

    setCurrentPresetName (name);
    logPresetMessage ("Preset loaded: ", name);
    return true;
}

bool KestrunePresetManager::loadPresetFromFile (const juce::File& file)
{
    if (! file.existsAsFile())
    {
        logPresetMessage ("File not found: ", file.getFullPathName());
        return false;
    }

    if (! applyPresetJson (PresetLibrary::readDocument (file)))
    {
        logPresetMessage ("Failed to parse preset file: ", file.getFullPathName());
        return false;
    }

    setCurrentPresetName (file.getFileNameWithoutExtension());
    logPresetMessage ("Preset loaded from file: ", file.getFullPathName());
    return true;
}

bool KestrunePresetManager::applyPresetJson (const juce::var& json)
{
    const auto values = PresetLibrary::readValues (json);

    if (! values.has_value())
        return false;

    // The whole preset is one edit: every parameter it sets is touched before the first value
    // and released after the last, so a host records it as one gesture, and an LV2 host hears the
    // new values between the touches of the ports they go to.
    std::vector<std::pair<juce::RangedAudioParameter*, float>> changes;

    for (const auto& [parameterId, normalisedValue] : *values)
        if (auto* parameter = apvts.getParameter (parameterId))
            changes.emplace_back (parameter, normalisedValue);

    for (const auto& change : changes)
        change.first->beginChangeGesture();

    for (const auto& [parameter, normalisedValue] : changes)
        parameter->setValueNotifyingHost (normalisedValue);

    for (const auto& change : changes)
        change.first->endChangeGesture();

    return true;
}

bool KestrunePresetManager::savePreset (const juce::String& name)
{
    if (! isSafePresetName (name))
        return false;

    if (isFactoryPreset (name))
    {
        logPresetMessage ("Cannot overwrite factory preset: ", name);
        return false;
    }

    // Host index order; each value is the parameter's own normalised float, so reading it back
    // restores the parameter exactly.
    PresetLibrary::NormalisedValues values;

    for (auto* parameter : apvts.processor.getParameters())
        if (auto* ranged = dynamic_cast<juce::RangedAudioParameter*> (parameter))
            values.emplace_back (ranged->getParameterID(), ranged->getValue());

    if (! PresetLibrary::writeUserPreset (name, values))
        return false;

    setCurrentPresetName (name);
    logPresetMessage ("Preset saved: ", name);
    return true;
}

bool KestrunePresetManager::deletePreset (const juce::String& name)
{
    if (! isSafePresetName (name))
        return false;

    if (isFactoryPreset (name))
    {
        logPresetMessage ("Cannot delete factory preset: ", name);
        return false;
    }

    const auto file = PresetLibrary::presetFileFor (getUserDirectory(), name);

    if (! file.existsAsFile() || ! file.deleteFile())
        return false;

    {
        const std::lock_guard<std::mutex> lock (currentPresetNameLock);

        if (currentPresetName == name)
            currentPresetName = defaultPresetName;
    }

    return true;
}
