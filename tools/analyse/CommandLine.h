#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace colvane::tool
{
enum ExitCode
{
    exitOk = 0,          // the analysis ran, whatever its outcome
    exitBadInput = 2,    // an input file is missing, unreadable, malformed or unsupported
    exitUsage = 2,       // bad command line
    exitOutput = 3       // the output could not be written
};

// One option a command accepts: "--name VALUE" or the flag "--name".
struct OptionSpec
{
    const char* name;
    bool takesValue;
    bool required;
};

// Every number a tool reads from its command line: the text, whole, as the strict reader
// takes it (no blanks, no '+', no hex, finite), inside [lo, hi] and, when `whole`, with no
// fraction; nullopt otherwise. numberRange() says what is taken, for the message:
// "a number from 0.3 to 0.9", "a whole number from 1 to 65536".
std::optional<double> numberFrom (const std::string& text, double lo, double hi, bool whole = false);
std::string numberRange (double lo, double hi, bool whole = false);

// A value as a parameter with this start and step holds it: a float, snapped to the step
// the way the plug-in's parameter ranges snap (no step: the float alone).
double asParameter (double value, float start, float step);

// The options of one command, parsed against its specs.
class Options
{
public:
    // False with a one-line reason when an option is unknown, repeated, lacks its value
    // or a required one is missing.
    bool parse (const std::vector<std::string>& args, const std::vector<OptionSpec>& specs, std::string& error);

    bool has (const std::string& name) const { return values.count (name) != 0; }
    std::string text (const std::string& name) const;

    // A finite number in [lo, hi], read without the locale; nullopt when absent.
    // Sets error and returns nullopt when present but not such a number.
    std::optional<double> number (const std::string& name, double lo, double hi, std::string& error) const;
    // The same for a count: a whole number in [lo, hi].
    std::optional<std::int64_t> count (const std::string& name, std::int64_t lo, std::int64_t hi, std::string& error) const;

private:
    std::map<std::string, std::string> values;
};
} // namespace colvane::tool
