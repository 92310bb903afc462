#pragma once

#include <juce_core/juce_core.h>

#include "AudioFiles.h"
#include "FileRenderer.h"
#include "ParameterDefinitions.h"

#include <array>
#include <optional>

/** What the command line asked for, checked for form and ranges but not yet against the disk. */
struct CommandLine
{
    bool showHelp = false, showVersion = false, listPresets = false;
    bool force = false, quiet = false, measureLoudness = true;

    std::optional<juce::String> presetName;
    std::optional<juce::File> presetFile;
    /** Real values given on the command line, by parameter index; they override the preset. */
    std::array<std::optional<float>, parameterDefinitions.size()> parameterValues;

    std::optional<juce::File> outputFile, outputFolder, reportFile;
    std::optional<ContainerFormat> format;
    int blockSize = defaultBlockSize;
    int jobs = 0; // 0: one per core

    juce::Array<juce::File> inputs;
};

/** Reads the arguments (without the program name); on a mistake, error says what is wrong and
    the result is empty. */
std::optional<CommandLine> parseCommandLine (const juce::StringArray& arguments, juce::String& error);

/** The --help text: every option with its range and default. */
juce::String helpText();

/** The option a parameter has on the command line, from its name: "Output Gain" is --output-gain. */
juce::String optionNameFor (const ParameterDefinition&);

/** A number as the help and the errors show it: no trailing zeros. */
juce::String formatNumber (double value);
