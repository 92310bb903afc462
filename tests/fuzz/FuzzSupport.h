#pragma once

#include "PluginProcessor.h"

namespace FuzzSupport
{
    /** One processor for the whole run, created in a scratch home folder so the factory presets it
        writes never reach the real preset library. */
    HalvardAudioProcessor& processor();

    /** Restores the state saved once from a fresh processor (every parameter at its default, the
        preset name "Before"), so each input starts from the same whole state tree and a finding
        reproduces from its input alone. */
    void resetToPristineState (HalvardAudioProcessor&);

    /** Stops the run (a finding) when a parameter left its range or is not a number. */
    void checkParametersInRange (HalvardAudioProcessor&);
}
