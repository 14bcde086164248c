// The Standalone's application: the framework's own, which refuses to start without a
// display it can open, checks its settings file before the framework first reads it, ends
// the orderly way on a signal, and saves as an orderly end does when its display goes away. The build's custom-application switch leaves the
// framework's class out of its wrapper, so it is compiled here instead and everything it
// does is kept.
#undef JUCE_USE_CUSTOM_PLUGIN_STANDALONE_APP
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterApp.cpp>

#include "SettingsFileCheck.h"
#include "StandaloneEndRequests.h"

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <iostream>
#include <optional>

#include <dlfcn.h>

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

// What runs when the connection to the display breaks (its X server ended, a remote session
// dropped): the X library calls it from inside the call that met the break, and ends the
// program itself once it returns, so the work is done here and the program ends here. No call
// may reach the display any more.
std::function<void()> displayLost;

int onDisplayLost (void*)
{
    if (displayLost)
        displayLost();
    std::_Exit (1);
}

// Puts onDisplayLost in place of the framework's handler (which only stops the message loop
// and lets the library end the program, saving nothing). The framework loads the X library
// itself as it opens the display; it is found here already loaded, never loaded anew.
bool catchDisplayLoss()
{
    void* x11 = ::dlopen ("libX11.so.6", RTLD_LAZY | RTLD_NOLOAD);
    if (x11 == nullptr)
        return false;
    using Handler = int (*) (void*);
    auto* setHandler = reinterpret_cast<Handler (*) (Handler)> (::dlsym (x11, "XSetIOErrorHandler"));
    if (setHandler != nullptr)
        setHandler (onDisplayLost);
    ::dlclose (x11);   // still held by the framework
    return setHandler != nullptr;
}

class ColvaneStandaloneApp final : public juce::StandaloneFilterApp
{
public:
    ~ColvaneStandaloneApp() override { displayLost = nullptr; }

    void initialise (const juce::String& commandLine) override
    {
        if (const auto why = whyNoDisplay())
        {
            std::cerr << getApplicationName() << ": needs a graphical display, but " << *why << "." << std::endl;
            setApplicationReturnValue (1);
            quit();
            return;
        }
        const juce::String displayName = std::getenv ("DISPLAY");
        const auto lostLine = getApplicationName() + ": lost the connection to the display '" + displayName
                              + "'; the settings and the plug-in's state were saved.";
        displayLost = [this, line = lostLine.toStdString()] {
            saveAsAnOrderlyEndDoes();
            std::fflush (stdout);
            std::cerr << line << std::endl;
        };
        catchDisplayLoss();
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
            colvane::settings::removeUnfinishedSaves (file);
            if (const auto aside = colvane::settings::setAsideIfUnreadable (file, getApplicationName()))
            {
                std::cerr << aside->line << std::endl;
                settingsInMemory = settingsInMemory || ! aside->moved;
            }
        }
        StandaloneFilterApp::initialise (commandLine);
        // Last, once the window and the plug-in are there to save: the tests take these
        // handlers as the sign that the program is up, with its display's handler in place.
        endRequests.emplace ([this] { systemRequestedQuit(); });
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
    std::optional<StandaloneEndRequests> endRequests;

    // What the close button, then the window's and the holder's ends, then the application's
    // shutdown save, without a call to the display: the plug-in's state, the window's place,
    // the audio setup, and the file.
    void saveAsAnOrderlyEndDoes()
    {
        if (mainWindow != nullptr && mainWindow->pluginHolder != nullptr)
        {
            auto& holder = *mainWindow->pluginHolder;
            holder.savePluginState();
            if (auto* props = holder.settings.get())
            {
                props->setValue ("windowX", mainWindow->getX());
                props->setValue ("windowY", mainWindow->getY());
            }
            holder.saveAudioDeviceState();
        }
        appProperties.saveIfNeeded();
    }
};
} // namespace

JUCE_CREATE_APPLICATION_DEFINE (ColvaneStandaloneApp)
