#include "PresetLibrary.h"
#include "ParameterValues.h"

#include <cmath>
#include <cstring>

namespace
{
    const juce::String presetExtension { ".json" };
    const juce::String presetFilePattern { "*.json" };
    const juce::String presetFormatVersion { "1.0.0" };
    constexpr int maximumDecimalPlaces = 15;

    juce::String toSingleLineJson (const juce::var& document)
    {
        return juce::JSON::toString (document, true, maximumDecimalPlaces);
    }

    /** Replaces the file's content so that it either holds the complete new text or keeps its old
        content. File::replaceWithText ignores a failed or short write into its temporary file and
        then moves that truncated file over the target, reporting success (a full disk empties the
        preset); here every byte is checked before the temporary file replaces the target. */
    bool replaceFileContentSafely (const juce::File& target, const juce::String& text)
    {
        if (target == juce::File())
            return false;

        juce::TemporaryFile temporary (target, juce::TemporaryFile::useHiddenFile);
        const auto utf8 = text.toUTF8();
        const auto numBytes = utf8.sizeInBytes() - 1;

        {
            // Unbuffered, so every write reports its own short count instead of a later flush hiding it.
            constexpr size_t noBuffer = 0;
            juce::FileOutputStream stream (temporary.getFile(), noBuffer);

            if (! stream.openedOk())
                return false;

            if (numBytes > 0 && ! stream.write (utf8.getAddress(), numBytes))
                return false;

            stream.flush(); // syncs to disk, so the rename below never exposes unwritten data

            if (stream.getStatus().failed())
                return false;
        }

        if (temporary.getFile().getSize() != (juce::int64) numBytes)
            return false;

        return temporary.overwriteTargetFileWithTemporary();
    }

    /** True when the file exists and holds exactly these bytes. */
    bool fileHoldsExactly (const juce::File& file, const juce::String& text)
    {
        const auto utf8 = text.toUTF8();
        const auto numBytes = utf8.sizeInBytes() - 1;

        if (! file.existsAsFile() || file.getSize() != (juce::int64) numBytes)
            return false;

        juce::MemoryBlock content;
        return file.loadFileAsData (content) && content.getSize() == numBytes
               && std::memcmp (content.getData(), utf8.getAddress(), numBytes) == 0;
    }

    juce::var presetDocument (const PresetLibrary::NormalisedValues& values, bool isFactory)
    {
        auto parameters = std::make_unique<juce::DynamicObject>();

        for (const auto& [parameterId, normalisedValue] : values)
            parameters->setProperty (parameterId, (double) normalisedValue);

        auto root = std::make_unique<juce::DynamicObject>();
        root->setProperty ("parameters", juce::var (parameters.release()));
        root->setProperty ("version", presetFormatVersion);
        root->setProperty ("plugin", PresetLibrary::pluginName);

        if (isFactory)
            root->setProperty ("factory", true);

        return juce::var (root.release());
    }
}

juce::File PresetLibrary::presetsDirectory()
{
    return juce::File::getSpecialLocation (juce::File::userHomeDirectory)
        .getChildFile ("Library")
        .getChildFile (pluginName)
        .getChildFile ("Presets");
}

juce::File PresetLibrary::factoryDirectory()
{
    return presetsDirectory().getChildFile ("Factory");
}

juce::File PresetLibrary::userDirectory()
{
    return presetsDirectory().getChildFile ("User");
}

std::vector<PresetLibrary::FactoryPreset> PresetLibrary::factoryPresets()
{
    using namespace ParameterIds;

    // Normalised values as stored in the files. They are not exactly on the parameters' grids;
    // the parameters' step snapping puts each on its intended real value when applied.
    auto preset = [] (const char* name, float thresholdValue, float ratioValue, float attackValue,
                      float releaseValue, float kneeValue, float outputGainValue, float autoGainValue)
    {
        return FactoryPreset { name, { { threshold, thresholdValue },
                                       { ratio, ratioValue },
                                       { attackTime, attackValue },
                                       { releaseTime, releaseValue },
                                       { knee, kneeValue },
                                       { outputGain, outputGainValue },
                                       { autoGain, autoGainValue } } };
    };

    return {
        preset ("Gentle Glue",      0.8f,     0.05263f, 0.2993f,  0.29293f, 0.6f, 0.33333f, 1.0f),
        preset ("Vocal Smooth",     0.7f,     0.10526f, 0.14915f, 0.19192f, 0.4f, 0.33333f, 1.0f),
        preset ("Drum Punch",       0.75f,    0.15789f, 0.00901f, 0.0404f,  0.2f, 0.33333f, 1.0f),
        preset ("Bass Control",     0.66667f, 0.15789f, 0.04905f, 0.14141f, 0.3f, 0.33333f, 1.0f),
        preset ("Mastering Touch",  0.83333f, 0.02632f, 0.1992f,  0.39394f, 0.5f, 0.33333f, 1.0f),
        preset ("Aggressive Smash", 0.5f,     0.47368f, 0.004f,   0.07071f, 0.1f, 0.33333f, 1.0f),
        preset ("Natural Dynamics", 0.73333f, 0.07895f, 0.24925f, 0.24242f, 0.7f, 0.33333f, 1.0f),
        preset ("Parallel Crush",   0.33333f, 1.0f,     0.0f,     0.05051f, 0.0f, 0.66667f, 0.0f),
    };
}

int PresetLibrary::writeFactoryPresets()
{
    const auto factoryFolder = factoryDirectory();
    factoryFolder.createDirectory();

    // Every new plug-in instance repairs edited or deleted factory files, but a project that opens
    // many instances must not rewrite and sync files that are already right.
    int intact = 0;

    for (const auto& preset : factoryPresets())
    {
        const auto file = presetFileFor (factoryFolder, preset.name);
        const NormalisedValues values (preset.parameters.begin(), preset.parameters.end());
        const auto text = toSingleLineJson (presetDocument (values, true));

        if (fileHoldsExactly (file, text) || replaceFileContentSafely (file, text))
            ++intact;
    }

    return intact;
}

bool PresetLibrary::isSafePresetName (const juce::String& name)
{
    if (name.isEmpty() || name == "." || name == "..")
        return false;

    for (auto character = name.getCharPointer(); ! character.isEmpty(); ++character)
    {
        const auto c = *character;

        // Both separators are refused, so a name means the same file on every system.
        if (c == '/' || c == '\\' || c < 0x20 || c == 0x7f)
            return false;
    }

    return true;
}

juce::File PresetLibrary::presetFileFor (const juce::File& folder, const juce::String& name)
{
    if (! isSafePresetName (name))
        return {};

    // Built as an absolute path on purpose: getChildFile would treat a leading '~' as a home
    // folder reference and resolve such a name outside the library.
    const juce::File file (folder.getFullPathName() + juce::File::getSeparatorString() + name + presetExtension);

    if (file.getParentDirectory() != folder)
        return {};

    return file;
}

bool PresetLibrary::isFactoryPreset (const juce::String& name)
{
    return presetFileFor (factoryDirectory(), name).existsAsFile();
}

juce::StringArray PresetLibrary::presetNames()
{
    juce::StringArray names;

    auto addPresetsIn = [&names] (const juce::File& folder)
    {
        if (! folder.isDirectory())
            return;

        for (const auto& file : folder.findChildFiles (juce::File::findFiles, false, presetFilePattern))
            names.addIfNotAlreadyThere (file.getFileNameWithoutExtension());
    };

    addPresetsIn (factoryDirectory());
    addPresetsIn (userDirectory());

    constexpr bool ignoreCase = true;
    names.sort (ignoreCase);
    return names;
}

juce::File PresetLibrary::findPreset (const juce::String& name)
{
    if (! isSafePresetName (name))
        return {};

    for (const auto& folder : { factoryDirectory(), userDirectory() })
        if (const auto file = presetFileFor (folder, name); file.existsAsFile())
            return file;

    return {};
}

juce::var PresetLibrary::readDocument (const juce::File& file)
{
    return juce::JSON::parse (file.loadFileAsString());
}

std::optional<PresetLibrary::NormalisedValues> PresetLibrary::readValues (const juce::var& document)
{
    auto* root = document.getDynamicObject();

    if (! document.isObject() || root == nullptr)
        return std::nullopt;

    NormalisedValues values;

    if (auto* parameters = root->getProperty ("parameters").getDynamicObject())
    {
        for (const auto& member : parameters->getProperties())
        {
            if (! parameterIndexOf (member.name.toString()).has_value())
                continue;

            // Numbers as they are, booleans as 1 or 0, strings by their leading number,
            // anything else as 0.
            const auto normalisedValue = (float) static_cast<double> (member.value);

            // A string such as "nan" reads as NaN, which no parameter clamps: it would reach
            // the engine as its setting. Such a member is skipped like an unknown one.
            if (std::isnan (normalisedValue))
                continue;

            // The float parameters clamp to [0, 1] themselves; the switch stores what it gets,
            // so 1.6 would reach the host and the next saved preset as its normalised value.
            values.emplace_back (member.name.toString(), juce::jlimit (0.0f, 1.0f, normalisedValue));
        }
    }

    return values;
}

bool PresetLibrary::writeUserPreset (const juce::String& name, const NormalisedValues& values)
{
    return replaceFileContentSafely (presetFileFor (userDirectory(), name),
                                     toSingleLineJson (presetDocument (values, false)));
}
