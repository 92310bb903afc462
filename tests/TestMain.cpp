#include <gtest/gtest.h>
#include <juce_events/juce_events.h>

#include "TestHome.h"

int main (int argc, char** argv)
{
    testing::InitGoogleTest (&argc, argv);
    // Whatever the environment says, no test may write into the real home folder.
    const ScopedTestHome home;
    juce::ScopedJuceInitialiser_GUI juce;
    return RUN_ALL_TESTS();
}
