#pragma once

#include <juce_core/juce_core.h>

/** The script that hands the four meter readings to the page's updateMeters, numbers written as
    printf's "%f" writes them but always with a full stop, whatever the process's locale. */
juce::String meterUpdateScript (float inputLevel, float outputLevel, float gainReduction, float envelopeLevel);
