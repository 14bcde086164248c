#include "CommandLine.h"

#include <charconv>
#include <cmath>

namespace colvane::tool
{
namespace
{
std::string shortNumber (double v)
{
    char buf[64];
    const auto r = std::to_chars (buf, buf + sizeof (buf), v);
    return std::string (buf, r.ptr);
}
} // namespace

bool Options::parse (const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, std::string& error)
{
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
            values[spec->name] = args[++i];
        }
        else
        {
            values[spec->name] = "";
        }
    }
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

std::optional<double> Options::number (const std::string& name, double lo, double hi, std::string& error) const
{
    const auto it = values.find (name);
    if (it == values.end())
        return std::nullopt;
    const std::string& s = it->second;
    double v = 0.0;
    const auto r = std::from_chars (s.data(), s.data() + s.size(), v);
    if (s.empty() || r.ec != std::errc() || r.ptr != s.data() + s.size() || ! std::isfinite (v) || v < lo || v > hi)
    {
        error = "option '--" + name + "' needs a number from " + shortNumber (lo) + " to " + shortNumber (hi)
                + ", not '" + s + "'";
        return std::nullopt;
    }
    return v;
}
double asParameter (double value, float start, float step)
{
    auto v = static_cast<float> (value);
    if (step > 0.0f)
        v = start + step * std::floor ((v - start) / step + 0.5f);
    return static_cast<double> (v);
}
} // namespace colvane::tool
