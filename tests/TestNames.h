#pragma once

#include <cctype>
#include <string>

/** A parameterised case's name made from what it checks, so a failure says what broke:
    "a 20-digit integer" becomes "a20DigitInteger", and a name made of punctuation such as
    "../victim" becomes "DotDotSlashVictim". */
inline std::string testNameFrom (const std::string& text)
{
    if (text.empty())
        return "Empty";

    std::string name;
    bool upperNext = false;

    for (const unsigned char c : text)
    {
        const auto spell = [&name, &upperNext] (const char* word)
        {
            name += word;
            upperNext = true;
        };

        if (std::isalnum (c))
        {
            name += (char) (upperNext && ! name.empty() ? std::toupper (c) : c);
            upperNext = false;
        }
        else if (c == ' ' || c == '-' || c == '_')
            upperNext = true;
        else if (c == '.')
            spell ("Dot");
        else if (c == '/')
            spell ("Slash");
        else if (c == '\\')
            spell ("Backslash");
        else if (c == '\t')
            spell ("Tab");
        else if (c == '\n')
            spell ("LineBreak");
        else if (c < 0x20 || c == 0x7f)
            spell ("Control");
        else
            upperNext = true;
    }

    return name;
}
