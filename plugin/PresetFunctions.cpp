/*
 * Turns the preset manager into functions the web page can call by name: each takes the page's
 * argument list and a completion, and answers through that completion. Functions that take a name,
 * and plain queries, answer at once. The two dialog functions hand off to the editor's dialog
 * callback and complete only when it reports the chosen files, which are turned into a
 * success-and-name object.
 */
#include "PresetFunctions.h"

namespace
{
    // A function that takes a name uses the first argument's text; with no argument at all it
    // answers false at once without asking the manager.
    PresetFunctions::NativeFunction withName (std::function<bool (const juce::String&)> operation)
    {
        return [operation] (const juce::Array<juce::var>& arguments, PresetFunctions::Completion complete)
        {
            if (arguments.isEmpty())
            {
                complete (false);
                return;
            }
            // Only the first argument is read: extra ones are ignored, and an argument that is not
            // text is converted through toString.
            complete (operation (arguments.getReference (0).toString()));
        };
    }

    PresetFunctions::NativeFunction returning (std::function<juce::var()> operation)
    {
        return [operation] (const juce::Array<juce::var>&, PresetFunctions::Completion complete)
        {
            complete (operation());
        };
    }
}

PresetFunctions::PresetFunctions (KestrunePresetManager& manager, ShowDialog dialog)
    : presets (manager), showDialog (std::move (dialog))
{
}

juce::var PresetFunctions::result (bool success, const juce::String& name)
{
    auto* object = new juce::DynamicObject();
    object->setProperty ("success", success);
    // On failure the name is empty, so the page gets no name for a preset that was not saved or
    // loaded.
    object->setProperty ("name", success ? name : juce::String());
    return juce::var (object);
}

juce::var PresetFunctions::failure()
{
    return result (false, {});
}

juce::var PresetFunctions::saveDialogClosed (const juce::Array<juce::File>& chosen)
{
    // An empty list, as when the dialog is cancelled, answers failure without touching the
    // manager.
    if (chosen.isEmpty())
        return failure();
    // Only the name counts: the preset always goes into the user folder as name.json.
    const auto name = chosen.getFirst().getFileNameWithoutExtension();
    // For example, picking a file named Warm.json calls savePreset with Warm and reports Warm on
    // success.
    return result (presets.savePreset (name), name);
}

juce::var PresetFunctions::openDialogClosed (const juce::Array<juce::File>& chosen)
{
    if (chosen.isEmpty())
        return failure();
    const auto& file = chosen.getFirst();
    // Unlike saving, this loads the chosen file itself from wherever it is, and reports its name
    // without the extension.
    return result (presets.loadPresetFromFile (file), file.getFileNameWithoutExtension());
}

std::vector<PresetFunctions::Named> PresetFunctions::all()
{
    auto& manager = presets;

    auto withDialog = [this] (DialogKind kind)
    {
        return [this, kind] (const juce::Array<juce::var>&, Completion complete)
        {
            // The completion is held until the dialog closes, and the callback captures this, so
            // this object must still exist when the dialog reports its files.
            showDialog (kind, [this, kind, complete] (const juce::Array<juce::File>& chosen)
            {
                complete (kind == DialogKind::save ? saveDialogClosed (chosen) : openDialogClosed (chosen));
            });
        };
    };

    return {
        { "savePreset", withName ([&manager] (const juce::String& name) { return manager.savePreset (name); }) },
        { "savePresetWithDialog", withDialog (DialogKind::save) },
        { "loadPreset", withName ([&manager] (const juce::String& name) { return manager.loadPreset (name); }) },
        { "getPresetList", returning ([&manager] { return juce::var (manager.getPresetList()); }) },
        { "getCurrentPreset", returning ([&manager] { return juce::var (manager.getCurrentPresetName()); }) },
        { "selectNextPreset", returning ([&manager] { return juce::var (manager.getNextPresetName()); }) },
        { "selectPreviousPreset", returning ([&manager] { return juce::var (manager.getPreviousPresetName()); }) },
        { "deletePreset", withName ([&manager] (const juce::String& name) { return manager.deletePreset (name); }) },
        { "isFactoryPreset", withName ([&manager] (const juce::String& name) { return manager.isFactoryPreset (name); }) },
        { "loadPresetFromFile", withDialog (DialogKind::open) },
    };
}
