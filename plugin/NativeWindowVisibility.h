#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/** Whether a component's window can actually be seen on screen.

    A host that closes a plug-in window often only hides its own top-level window and keeps the
    editor alive. Only the host's window is unmapped, so JUCE still reports the editor as showing;
    the windowing system, though, knows that the editor's window is no longer viewable. */
bool isOnScreen (const juce::Component&);
