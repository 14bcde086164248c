// The Standalone's application: the framework's own, which refuses to start without a
// display it can open, checks its settings file before the framework first reads it, and
// ends the orderly way on a signal. The build's custom-application switch leaves the
// framework's class out of its wrapper, so it is compiled here instead and everything it
// does is kept.
#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include "SettingsFileCheck.h"
#include "StandaloneEndRequests.h"

#include <cstdlib>
#include <iostream>
#include <optional>

namespace
{
// Why the program cannot show its window; nothing when it can. The framework would take an
// unset DISPLAY for ":0.0", and with no display open it centres the window on a main screen
// that does not exist: a crash.
std::optional<juce::String> whyNoDisplay()
{
    const auto* name = std::getenv ("DISPLAY");
    if (name == nullptr || *name == '\0')
        return juce::String ("DISPLAY is not set");
    if (juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() == nullptr)
        return "the display '" + juce::String::fromUTF8 (name) + "' could not be opened";
    return std::nullopt;
}

class ColvaneStandaloneApp final : public juce::StandaloneFilterApp
{
public:
    void initialise (const juce::String& commandLine) override
    {
        if (const auto why = whyNoDisplay())
        {
            std::cerr << getApplicationName() << ": needs a graphical display, but " << *why << "." << std::endl;
            setApplicationReturnValue (1);
            quit();
            return;
        }
        // The base opens the settings as it makes the window: the user's file, and the one
        // common to all users behind it (the same file on Linux).
        auto options = appProperties.getStorageParameters();
        juce::Array<juce::File> files;
        for (const bool common : { false, true })
        {
            options.commonToAllUsers = common;
            files.addIfNotAlreadyThere (options.getDefaultFile());
        }
        for (const auto& file : files)
        {
            if (const auto aside = colvane::settings::setAsideIfUnreadable (file, getApplicationName()))
            {
                std::cerr << aside->line << std::endl;
                settingsInMemory = settingsInMemory || ! aside->moved;
            }
        }
        StandaloneFilterApp::initialise (commandLine);
    }

    juce::StandaloneFilterWindow* createWindow() override
    {
        if (! settingsInMemory)
            return StandaloneFilterApp::createWindow();
        // The damaged file could not be moved: this session neither reads nor writes it.
        return new juce::StandaloneFilterWindow (getApplicationName(),
                                                 juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
                                                 &sessionSettings,
                                                 false);
    }

private:
    bool settingsInMemory = false;
    juce::PropertySet sessionSettings;
    // The framework's way for a system that asks the program to end: the plug-in's state is
    // saved as the close button saves it, then the program quits and saves the rest.
    StandaloneEndRequests endRequests { [this] { systemRequestedQuit(); } };
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (ColvaneStandaloneApp)
