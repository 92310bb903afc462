/*
 * Turns the renderer's arguments into a CommandLine and writes its help text. parseCommandLine
 * walks the arguments once, left to right. Anything not starting with '-', a lone '-', and
 * everything after "--" are inputs. Known options set fields, and each plug-in parameter gets an
 * option derived from its name by optionNameFor, with the value checked by parseParameterValue
 * against the definition's range. Parsing stops at the first bad argument and leaves a message in
 * error. helpText lists the same options and ranges from the same definitions, so the help follows
 * the parameter table.
 */
#include "CommandLine.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

juce::String optionNameFor (const ParameterDefinition& definition)
{
    // For example, a parameter named "Makeup Gain" gets --makeup-gain; only spaces become hyphens.
    return "--" + juce::String (definition.name).toLowerCase().replaceCharacter (' ', '-');
}

juce::String formatNumber (double value)
{
    std::ostringstream text;
    // Six significant digits, so a float bound prints as 0.1 rather than 0.100000001, and a value
    // such as 1000000 prints as 1e+06.
    text.precision (6);
    text << value;
    return text.str();
}

namespace
{
    /** A path from the command line, as the shell gave it: relative to the working folder, and a
        leading '~' is a file name here (the shell already expanded the ones meant as home). */
    juce::File fileFromArgument (const juce::String& path)
    {
        if (path.startsWithChar ('/'))
            return juce::File (path);
        // Prefixing the working folder makes the text absolute before juce::File sees it, so a
        // leading '~' is never expanded to the home folder.
        return juce::File (juce::File::getCurrentWorkingDirectory().getFullPathName() + "/" + path);
    }

    std::optional<double> parseNumber (const juce::String& text)
    {
        const auto utf8 = text.trim().toStdString();
        // This check is needed because strtod on empty text consumes nothing, and the end test
        // below would then pass with a value of zero.
        if (utf8.empty())
            return std::nullopt;

        char* end = nullptr;
        const auto value = std::strtod (utf8.c_str(), &end);
        // The whole text must be consumed: "3dB" stops at 'd' and is rejected. "inf" and "nan"
        // parse but fail the finiteness test.
        if (end != utf8.c_str() + utf8.size() || ! std::isfinite (value))
            return std::nullopt;

        return value;
    }

    std::optional<int> parseWholeNumber (const juce::String& text)
    {
        const auto value = parseNumber (text);
        double wholePart = 0.0;
        // Fractions such as "2.5" are rejected, and so are magnitudes over a billion, which keeps
        // the cast to int in range. "4.0" and "1e3" pass as 4 and 1000.
        if (! value.has_value() || ! juce::exactlyEqual (std::modf (*value, &wholePart), 0.0) || std::abs (*value) > 1.0e9)
            return std::nullopt;
        return (int) *value;
    }

    /** The most files -j renders at once. */
    constexpr int mostJobs = 1024;

    /** A switch's state from "on" or "off"; error names the option otherwise. */
    std::optional<bool> parseSwitch (const juce::String& option, const juce::String& text, juce::String& error)
    {
        // Only lower case is accepted, so "On" is an error.
        if (text == "on" || text == "off")
            return text == "on";

        error = option + " takes on or off, not \"" + text + "\"";
        return std::nullopt;
    }

    juce::String rangeText (const ParameterDefinition& definition)
    {
        if (definition.isSwitch)
            return "on or off";

        // For example, "-60 to 0 dB" when the label is dB; an empty label adds nothing.
        return formatNumber (definition.minimum) + " to " + formatNumber (definition.maximum)
               + (juce::String (definition.label).isEmpty() ? "" : " " + juce::String (definition.label));
    }

    /** A parameter's value from its option's text: a number in range, or on/off for the switch. */
    std::optional<float> parseParameterValue (const ParameterDefinition& definition, const juce::String& text,
                                              juce::String& error)
    {
        const auto option = optionNameFor (definition);

        // A switch's option takes on or off, never a number, and maps to 1 or 0.
        if (definition.isSwitch)
        {
            const auto on = parseSwitch (option, text, error);
            if (! on.has_value())
                return std::nullopt;
            return *on ? 1.0f : 0.0f;
        }

        const auto value = parseNumber (text);
        if (! value.has_value())
        {
            error = option + " takes a number, not \"" + text + "\"";
            return std::nullopt;
        }

        // Compared as the parameter holds it: "0.1" is in range when the minimum is 0.1f.
        const auto asParameterValue = (float) *value;
        if (asParameterValue < definition.minimum || asParameterValue > definition.maximum)
        {
            error = option + " " + text + " is out of range: " + rangeText (definition);
            return std::nullopt;
        }

        // The value is returned as typed, within range; nothing here snaps it to the step.
        return asParameterValue;
    }
}

juce::String helpText()
{
    // Built from containerFormats and parameterDefinitions, so a new format or parameter shows up
    // here without editing the text.
    juce::String text;
    text << "Usage: halvard-render [OPTIONS] INPUT... (-o OUTPUT | -d FOLDER)\n"
         << "Runs Halvard's compressor over audio files, with the plug-in's parameters and presets.\n\n"
         << "Output:\n"
         << "  -o, --output FILE       the output file (one input only)\n"
         << "  -d, --out-dir FOLDER    put each output in FOLDER under its input's name (created when missing)\n"
         << "      --format NAME       container of the outputs: ";

    juce::StringArray formatNames;
    for (const auto& format : containerFormats())
        formatNames.add (format.name);
    text << formatNames.joinIntoString (", ") << " (default: the input's; the sample format is kept where the container holds it)\n"
         << "  -f, --force             replace existing outputs (never an input)\n"
         << "      --report FILE       write the measurements of every file as JSON\n"
         << "      --loudness on|off   measure integrated loudness before and after (default on)\n\n"
         << "Settings (options override the preset; values snap to the step as in the plug-in):\n"
         << "  -p, --preset NAME       a preset from the library, factory or user\n"
         << "      --preset-file FILE  a preset file from anywhere\n";

    for (const auto& definition : parameterDefinitions)
    {
        const auto option = optionNameFor (definition) + (definition.isSwitch ? " on|off" : " VALUE");
        // Option columns are padded to 20 characters; a longer option pushes its description
        // right.
        text << "      " << option.paddedRight (' ', 20) << definition.name << ", " << rangeText (definition);

        if (! definition.isSwitch)
            text << " in steps of " << formatNumber (definition.step);

        // A switch's default prints as on when it is above 0.5.
        text << " (default " << (definition.isSwitch ? juce::String (definition.defaultValue > 0.5f ? "on" : "off")
                                                    : formatNumber (definition.defaultValue))
             << ")\n";
    }

    text << "\nRunning:\n"
         << "      --block FRAMES      frames per engine call, as a host's block size: 1 to " << largestBlockSize
         << " (default " << defaultBlockSize << ")\n"
         << "  -j, --jobs N            files rendered at once (default: one per core)\n"
         << "  -q, --quiet             print only errors\n"
         << "      --list-presets      print the preset library and exit\n"
         << "  -h, --help              print this help and exit\n"
         << "      --version           print the version and exit\n\n"
         << "Exit status: 0 when every file was rendered, 1 when some failed, 2 for a mistake in the command line\n"
         << "or the settings.\n";
    return text;
}

std::optional<CommandLine> parseCommandLine (const juce::StringArray& arguments, juce::String& error)
{
    CommandLine commandLine;
    bool optionsEnded = false;

    for (int index = 0; index < arguments.size(); ++index)
    {
        // A copy, because a "--name=value" argument is cut down to its name below.
        auto argument = arguments[index];

        // Option values never reach this test, because takeValue consumes them first, so
        // "--threshold -20" does not make "-20" an input.
        if (optionsEnded || ! argument.startsWith ("-") || argument == "-")
        {
            commandLine.inputs.add (fileFromArgument (argument));
            continue;
        }

        if (argument == "--")
        {
            optionsEnded = true;
            continue;
        }

        // "--name=value" is the same as "--name value".
        std::optional<juce::String> attachedValue;
        // Only long options split at '='; "-o=x" stays whole and ends as an unknown option.
        if (argument.startsWith ("--") && argument.containsChar ('='))
        {
            attachedValue = argument.fromFirstOccurrenceOf ("=", false, false);
            argument = argument.upToFirstOccurrenceOf ("=", false, false);
        }

        auto takeValue = [&]() -> std::optional<juce::String>
        {
            if (attachedValue.has_value())
                return std::exchange (attachedValue, std::nullopt);

            if (index + 1 >= arguments.size())
            {
                error = argument + " needs a value";
                return std::nullopt;
            }

            // The next argument is taken whatever it looks like, so "-o --force" names an output
            // file called --force.
            return arguments[++index];
        };

        // Flags take no value. Giving one twice is harmless, because it only sets the field again.
        auto flag = [&] (bool& target)
        {
            if (attachedValue.has_value())
            {
                error = argument + " takes no value";
                return false;
            }
            target = true;
            return true;
        };

        auto fileValue = [&] (std::optional<juce::File>& target)
        {
            const auto value = takeValue();
            if (! value.has_value())
                return false;
            // Both "-o ''" and "-o=" end here, since an empty path cannot name a file.
            if (value->isEmpty())
            {
                error = argument + " needs a path";
                return false;
            }
            target = fileFromArgument (*value);
            return true;
        };

        bool ok = true;

        if (argument == "-h" || argument == "--help")
            ok = flag (commandLine.showHelp);
        else if (argument == "--version")
            ok = flag (commandLine.showVersion);
        else if (argument == "--list-presets")
            ok = flag (commandLine.listPresets);
        else if (argument == "-f" || argument == "--force")
            ok = flag (commandLine.force);
        else if (argument == "-q" || argument == "--quiet")
            ok = flag (commandLine.quiet);
        else if (argument == "-o" || argument == "--output")
            ok = fileValue (commandLine.outputFile);
        else if (argument == "-d" || argument == "--out-dir")
            ok = fileValue (commandLine.outputFolder);
        else if (argument == "--report")
            ok = fileValue (commandLine.reportFile);
        else if (argument == "--preset-file")
            ok = fileValue (commandLine.presetFile);
        else if (argument == "-p" || argument == "--preset")
        {
            const auto value = takeValue();
            ok = value.has_value();
            if (ok)
                commandLine.presetName = *value;
        }
        else if (argument == "--loudness")
        {
            const auto value = takeValue();
            // When the value is missing, takeValue has already set the error, so parseSwitch only
            // runs with text.
            const auto on = value.has_value() ? parseSwitch (argument, *value, error) : std::nullopt;
            ok = on.has_value();
            if (ok)
                commandLine.measureLoudness = *on;
        }
        else if (argument == "--format")
        {
            const auto value = takeValue();
            ok = value.has_value();
            if (ok)
            {
                // Matched without regard to case, so --format FLAC works.
                commandLine.format = containerFormatNamed (*value);
                if (! commandLine.format.has_value())
                {
                    error = "--format " + *value + " is not a known format";
                    ok = false;
                }
            }
        }
        else if (argument == "--block" || argument == "-j" || argument == "--jobs")
        {
            const bool isBlock = argument == "--block";
            const auto value = takeValue();
            ok = value.has_value();
            if (ok)
            {
                const auto number = parseWholeNumber (*value);
                // --block is bounded by the engine's largest block and -j by mostJobs; both must
                // be at least 1.
                const int largest = isBlock ? largestBlockSize : mostJobs;
                if (! number.has_value() || *number < 1 || *number > largest)
                {
                    error = argument + " " + *value + " is out of range: a whole number from 1 to " + juce::String (largest);
                    ok = false;
                }
                else
                {
                    (isBlock ? commandLine.blockSize : commandLine.jobs) = *number;
                }
            }
        }
        else
        {
            bool known = false;

            // Parameter options are tried only after every fixed option, so a parameter name
            // cannot shadow one. A repeated parameter option keeps its last value.
            for (size_t parameter = 0; parameter < parameterDefinitions.size(); ++parameter)
            {
                if (argument != optionNameFor (parameterDefinitions[parameter]))
                    continue;

                known = true;
                const auto value = takeValue();
                ok = value.has_value();
                if (ok)
                {
                    // A failed parse stores nullopt here, but parsing stops at once, so no partial
                    // state is used.
                    commandLine.parameterValues[parameter] = parseParameterValue (parameterDefinitions[parameter], *value, error);
                    ok = commandLine.parameterValues[parameter].has_value();
                }
                break;
            }

            if (! known)
            {
                error = "unknown option " + argument + " (see --help)";
                ok = false;
            }
        }

        // A backstop for any branch that leaves an attached value unused.
        if (ok && attachedValue.has_value())
        {
            error = argument + " takes no value";
            ok = false;
        }

        if (! ok)
            return std::nullopt;
    }

    // These only print and exit, so inputs and outputs are not required and the combination checks
    // are skipped. A bad argument before them has already stopped parsing.
    if (commandLine.showHelp || commandLine.showVersion || commandLine.listPresets)
        return commandLine;

    if (commandLine.presetName.has_value() && commandLine.presetFile.has_value())
        error = "give --preset or --preset-file, not both";
    else if (commandLine.inputs.isEmpty())
        error = "no input files (see --help)";
    else if (commandLine.outputFile.has_value() == commandLine.outputFolder.has_value())
        error = "give either -o FILE or -d FOLDER";
    else if (commandLine.outputFile.has_value() && commandLine.inputs.size() > 1)
        error = "-o names one output, but there are " + juce::String (commandLine.inputs.size()) + " inputs: use -d FOLDER";

    // By this point only the combination checks above can have set error, because every earlier
    // failure has already returned.
    if (error.isNotEmpty())
        return std::nullopt;

    return commandLine;
}
