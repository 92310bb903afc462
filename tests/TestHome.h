#pragma once

#include <juce_core/juce_core.h>

#include <cstdlib>
#include <optional>

/** Points HOME at a fresh temporary folder while it lives, so the preset library lives there;
    then removes the folder and gives HOME its old value back. */
class ScopedTestHome
{
public:
    ScopedTestHome()
    {
        if (const char* home = std::getenv ("HOME"))
            previousHome = home;

        folder.createDirectory();
        setenv ("HOME", folder.getFullPathName().toRawUTF8(), 1);
    }

    ~ScopedTestHome()
    {
        folder.deleteRecursively();

        if (previousHome.has_value())
            setenv ("HOME", previousHome->c_str(), 1);
        else
            unsetenv ("HOME");
    }

    const juce::File& getFolder() const { return folder; }

    ScopedTestHome (const ScopedTestHome&) = delete;
    ScopedTestHome& operator= (const ScopedTestHome&) = delete;

private:
    std::optional<std::string> previousHome;
    const juce::File folder = juce::File::createTempFile ("halvard-home");
};
