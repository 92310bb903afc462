#pragma once

#include "PluginProcessor.h"

namespace FuzzSupport
{
    /** One processor for the whole run, created in a scratch home folder so the factory presets it
        writes never reach the real preset library. */
    HalvardAudioProcessor& processor();

    /** Puts every parameter back to its default and the preset name to "Before", so each input
        starts from the same state and a finding reproduces from its input alone. */
    void resetToDefaults (HalvardAudioProcessor&);

    /** Stops the run (a finding) when a parameter left its range or is not a number. */
    void checkParametersInRange (HalvardAudioProcessor&);
}
