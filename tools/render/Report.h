#pragma once

#include "FileRenderer.h"

/** One line for a finished file, as the terminal shows it. */
juce::String describeResult (const RenderResult&);

/** The whole run as a JSON document for scripts: the settings and every file's measurements or error. */
juce::String reportJson (const std::vector<RenderResult>&, const CompressorSettings&, int blockSize);
