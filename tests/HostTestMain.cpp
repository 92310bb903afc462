/*
 * Parses gtest flags, then runs every test with a test home, an X error handler and JUCE's GUI
 * runtime alive.
 */
#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "PluginHost.h"
#include "TestHome.h"

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    const ScopedTestHome home;
    PluginHost::installXErrorHandler();
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
