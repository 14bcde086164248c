/*
 * Turns frequency knob values into text through the parameter layout's hzText, and parses typed
 * text back into hertz by hand with std::from_chars. Neither direction depends on the C locale.
 */
#include "HertzText.h"

#include "ParameterLayout.h"

#include <charconv>
#include <cmath>
#include <string>

namespace colvane
{
juce::String hertzText (double value) { return hzText (static_cast<float> (value), 0); }

double parseHz (const juce::String& text)
{
    auto p = text.getCharPointer();
    while (! p.isEmpty() && juce::CharacterFunctions::isWhitespace (*p))
        ++p;

    // Only a sign, digits and one point: "nan", "inf" or an exponent are not frequencies.
    std::string number;
    if (*p == '-' || *p == '+')
        number += static_cast<char> (p.getAndAdvance());
    bool point = false, digits = false;
    for (;; ++p)
    {
        const auto c = *p;
        if (c >= '0' && c <= '9')
            digits = true;
        else if (c == '.' && ! point)
            point = true;
        else
            break;
        number += static_cast<char> (c);
    }
    if (! digits)
        return 0.0;

    double value = 0.0;
    // std::from_chars rejects a leading '+', so it is skipped here while a '-' stays. For example,
    // "+1.5k" parses to 1.5 and then becomes 1500.
    const char* first = number.c_str() + (number[0] == '+' ? 1 : 0);
    if (std::from_chars (first, number.c_str() + number.size(), value).ec != std::errc())
        return 0.0;
    if (text.containsIgnoreCase ("k"))
        value *= 1000.0;
    // An overflowing number makes from_chars fail and returns 0, as does a non-finite result.
    return std::isfinite (value) ? value : 0.0;
}
} // namespace colvane
