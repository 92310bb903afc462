#pragma once

#include <juce_gui_extra/juce_gui_extra.h>

#include <optional>

/** Serves the page and everything it loads from the resources compiled into the plug-in. */
namespace WebResources
{
    /** The resource for a path under the provider's root ("/" is the page), or nothing with a log line. */
    std::optional<juce::WebBrowserComponent::Resource> provideResource (const juce::String& path);
}
