// The Standalone's settings file, checked before the framework reads it: a damaged one is
// moved aside whole and untouched, and a sound one is left as it is.
#include "PluginProcessor.h"
#include "SettingsFileCheck.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include <sys/stat.h>
#include <unistd.h>

namespace
{
namespace fs = std::filesystem;

// A folder of the test's own, removed with all it holds (links are not followed).
struct Folder
{
    // mkdtemp fills in the XXXXXX of the string's buffer in place and creates the folder; if it
    // fails, path stays empty, which every test checks before going on.
    Folder()
    {
        auto pattern = (fs::temp_directory_path() / "colvane-settings-XXXXXX").string();
        if (::mkdtemp (pattern.data()) != nullptr)
            path = pattern;
    }

    ~Folder()
    {
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        fs::remove_all (path, ignored);
    }

    fs::path path;
};

void write (const fs::path& path, const std::string& bytes)
{
    // The temporary stream is flushed and closed at the end of the statement, so the file is
    // complete before the next line reads it.
    std::ofstream (path, std::ios::binary) << bytes;
}

std::string bytesOf (const fs::path& path)
{
    std::ifstream in (path, std::ios::binary);
    // A path that cannot be opened reads as an empty string, not as an error.
    return { std::istreambuf_iterator<char> (in), std::istreambuf_iterator<char>() };
}

// What is at the path itself (a link is not followed); nothing there gives st_ino 0.
struct stat entryAt (const fs::path& path)
{
    struct stat info {};
    // On failure the struct is zeroed again, so st_ino 0 reliably marks a path with nothing at it.
    if (::lstat (path.c_str(), &info) != 0)
        info = {};
    return info;
}

const std::string header = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n\n<PROPERTIES>\n";

// The audio setup's value holding `levels` elements inside each other.
std::string nested (int levels)
{
    // For example, nested(3) puts <a><a><a></a></a></a> inside the VALUE element, which itself
    // sits inside PROPERTIES.
    std::string text = header + "  <VALUE name=\"audioSetup\">";
    for (int i = 0; i < levels; ++i)
        text += "<a>";
    for (int i = 0; i < levels; ++i)
        text += "</a>";
    return text + "</VALUE>\n</PROPERTIES>\n";
}

// `count` entries, each under a name of its own; with the file's own element, count + 1
// elements.
std::string entries (int count)
{
    // For example, entries(2) writes VALUE elements named k0 and k1 under PROPERTIES.
    std::string text = header;
    for (int i = 0; i < count; ++i)
        text += "  <VALUE name=\"k" + std::to_string (i) + "\" val=\"1\"/>\n";
    return text + "</PROPERTIES>\n";
}

// The file as the framework's Standalone writes it: the window's place, an audio device
// with a MIDI input, the plug-in's state and a path that needs escaping.
void writeAsTheFrameworkDoes (const fs::path& path)
{
    juce::PropertiesFile::Options options;
    options.applicationName = "Colvane";
    // -1 turns off the timed save, so the file is written only by the explicit save() at the end.
    options.millisecondsBeforeSaving = -1; // saved once, below
    juce::PropertiesFile settings (juce::File (path.string()), options);
    settings.setValue ("windowX", 89);
    settings.setValue ("windowY", 90);
    const auto setup = juce::parseXML (R"(<DEVICESETUP deviceType="ALSA" audioOutputDeviceName="USB Audio, USB Audio; Front output / input"
        audioInputDeviceName="USB Audio, USB Audio; Front output / input" audioDeviceRate="48000.0" audioDeviceBufferSize="256"
        audioDeviceInChans="1111" audioDeviceOutChans="11"><MIDIINPUT name="Pedal board" identifier="hw:2,0,0"/></DEVICESETUP>)");
    settings.setValue ("audioSetup", setup.get());
    settings.setValue ("shouldMuteInput", true);
    // The processor's real state is saved in base64 under filterState, as the Standalone stores
    // it.
    ColvaneProcessor processor;
    juce::MemoryBlock state;
    processor.getStateInformation (state);
    settings.setValue ("filterState", state.toBase64Encoding());
    // The '<', '&' and '"' in this path must be escaped when it is written, so the escaping code
    // runs too.
    settings.setValue ("lastStateFile", "/home/bassist/Takes <2> & \"DI\".colvane");
    EXPECT_TRUE (settings.save());
}

struct Case
{
    const char* name;
    std::function<void (const fs::path&)> make;
    const char* reason; // nullptr: a file to read as it is
};

// Each row either passes (reason nullptr) or must be set aside with the given reason. The
// element-count rows sit on the bound: 2047 entries plus PROPERTIES is 2048 elements and passes,
// while 2048 entries make 2049 and are refused.
const Case cases[] = {
    { "the framework's own file", writeAsTheFrameworkDoes, nullptr },
    { "no file", [] (const fs::path&) {}, nullptr },
    { "30,000 elements nested in the audio setup", [] (const fs::path& p) { write (p, nested (30000)); }, "nested more than 16 levels deep" },
    { "50,000 entries", [] (const fs::path& p) { write (p, entries (50000)); }, "more than 2048 elements" },
    { "2048 elements", [] (const fs::path& p) { write (p, entries (2047)); }, nullptr },
    { "2049 elements", [] (const fs::path& p) { write (p, entries (2048)); }, "more than 2048 elements" },
    { "70,000 references in one value",
      [] (const fs::path& p) {
          // 70,000 references of five characters each make a 350,000-byte value, far past the
          // 16384-reference limit.
          std::string amps;
          for (int i = 0; i < 70000; ++i)
              amps += "&amp;";
          write (p, header + "  <VALUE name=\"lastStateFile\" val=\"" + amps + "\"/>\n</PROPERTIES>\n");
      },
      "more than 16384 character references in one value" },
    { "a named pipe", [] (const fs::path& p) { ::mkfifo (p.c_str(), 0600); }, "a named pipe, not a file" },
    { "a folder", [] (const fs::path& p) { fs::create_directory (p); }, "a folder, not a file" },
    { "a link to a device", [] (const fs::path& p) { fs::create_symlink ("/dev/null", p); }, "a device, not a file" },
    { "a file larger than 32 MiB (sparse)",
      [] (const fs::path& p) {
          // resize_file extends the file with a hole, so it is one byte over 32 MiB while using
          // little disk.
          write (p, header);
          fs::resize_file (p, 32 * 1024 * 1024 + 1);
      },
      "larger than 32 MiB" },
    { "the framework's binary form", [] (const fs::path& p) { write (p, std::string ("PROP\x01\0\0\0k\0v\0", 12)); }, "not an XML document" },
    { "Latin-1 text", [] (const fs::path& p) { write (p, header + "  <VALUE name=\"caf\xe9\" val=\"1\"/>\n</PROPERTIES>\n"); }, "not UTF-8 text" },
    // Cut short by a save that did not finish: the framework's reader gets nothing whole out
    // of these, and would replace them with the defaults at the next save.
    { "the framework's own file cut at its last '<'",
      [] (const fs::path& p) {
          // Cutting at the last '<' drops the closing tag; the next case keeps that '<' alone,
          // leaving a tag that was begun but never finished.
          writeAsTheFrameworkDoes (p);
          const auto bytes = bytesOf (p);
          write (p, bytes.substr (0, bytes.rfind ('<')));
      },
      "damaged markup" },
    { "the framework's own file cut after its last '<'",
      [] (const fs::path& p) {
          writeAsTheFrameworkDoes (p);
          const auto bytes = bytesOf (p);
          write (p, bytes.substr (0, bytes.rfind ('<') + 1));
      },
      "damaged markup" },
    { "an unclosed tag", [] (const fs::path& p) { write (p, "<PROPERTIES><broken"); }, "damaged markup" },
    { "a file ending inside a tag's name", [] (const fs::path& p) { write (p, header + "  <VALUE name=\"k\" val=\"1\"/>\n  <VAL"); }, "damaged markup" },
    { "another document", [] (const fs::path& p) { write (p, "<?xml version=\"1.0\"?>\n<COLVANE/>\n"); }, "not a settings document" },
    { "an empty file", [] (const fs::path& p) { write (p, ""); }, "empty" },
    { "blank lines", [] (const fs::path& p) { write (p, "\n \n"); }, "empty" },
    { "no entries", [] (const fs::path& p) { write (p, "<PROPERTIES/>"); }, nullptr },
};

// Builds the expected report, with the same prefix and reason wording for the moved and the
// not-moved outcomes.
std::string settingsLine (const fs::path& path, const std::string& reason, const std::string& after)
{
    return "Colvane: the settings file '" + path.string() + "' was unreadable (" + reason + ")" + after;
}
} // namespace

TEST (SettingsFile, ADamagedFileIsMovedAsideWholeAndASoundOneIsLeftAsItIs)
{
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.name);
        // Each case gets a fresh folder, so no damaged name left by one case affects the next.
        const Folder folder;
        ASSERT_FALSE (folder.path.empty());
        const auto path = folder.path / "Colvane.settings";
        const auto damaged = folder.path / "Colvane.settings.damaged";
        c.make (path);
        const auto before = entryAt (path);
        // The bytes are kept only for regular files; for a pipe, folder, link or missing entry
        // they stay empty.
        const auto bytes = S_ISREG (before.st_mode) ? bytesOf (path) : std::string();

        const auto aside = colvane::settings::setAsideIfUnreadable (juce::File (path.string()), "Colvane");

        if (c.reason == nullptr)
        {
            EXPECT_FALSE (aside.has_value());
            // What passes, the framework's own reader reads whole.
            if (S_ISREG (before.st_mode))
            {
                juce::PropertiesFile::Options options;
                options.millisecondsBeforeSaving = -1;
                EXPECT_TRUE (juce::PropertiesFile (juce::File (path.string()), options).isValidFile());
            }
            // An unchanged inode and unchanged bytes show that the file was neither rewritten nor
            // replaced.
            EXPECT_EQ (entryAt (path).st_ino, before.st_ino);
            EXPECT_TRUE (bytesOf (path) == bytes) << "the file was changed";
            // st_ino 0 shows that nothing was created under the damaged name.
            EXPECT_EQ (entryAt (damaged).st_ino, 0u);
            continue;
        }
        if (! aside.has_value())
        {
            // ADD_FAILURE and continue, rather than ASSERT, so the rest of the cases still run.
            ADD_FAILURE() << "not set aside";
            continue;
        }
        EXPECT_EQ (aside->line.toStdString(), settingsLine (path, c.reason, ", moved it to '" + damaged.string() + "'; starting with default settings."));
        EXPECT_TRUE (aside->moved);
        // The very entry that was at the path, not a copy: a file keeps its bytes, a pipe or
        // a link stays what it was.
        EXPECT_EQ (entryAt (path).st_ino, 0u) << "the path is still taken";
        // The same inode and mode under the new name show a rename, not a copy: a symlink stays a
        // link, and a pipe stays a pipe.
        EXPECT_EQ (entryAt (damaged).st_ino, before.st_ino);
        EXPECT_EQ (entryAt (damaged).st_mode, before.st_mode);
        if (S_ISREG (before.st_mode))
        {
            EXPECT_TRUE (bytesOf (damaged) == bytes) << "the file was changed";
        }
    }
}

TEST (SettingsFile, AnEarlierDamagedFileIsKeptAndTheNextTakesTheNextNumber)
{
    const Folder folder;
    ASSERT_FALSE (folder.path.empty());
    const auto path = folder.path / "Colvane.settings";
    // The unnumbered name and -2 are already taken, so the next free name is -3, and both earlier
    // files must keep their bytes.
    write (folder.path / "Colvane.settings.damaged", "first");
    write (folder.path / "Colvane.settings.damaged-2", "second");
    // 100 levels is far past the 16-level limit.
    write (path, nested (100));

    const auto aside = colvane::settings::setAsideIfUnreadable (juce::File (path.string()), "Colvane");

    ASSERT_TRUE (aside.has_value());
    const auto third = folder.path / "Colvane.settings.damaged-3";
    EXPECT_EQ (aside->line.toStdString(), settingsLine (path, "nested more than 16 levels deep", ", moved it to '" + third.string() + "'; starting with default settings."));
    EXPECT_EQ (bytesOf (folder.path / "Colvane.settings.damaged"), "first");
    EXPECT_EQ (bytesOf (folder.path / "Colvane.settings.damaged-2"), "second");
    EXPECT_TRUE (bytesOf (third) == nested (100)) << "the file was changed";
    EXPECT_FALSE (fs::exists (path));
}

TEST (SettingsFile, WithEveryNameTakenTheFileStaysWhereItIsAndIsNotToBeRead)
{
    const Folder folder;
    ASSERT_FALSE (folder.path.empty());
    const auto path = folder.path / "Colvane.settings";
    write (folder.path / "Colvane.settings.damaged", "1");
    // With the plain .damaged name and -2 through -99 taken, 99 names are in use, which is the
    // count the report gives.
    for (int n = 2; n <= 99; ++n)
        write (folder.path / ("Colvane.settings.damaged-" + std::to_string (n)), std::to_string (n));
    write (path, entries (50000));

    const auto aside = colvane::settings::setAsideIfUnreadable (juce::File (path.string()), "Colvane");

    ASSERT_TRUE (aside.has_value());
    // The file cannot be moved, so it stays in place, and the report says the defaults will not be
    // saved over it.
    EXPECT_FALSE (aside->moved);
    EXPECT_EQ (aside->line.toStdString(),
               settingsLine (path, "more than 2048 elements",
                             " and could not be moved aside (99 damaged settings files are already beside it); starting with default settings, which will not be saved."));
    EXPECT_TRUE (bytesOf (path) == entries (50000)) << "the file was changed";
    // The numbering stops at 99: no -100 is created.
    EXPECT_FALSE (fs::exists (folder.path / "Colvane.settings.damaged-100"));
    EXPECT_EQ (bytesOf (folder.path / "Colvane.settings.damaged-99"), "99");
}

// A save the program never finished (killed while it wrote) leaves the framework's temporary
// file beside the settings; the next start removes it, and nothing else.
TEST (SettingsFile, WhatAnUnfinishedSaveLeftBesideTheFileIsRemoved)
{
    const Folder folder;
    ASSERT_FALSE (folder.path.empty());
    const auto path = folder.path / "Colvane.settings";
    writeAsTheFrameworkDoes (path);
    const auto settings = bytesOf (path);
    // Saved as the framework saves, so that the name is the one it gives.
    const std::vector<std::string> unfinished { "Colvane_temp1a2b3c4d.settings", "Colvane_tempfffffffe.settings",
                                                "Colvane_temp7f2.settings" };
    for (const auto& name : unfinished)
        write (folder.path / name, "<PROPERTIES><VALUE name=\"windowX\" val=\"1");
    // Each of these differs from that form in one way: another extension, non-hex text, no digits,
    // another prefix, or a suffix after .settings.
    const std::vector<std::string> others { "Colvane_temp1a2b3c4d.txt", "Colvane_tempnotes.settings", "Colvane_temp.settings",
                                            "Other_temp1a2b3c4d.settings", "Colvane.settings.damaged", "Colvane_temp1a2b3c4d.settings.keep" };
    for (const auto& name : others)
        write (folder.path / name, "kept");
    const auto elsewhere = folder.path / "elsewhere.settings";
    write (elsewhere, "what a link points to");
    // This link's name fits the form, but it must survive as a link, and what it points to must
    // stay untouched.
    fs::create_symlink (elsewhere, folder.path / "Colvane_tempabc.settings");

    // Only the settings file's path is given; the leftovers are looked for beside it in the same
    // folder.
    colvane::settings::removeUnfinishedSaves (juce::File (path.string()));

    for (const auto& name : unfinished)
        EXPECT_FALSE (fs::exists (folder.path / name)) << name;
    for (const auto& name : others)
        EXPECT_EQ (bytesOf (folder.path / name), "kept") << name;
    EXPECT_TRUE (fs::is_symlink (folder.path / "Colvane_tempabc.settings"));
    EXPECT_EQ (bytesOf (elsewhere), "what a link points to");
    EXPECT_TRUE (bytesOf (path) == settings) << "the settings were changed";
}
