#pragma once

#include "CommandLine.h"

#include <iosfwd>
#include <string>
#include <vector>

namespace colvane::tool
{
extern const std::vector<OptionSpec> kLearnOptions;

// "--band LO HI" is the one option with two values: it becomes "--band LO --band-high HI"
// before the common parser sees it. Other arguments pass unchanged.
std::vector<std::string> learnArguments (const std::vector<std::string>& args);

// colvane-analyse learn: prints one JSON object of the LEARN result to out, reasons for
// failure to err.
int runLearn (const Options& options, std::ostream& out, std::ostream& err);
} // namespace colvane::tool
