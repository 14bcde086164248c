/*
 * Parses a command's arguments against its option specs into a map from option name to text, then
 * reads entries back as text, as range-checked numbers or as whole counts. Each error message
 * states the accepted range. parse must run first, because the readers look only in the map it
 * fills. numberFrom checks a value and numberRange words the same bounds for the message.
 * asParameter rounds a value to a float and snaps it to a step grid.
 */
#include "CommandLine.h"

#include "NumberText.h"

#include <charconv>
#include <cmath>

namespace colvane::tool
{
namespace
{
// Plain decimals, the shortest that read back as v: "0.3", "65536", "1000000".
std::string shortNumber (double v)
{
    // Fixed notation of a large double such as 1e308 writes over 300 digits, which is why the
    // buffer is this large.
    char buf[512];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v, std::chars_format::fixed);
    return std::string (buf, r.ptr);
}
} // namespace

bool Options::parse (const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, std::string& error)
{
    // Clearing first means a second parse keeps nothing from an earlier one.
    values.clear();
    for (std::size_t i = 0; i < args.size(); ++i)
    {
        const std::string& a = args[i];
        const OptionSpec* spec = nullptr;
        for (const auto& s : specs)
            if (a == std::string ("--") + s.name)
                spec = &s;
        if (spec == nullptr)
        {
            error = "unknown option '" + a + "'";
            return false;
        }
        // A repeat is caught by name, so "--x 1 --x 1" fails even with equal values.
        if (values.count (spec->name) != 0)
        {
            error = "option '" + a + "' given twice";
            return false;
        }
        if (spec->takesValue)
        {
            if (i + 1 >= args.size())
            {
                error = "option '" + a + "' needs a value";
                return false;
            }
            // The pre-increment consumes the value, so it is never matched as an option; "--gain
            // --x" stores "--x" as the value.
            values[spec->name] = args[++i];
        }
        else
        {
            // A flag is stored as empty text, so has() sees it, while text() returns "" for a flag
            // and for an absent option alike.
            values[spec->name] = "";
        }
    }
    // Required options are checked after all arguments, so their order does not matter.
    for (const auto& s : specs)
        if (s.required && values.count (s.name) == 0)
        {
            error = std::string ("option '--") + s.name + "' is required";
            return false;
        }
    return true;
}

std::string Options::text (const std::string& name) const
{
    const auto it = values.find (name);
    return it == values.end() ? std::string() : it->second;
}

std::optional<double> numberFrom (const std::string& text, double lo, double hi, bool whole)
{
    const auto v = parseNumber (text);
    // With whole set, 2.5 fails because floor gives 2.
    if (! v || *v < lo || *v > hi || (whole && *v != std::floor (*v)))
        return std::nullopt;
    return v;
}

std::string numberRange (double lo, double hi, bool whole)
{
    return std::string (whole ? "a whole number" : "a number") + " from " + shortNumber (lo) + " to " + shortNumber (hi);
}

std::optional<double> Options::number (const std::string& name, double lo, double hi, std::string& error) const
{
    const auto it = values.find (name);
    if (it == values.end())
        return std::nullopt;
    const auto v = numberFrom (it->second, lo, hi);
    if (! v)
        error = "option '--" + name + "' needs " + numberRange (lo, hi) + ", not '" + it->second + "'";
    return v;
}

std::optional<std::int64_t> Options::count (const std::string& name, std::int64_t lo, std::int64_t hi,
                                            std::string& error) const
{
    const auto it = values.find (name);
    if (it == values.end())
        return std::nullopt;
    const auto v = numberFrom (it->second, static_cast<double> (lo), static_cast<double> (hi), true);
    if (! v)
    {
        error = "option '--" + name + "' needs " + numberRange (static_cast<double> (lo), static_cast<double> (hi), true)
                + ", not '" + it->second + "'";
        return std::nullopt;
    }
    return static_cast<std::int64_t> (*v);
}

double asParameter (double value, float start, float step)
{
    auto v = static_cast<float> (value);
    if (step > 0.0f)
        v = start + step * std::floor ((v - start) / step + 0.5f);
    return static_cast<double> (v);
}
} // namespace colvane::tool
