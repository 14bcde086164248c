#include "SettingsFileCheck.h"

#include "MarkupScan.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace colvane::settings
{
namespace
{
// A settings file holds a handful of entries: the window's place, the audio device's setup
// (one element, and one more per MIDI input in use) and the plug-in's state as base64.
// The size leaves room for the largest state the restore accepts (16 MiB of text).
constexpr std::int64_t largestFile = 32 * 1024 * 1024;
// The framework's documents are four levels deep (the file, an entry, the device setup, a
// MIDI input) and use about 20 names and a few dozen elements. The elements bound the
// entries, which the framework files at a cost that grows with the square of their number;
// the rest is bounded as in a project.
constexpr state::MarkupLimits settingsMarkup { .nesting = 16, .distinctNames = 256, .elements = 2048 };
constexpr int mostDamagedFiles = 99;

juce::String tooLarge()
{
    return "larger than " + juce::String (largestFile / (1024 * 1024)) + " MiB";
}

// Why what a path names cannot be read as a settings file, from its kind and size.
std::optional<juce::String> refusal (const struct stat& info)
{
    if (S_ISDIR (info.st_mode))
        return "a folder, not a file";
    if (S_ISFIFO (info.st_mode))
        return "a named pipe, not a file";
    if (S_ISCHR (info.st_mode) || S_ISBLK (info.st_mode))
        return "a device, not a file";
    if (S_ISSOCK (info.st_mode))
        return "a socket, not a file";
    if (! S_ISREG (info.st_mode))
        return "not a regular file";
    if (info.st_size > largestFile)
        return tooLarge();
    return std::nullopt;
}

// Why the text, as the parser will read it, must not reach the parser.
std::optional<juce::String> refusal (std::string_view text)
{
    // The parser steps over a byte-order mark and stops at the first NUL.
    if (text.starts_with ("\xEF\xBB\xBF"))
        text.remove_prefix (3);
    text = text.substr (0, text.find ('\0'));
    if (! state::isWellFormedUtf8 (reinterpret_cast<const unsigned char*> (text.data()), text.size()))
        return "not UTF-8 text";
    // The framework writes markup; text that opens with anything else it may take for its
    // binary form, which it reads without bounds.
    const auto start = text.find_first_not_of (" \t\r\n");
    if (start != std::string_view::npos && text[start] != '<')
        return "not an XML document";
    if (start == std::string_view::npos)
        return "empty";
    const auto markup = juce::String::fromUTF8 (text.data(), static_cast<int> (text.size()));
    const auto more = [] (auto bound, const char* what) { return "more than " + juce::String (bound) + " " + what; };
    switch (state::markupFault (markup, settingsMarkup))
    {
        case state::MarkupFault::none:
        {
            // Within the bounds, the framework's own reader is safe to run, and it is the judge:
            // a file it cannot read whole (one cut inside a tag, say) would be replaced by the
            // defaults at the next save.
            juce::XmlDocument reader (markup);
            if (reader.getDocumentElementIfTagMatches ("PROPERTIES") != nullptr)
                return std::nullopt;
            if (reader.getLastParseError().isEmpty())
                return juce::String ("not a settings document");
            return juce::String ("damaged markup");
        }
        case state::MarkupFault::nesting: return "nested more than " + juce::String (settingsMarkup.nesting) + " levels deep";
        case state::MarkupFault::distinctNames: return more (settingsMarkup.distinctNames, "names");
        case state::MarkupFault::elements: return more (settingsMarkup.elements, "elements");
        case state::MarkupFault::attributes: return more (settingsMarkup.attributes, "attributes");
        case state::MarkupFault::textChildren: return more (settingsMarkup.textChildren, "runs of text");
        case state::MarkupFault::references: return more (settingsMarkup.references, "character references");
        case state::MarkupFault::referencesPerValue: return more (settingsMarkup.referencesPerValue, "character references in one value");
        case state::MarkupFault::valueBytesReread: return juce::String ("values in too many pieces");
        case state::MarkupFault::refused: break;
    }
    return juce::String ("damaged markup");
}

// Why the framework must not read the file at `file`; nothing for one it may read, or for
// none at all.
std::optional<juce::String> whyUnreadable (const juce::File& file)
{
    const auto path = file.getFullPathName().toStdString();
    // Looked at before it is opened: opening a named pipe for reading waits for a writer, for
    // ever if none comes, and opening a device may do what the device does.
    struct stat info {};
    if (::stat (path.c_str(), &info) != 0)
        return std::nullopt; // none, or none that the framework can reach either
    if (auto why = refusal (info))
        return why;

    const int fd = ::open (path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        return std::nullopt; // the framework cannot open it either
    std::string bytes;
    std::optional<juce::String> why;
    if (::fstat (fd, &info) != 0)
        why = "could not be read";
    else
        why = refusal (info); // whatever has taken its place since it was looked at
    char buffer[1 << 16];
    while (! why)
    {
        const auto got = ::read (fd, buffer, sizeof (buffer));
        if (got == 0)
            break;
        if (got < 0)
        {
            if (errno != EINTR)
                why = "could not be read";
            continue;
        }
        bytes.append (buffer, static_cast<std::size_t> (got));
        if (static_cast<std::int64_t> (bytes.size()) > largestFile)
            why = tooLarge();
    }
    ::close (fd);
    return why ? why : refusal (std::string_view (bytes));
}
} // namespace

void removeUnfinishedSaves (const juce::File& file)
{
    // The framework saves to NAME_temp<hex>.EXT beside the file, then renames that over it.
    const auto stem = file.getFileNameWithoutExtension() + "_temp";
    const auto extension = file.getFileExtension();
    for (const auto& entry : juce::RangedDirectoryIterator (file.getParentDirectory(), false, stem + "*" + extension,
                                                           juce::File::findFiles | juce::File::ignoreHiddenFiles))
    {
        const auto name = entry.getFile().getFileName();
        const auto middle = name.substring (stem.length(), name.length() - extension.length());
        if (middle.isEmpty() || middle.length() > 16 || ! middle.containsOnly ("0123456789abcdef"))
            continue;
        // Only a file of this user's, never what a link points to.
        struct stat info {};
        const auto path = entry.getFile().getFullPathName();
        if (::lstat (path.toRawUTF8(), &info) == 0 && S_ISREG (info.st_mode) && info.st_uid == ::geteuid())
            ::unlink (path.toRawUTF8());
    }
}

std::optional<SetAside> setAsideIfUnreadable (const juce::File& file, const juce::String& programName)
{
    const auto why = whyUnreadable (file);
    if (! why)
        return std::nullopt;
    const auto from = file.getFullPathName();
    const auto said = programName + ": the settings file '" + from + "' was unreadable (" + *why + ")";
    const juce::String inMemory ("; starting with default settings, which will not be saved.");
    for (int n = 1; n <= mostDamagedFiles; ++n)
    {
        const auto to = from + ".damaged" + (n > 1 ? "-" + juce::String (n) : juce::String());
        struct stat taken {};
        if (::lstat (to.toRawUTF8(), &taken) == 0)
            continue;
        if (std::rename (from.toRawUTF8(), to.toRawUTF8()) != 0)
            return SetAside { said + " and could not be moved aside (" + juce::String (std::strerror (errno)) + ")" + inMemory, false };
        return SetAside { said + ", moved it to '" + to + "'; starting with default settings.", true };
    }
    return SetAside { said + " and could not be moved aside (" + juce::String (mostDamagedFiles)
                          + " damaged settings files are already beside it)" + inMemory,
                      false };
}
} // namespace colvane::settings
