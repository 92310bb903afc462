#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include "KestrunePresetManager.h"

#include <functional>
#include <vector>

/*  The ten preset functions the page calls through the web view, as thin adapters over the
    preset manager. They need neither a web view nor a real dialog, so tests call them directly. */
class PresetFunctions
{
public:
    using Completion = juce::WebBrowserComponent::NativeFunctionCompletion;
    using NativeFunction = juce::WebBrowserComponent::NativeFunction;

    enum class DialogKind { save, open };

    /** Shows a preset file dialog and later calls back with the chosen files (none when cancelled).
        Showing a new dialog discards one still open, whose callback then never runs. */
    using ShowDialog = std::function<void (DialogKind, std::function<void (const juce::Array<juce::File>&)>)>;

    PresetFunctions (KestrunePresetManager&, ShowDialog);

    struct Named
    {
        const char* name;
        NativeFunction function;
    };

    /** The ten functions, in registration order. */
    std::vector<Named> all();

    /** What the page receives when a dialog is cancelled or its operation fails. */
    static juce::var failure();

    /** The dialogs' completions: what the page receives for the files the user chose. */
    juce::var saveDialogClosed (const juce::Array<juce::File>& chosen);
    juce::var openDialogClosed (const juce::Array<juce::File>& chosen);

private:
    static juce::var result (bool success, const juce::String& name);

    KestrunePresetManager& presets;
    ShowDialog showDialog;
};
