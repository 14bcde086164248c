#pragma once

#include "AnalysisRecords.h"
#include "CommandLine.h"

#include <cstdint>
#include <iosfwd>
#include <optional>
#include <string>
#include <vector>

namespace colvane::tool
{
extern const std::vector<OptionSpec> kLearnOptions;

// "--band LO HI" is the one option with two values: it becomes "--band LO --band-high HI"
// before the common parser sees it. Other arguments pass unchanged.
std::vector<std::string> learnArguments (const std::vector<std::string>& args);

// What a LEARN press takes from parameters holding the options' values, at a rate: the
// settings, where the stretch starts and how many samples it holds. Each value goes
// through the parameter's own float and step, as the button reads it. nullopt with the
// reason in why when an option is out of its parameter's range or not one of its choices.
struct LearnRequest
{
    AnalysisSettings settings;
    std::uint64_t skip = 0;
    std::size_t count = 0;
};
std::optional<LearnRequest> learnRequest (const Options& options, double rate, std::string& why);

// colvane-analyse learn: prints one JSON object of the LEARN result to out, reasons for
// failure to err.
int runLearn (const Options& options, std::ostream& out, std::ostream& err);
} // namespace colvane::tool
