// colvane-analyse: runs the plug-in's analyses on audio files, for testing on real
// recordings. One command per analysis; each prints one JSON object.
#include "CommandLine.h"
#include "LearnCommand.h"
#include "MapCommand.h"
#include "ProgramGuard.h"

#include <algorithm>
#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
using namespace colvane::tool;

// The LEARN command's usage, shown as part of the full usage and on its own by "learn --help".
const char* const kLearnUsage =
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
    "      only with --curves; \"stretch\" gives the stretch analysed (from, seconds,\n"
    "      askedSeconds) and the files' lengths. Where the files end before the\n"
    "      stretch asked for, the part they hold is analysed and standard error says\n"
    "      so; less than 2 s is an error.\n";

const char* const kMapUsage =
    "  map --amp AMP.wav --di DI.wav [--coherence X] [--series]\n"
    "      The song map, as the MAP button measures it: both tracks mixed to mono,\n"
    "      brought to the decimated rate (about 12 kHz) and kept for at most 600 s,\n"
    "      then mapped window after window. Prints one JSON object; \"stretch\"\n"
    "      gives the seconds mapped and the files' lengths.\n"
    "      --coherence X  minimum coherence of a mid-band bin, 0.3 to 0.9 (default 0.5)\n"
    "      --series       also print the per-window series time, delay and ok\n";

// Appended both to the full usage and to each command's own help, so the file rules and exit codes
// always follow the command text.
const char* const kFilesAndExits =
    "\n"
    "WAV files: PCM 8, 16, 24 or 32 bit or float 32 or 64 bit, plain, extensible or\n"
    "RF64, 1 to 256 channels (channel 0, or the mean of the first two channels, as\n"
    "colvane_host render plays them; more are left out, with a line on standard\n"
    "error), both at the same sample rate. A file whose header claims more audio\n"
    "than it holds is read as far as it goes, and a partial last frame is dropped,\n"
    "each with a line on standard error; one whose\n"
    "data chunk claims 0 bytes while more than chunks follow it is refused; NaN and\n"
    "infinite samples, and 64-bit ones beyond the 32-bit float range, are read as\n"
    "silence, as the plug-in does, and counted there. Where the two files differ in\n"
    "length, the part both hold is used and standard error says so. A named pipe or a\n"
    "device is refused, never waited on.\n"
    "\n"
    "exit codes:\n"
    "  0  the analysis ran; an invalid map or any LEARN verdict too\n"
    "  1  memory ran out (a memory limit, or the machine's); one line on standard error\n"
    "  2  nothing ran: an input file is missing, not a regular file, unreadable,\n"
    "     malformed or unsupported, the two files have different sample rates or hold\n"
    "     less than 2 s for LEARN, or the command line is wrong (unknown command or\n"
    "     option, missing option or bad value); one line on standard error says which\n"
    "  3  the output could not be written (a full disk, a file-size limit);\n"
    "     standard error says why\n";

std::string usage()
{
    // The full usage printed for "--help", "-h" or "help" given as the command.
    return std::string ("usage: colvane-analyse <command> [options]\n\ncommands:\n") + kLearnUsage + kMapUsage
           + kFilesAndExits;
}

// One row of the command table: run() gets the parsed options, a stream for the JSON output and
// one for diagnostics, and returns the exit code.
struct Command
{
    const char* name;
    const char* usage;
    // The option specs that Options::parse checks this command's arguments against.
    const std::vector<OptionSpec>* options;
    int (*run) (const Options&, std::ostream&, std::ostream&);
};

// A new analysis is one more row here.
const Command kCommands[] = {
    { "learn", kLearnUsage, &kLearnOptions, runLearn },
    { "map", kMapUsage, &kMapOptions, runMap },
};
// Accepts "help" only in the command position; after a command, only --help and -h ask for help.
bool isHelp (const std::string& arg)
{
    return arg == "--help" || arg == "-h" || arg == "help";
}

// Writes the command's output and closes standard output: every byte must arrive, else one
// line on standard error and the exit code for a failed write.
int finish (const std::string& text, int code)
{
    // errno is cleared first, so a short fwrite that sets no errno gives the message without a
    // strerror suffix rather than a stale cause.
    errno = 0;
    bool written = std::fwrite (text.data(), 1, text.size(), stdout) == text.size();
    int writeError = errno;
    // Flushing is tried only after a full fwrite, so the first failure's errno is the one
    // reported.
    if (written && std::fflush (stdout) != 0)
    {
        written = false;
        writeError = errno;
    }
    // stdout is closed whatever happened before; a close error counts only when nothing failed
    // earlier, which keeps the reported cause the first one.
    if (std::fclose (stdout) != 0 && written)
    {
        written = false;
        writeError = errno;
    }
    if (written)
        return code;
    std::cerr << "colvane-analyse: cannot write the output"
              << (writeError != 0 ? std::string (": ") + std::strerror (writeError) : std::string()) << "\n";
    // A failed write overrides the command's own code, even exitOk or an analysis verdict.
    return exitOutput;
}

int run (int argc, char** argv)
{
    // Take the user's locale, so that a number written by the locale would show in the
    // tests; the output is built to ignore it.
    std::setlocale (LC_ALL, "");
    // A file-size limit must make a write fail, which is reported, not end the process.
    std::signal (SIGXFSZ, SIG_IGN);

    const char* const seeHelp = " (colvane-analyse --help lists the commands and options)\n";
    // Without a command nothing runs; the message names the commands and points to --help.
    if (argc < 2)
    {
        std::cerr << "colvane-analyse: a command is needed, learn or map" << seeHelp;
        return exitUsage;
    }
    const std::string name = argv[1];
    if (isHelp (name))
    {
        return finish (usage(), exitOk);
    }
    // Commands are matched by exact name in table order; the first matching row runs and the
    // function returns from inside the loop.
    for (const auto& command : kCommands)
    {
        if (name != command.name)
            continue;
        std::vector<std::string> args (argv + 2, argv + argc);
        // A --help or -h anywhere after the command, even where an option's value would stand,
        // prints that command's help and runs no analysis.
        if (std::any_of (args.begin(), args.end(), [] (const std::string& a) { return a == "--help" || a == "-h"; }))
        {
            return finish (std::string ("usage: colvane-analyse ") + command.name + " [options]\n\n" + command.usage
                               + kFilesAndExits,
                           exitOk);
        }
        // Only learn's arguments go through learnArguments before they are parsed against its
        // option specs.
        if (name == "learn")
            args = learnArguments (args);
        Options options;
        std::string why;
        // On a parse failure, why holds the reason, printed with the command's name, and the exit
        // code is exitUsage.
        if (! options.parse (args, *command.options, why))
        {
            std::cerr << "colvane-analyse " << name << ": " << why << seeHelp;
            return exitUsage;
        }
        // The whole output is written at the end, where its writing is checked.
        std::ostringstream out;
        // The command writes its JSON into the string stream but its diagnostics straight to
        // std::cerr, so every standard-error line comes out before any of the output.
        const int code = command.run (options, out, std::cerr);
        return finish (out.str(), code);
    }
    // Reached only when no row of kCommands matched the first argument.
    std::cerr << "colvane-analyse: unknown command '" << name << "'" << seeHelp;
    return exitUsage;
}
} // namespace

int main (int argc, char** argv)
{
    return guardedMain ("colvane-analyse", [&] { return run (argc, argv); });
}
