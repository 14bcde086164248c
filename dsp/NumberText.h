#pragma once

#include <optional>
#include <string_view>

namespace colvane
{
// A number text as the plug-in's state writes it and the tools take it ("3", "-1.25",
// "1.0e7"): the whole text one decimal number, finite and within the double's range, else
// nothing. No blanks, no '+', no hex, no "inf" or "nan", no exponent too long to hold, in
// any C locale.
std::optional<double> parseNumber (std::string_view text);
} // namespace colvane
