// JUCE's X11 declarations are opt-in; only this file needs them.
#define JUCE_GUI_BASICS_INCLUDE_XHEADERS 1

#include "NativeWindowVisibility.h"

bool isOnScreen (const juce::Component& component)
{
    if (! component.isShowing())
        return false;

   #if JUCE_LINUX || JUCE_BSD
    auto* peer = component.getPeer();

    if (peer == nullptr)
        return false;

    auto* display = juce::XWindowSystem::getInstance()->getDisplay();

    if (display == nullptr)
        return false;

    // IsViewable: the window and every one of its ancestors, the host's windows included, are mapped.
    XWindowAttributes attributes {};
    juce::XWindowSystemUtilities::ScopedXLock lock;
    return juce::X11Symbols::getInstance()->xGetWindowAttributes (display, (::Window) peer->getNativeHandle(), &attributes) != 0
           && attributes.map_state == IsViewable;
   #else
    return true;
   #endif
}
