#include "NumberText.h"

#include <charconv>
#include <cmath>

namespace colvane
{
std::optional<double> parseNumber (std::string_view text)
{
    // from_chars reads no blanks, no '+' and no hex in this format, and says when the
    // exponent is out of range where the framework's parser would wrap it.
    double v = 0.0;
    const auto* last = text.data() + text.size();
    const auto [end, error] = std::from_chars (text.data(), last, v, std::chars_format::general);
    if (error != std::errc() || end != last || ! std::isfinite (v))
        return std::nullopt;
    return v;
}
} // namespace colvane
