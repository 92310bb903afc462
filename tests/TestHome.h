#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>

/** Points HOME at a fresh temporary folder, so the preset library lives there. */
struct TestHome
{
    static juce::File useFreshHome()
    {
        auto home = juce::File::createTempFile ("halvard-home");
        home.createDirectory();
        setenv ("HOME", home.getFullPathName().toRawUTF8(), 1);
        return home;
    }
};
