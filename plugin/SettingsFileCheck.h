#pragma once

#include <juce_core/juce_core.h>

#include <optional>

// The Standalone keeps its window, audio device and last state in a settings file that the
// framework reads as it starts, before any of our code sees it, and trusts as its XML parser
// trusts a project (see MarkupScan): one damaged file would crash or hang every start. The
// file is checked first, and one that fails is moved aside so that the program starts with
// default settings.
namespace colvane::settings
{
// What became of a settings file that failed the check.
struct SetAside
{
    juce::String line;  // one line for standard error, in the program's words
    bool moved = false; // false: it is still in place, and must not be read
};

// Checks the file and moves one that fails to the first free name of NAME.damaged,
// NAME.damaged-2 ... NAME.damaged-99 beside it, so that an earlier damaged file is kept.
// Nothing for a file that passes (it is left as it is) or for none at all.
std::optional<SetAside> setAsideIfUnreadable (const juce::File& file, const juce::String& programName);

// Removes what a save that never finished (the program killed while it wrote) left beside the
// file: the framework writes a save to NAME_temp<hex>.EXT and renames it over the file only
// once whole, so such a file is never the settings in force. Only regular files of this user.
void removeUnfinishedSaves (const juce::File& file);
} // namespace colvane::settings
