// colvane-analyse: runs the plug-in's analyses on audio files, for testing on real
// recordings. One command per analysis; each prints one JSON object.
#include "CommandLine.h"
#include "LearnCommand.h"
#include "MapCommand.h"

#include <clocale>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

namespace
{
using namespace colvane::tool;

const char* const kUsage =
    "usage: colvane-analyse <command> [options]\n"
    "\n"
    "commands:\n"
    "  learn --amp AMP.wav --di DI.wav [--from SEC] [--seconds SEC] [--band LO HI]\n"
    "        [--target sub|bass|wide] [--mode delay|polarity|rotation|fine]\n"
    "        [--coherence X] [--confidence X] [--rotmax HZ] [--latency 20|40] [--curves]\n"
    "      The LEARN analysis of the stretch from --from (default 0) for --seconds\n"
    "      (2 to 30, default 8), with the settings the LEARN button would take from\n"
    "      the parameters (defaults: band 25 300, bass, fine, coherence 0.5,\n"
    "      confidence 0.3, rotmax 150, latency 20), each value as its parameter would\n"
    "      hold it (listen time in steps of 0.5 s, coherence and confidence in steps\n"
    "      of 0.01). Prints one JSON object: every\n"
    "      field of the result, the corrections with their tap count; the curves\n"
    "      only with --curves.\n"
    "  map --amp AMP.wav --di DI.wav [--coherence X] [--series]\n"
    "      The song map, as the MAP button measures it: both tracks mixed to mono,\n"
    "      brought to the decimated rate (about 12 kHz) and kept for at most 600 s,\n"
    "      then mapped window after window. Prints one JSON object.\n"
    "      --coherence X  minimum coherence of a mid-band bin, 0.3 to 0.9 (default 0.5)\n"
    "      --series       also print the per-window series time, delay and ok\n"
    "\n"
    "WAV files: PCM 16, 24 or 32 bit or 32-bit float, any channel count (channel 0,\n"
    "or the mean of the first and the last channel), both at the same sample rate.\n"
    "\n"
    "exit codes:\n"
    "  0  the analysis ran; an invalid map or any LEARN verdict too\n"
    "  2  nothing ran: an input file is missing, unreadable, malformed or unsupported,\n"
    "     the two files have different sample rates, or the command line is wrong\n"
    "     (unknown command or option, missing option or bad value); one line on\n"
    "     standard error says which\n";

struct Command
{
    const char* name;
    const std::vector<OptionSpec>* options;
    int (*run) (const Options&, std::ostream&, std::ostream&);
};

// A new analysis is one more row here.
const Command kCommands[] = {
    { "learn", &kLearnOptions, runLearn },
    { "map", &kMapOptions, runMap },
};
} // namespace

int main (int argc, char** argv)
{
    // Take the user's locale, so that a number written by the locale would show in the
    // tests; the output is built to ignore it.
    std::setlocale (LC_ALL, "");

    const char* const seeHelp = " (colvane-analyse --help lists the commands and options)\n";
    if (argc < 2)
    {
        std::cerr << "colvane-analyse: a command is needed, learn or map" << seeHelp;
        return exitUsage;
    }
    const std::string name = argv[1];
    if (name == "--help" || name == "-h" || name == "help")
    {
        std::cout << kUsage;
        return exitOk;
    }
    for (const auto& command : kCommands)
    {
        if (name != command.name)
            continue;
        std::vector<std::string> args (argv + 2, argv + argc);
        if (name == "learn")
            args = learnArguments (args);
        Options options;
        std::string why;
        if (! options.parse (args, *command.options, why))
        {
            std::cerr << "colvane-analyse " << name << ": " << why << seeHelp;
            return exitUsage;
        }
        return command.run (options, std::cout, std::cerr);
    }
    std::cerr << "colvane-analyse: unknown command '" << name << "'" << seeHelp;
    return exitUsage;
}
