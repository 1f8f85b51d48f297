// The standalone application: JUCE's standalone application object as it
// comes (settings file, window, audio device), except that the settings file
// is checked before JUCE reads it. JUCE's reader recurses per nesting level
// and a damaged file would crash every start, before the user could reach
// the menu to reset it; such a file is moved aside and the user told once.
// The audio settings say which inputs are the reference, and under JACK the
// ports carry names that say so too. The processor reads the card's inputs
// at their own places (ChannelsInPlace). A JACK server that stops is
// announced in a banner below the face until the device runs again.
#include <juce_audio_devices/juce_audio_devices.h>
#include <juce_audio_utils/juce_audio_utils.h>
#include <juce_gui_extra/juce_gui_extra.h>
#include <juce_audio_plugin_client/Standalone/juce_StandaloneFilterWindow.h>
#include "Shared/vst3/SettingsGuard.h"
#include "tarvelo/standalone/AudioSettings.h"
#include "tarvelo/standalone/HolderChannels.h"
#include "tarvelo/standalone/JackLibrary.h"
#include "tarvelo/standalone/JackServerWatch.h"
#include <iostream>

namespace qv
{

/** Names the application's JACK ports after what they carry. JUCE's JACK
    device registers them as in_1..in_N and out_1..out_2, and holds them by
    handle, so a rename from a client of our own (libjack, loaded as JUCE
    loads it) leaves the device working; it is done again whenever the
    device is opened anew. */
class JackPortNames : private juce::ChangeListener
{
public:
    explicit JackPortNames (juce::AudioDeviceManager& m) : manager (m)
    {
        manager.addChangeListener (this);
        renameForNewDevice();
    }

    ~JackPortNames() override { manager.removeChangeListener (this); }

    /** After the device was opened anew with the setup it had. */
    void renameForNewDevice()
    {
        renamedFor = manager.getCurrentAudioDevice();
        renamedSetup = manager.getAudioDeviceSetup();
        rename();
    }

private:
    // The manager also speaks for every port connected or disconnected and
    // for a device its server stopped: only another device or setup is
    // renamed. Opening a client of our own while JACK's thread handles its
    // server's end of JUCE's client made libjack cancel that thread midway.
    void changeListenerCallback (juce::ChangeBroadcaster*) override
    {
        if (manager.getCurrentAudioDevice() != renamedFor || manager.getAudioDeviceSetup() != renamedSetup)
            renameForNewDevice();
    }

    static juce::String nameFor (const juce::String& shortName)
    {
        static const char* const inputs[] { "Input L", "Input R", "Reference L", "Reference R" };
        static const char* const outputs[] { "Output L", "Output R" };
        const int number = shortName.fromFirstOccurrenceOf ("_", false, false).getIntValue();
        if (shortName.startsWith ("in_"))
            return number >= 1 && number <= 4 ? juce::String (inputs[number - 1]) : "Unused " + juce::String (number);
        if (shortName.startsWith ("out_") && number >= 1 && number <= 2)
            return outputs[number - 1];
        return {};
    }

    void rename()
    {
        auto* device = manager.getCurrentAudioDevice();
        // A closed device: its server has gone, there is nobody to ask.
        if (device == nullptr || device->getTypeName() != "JACK" || ! device->isOpen())
            return;

        const JackLibrary jack;
        if (jack.open == nullptr || jack.close == nullptr || jack.getPorts == nullptr || jack.portByName == nullptr || jack.renamePort == nullptr)
            return;
        jack_status_t status {};
        auto* client = jack.open ("Orlent Tarvelo Lite ports", JackNoStartServer, &status);
        if (client == nullptr)
            return;
        // JACK appends -01, -02 to the client's name when another copy runs.
        if (const char** ports = jack.getPorts (client, "^Orlent Tarvelo Lite(-[0-9]+)?:(in|out)_[0-9]+$", JACK_DEFAULT_AUDIO_TYPE, 0))
        {
            for (auto** p = ports; *p != nullptr; ++p)
            {
                const auto shortName = juce::String (*p).fromLastOccurrenceOf (":", false, false);
                const auto name = nameFor (shortName);
                if (name.isNotEmpty())
                    if (auto* port = jack.portByName (client, *p))
                        jack.renamePort (client, port, name.toRawUTF8());
            }
            if (jack.freeList != nullptr)
                jack.freeList (ports);
        }
        jack.close (client);
    }

    juce::AudioDeviceManager& manager;
    const juce::AudioIODevice* renamedFor = nullptr;
    juce::AudioDeviceManager::AudioDeviceSetup renamedSetup;
};

/** JUCE's window with the options menu opening our audio settings, and a
    banner below the face for what the audio device cannot do: the window
    grows by it and the face keeps its size and place (the face's web view
    is a window of its own, which does not follow its parent's moves). */
class Window : public juce::StandaloneFilterWindow
{
public:
    template <typename... Args>
    explicit Window (Args&&... args) : juce::StandaloneFilterWindow (std::forward<Args> (args)...)
    {
        Component::addChildComponent (banner);
    }

    /** Shows text in the banner; empty text takes the banner away. */
    void showStatus (const juce::String& text)
    {
        banner.setText (text, juce::dontSendNotification);
        const bool show = text.isNotEmpty();
        if (show == banner.isVisible())
            return;
        banner.setVisible (show);
        setSize (getWidth(), getHeight() + (show ? bannerHeight : -bannerHeight));
        resized();
    }

    juce::BorderSize<int> getContentComponentBorder() override
    {
        auto border = juce::StandaloneFilterWindow::getContentComponentBorder();
        if (banner.isVisible())
            border.setBottom (border.getBottom() + bannerHeight);
        return border;
    }

    void resized() override
    {
        juce::StandaloneFilterWindow::resized();
        const auto frame = juce::StandaloneFilterWindow::getContentComponentBorder();
        banner.setBounds (frame.getLeft(), getHeight() - frame.getBottom() - bannerHeight,
                          getWidth() - frame.getLeftAndRight(), bannerHeight);
    }

private:
    static constexpr int bannerHeight = 34;

    struct Banner : juce::Label
    {
        Banner()
        {
            setColour (juce::Label::textColourId, juce::Colours::black);
            setJustificationType (juce::Justification::centredLeft);
            setMinimumHorizontalScale (0.7f);
        }
        void paint (juce::Graphics& g) override
        {
            g.fillAll (juce::Colour (0xfff2c14e));
            g.setColour (juce::Colour (0xff8a5a00));
            g.fillRect (getLocalBounds().removeFromTop (1));
            juce::Label::paint (g);
        }
    } banner;

    void buttonClicked (juce::Button*) override
    {
        juce::PopupMenu m;
        m.addItem (1, "Audio/MIDI Settings...");
        m.addSeparator();
        m.addItem (2, "Save current state...");
        m.addItem (3, "Load a saved state...");
        m.addSeparator();
        m.addItem (4, "Reset to default state");
        m.showMenuAsync (juce::PopupMenu::Options(), [safe = juce::Component::SafePointer<Window> (this)] (int result) {
            if (safe == nullptr || result == 0)
                return;
            if (result == 1)
                safe->showAudioSettings();
            else
                safe->handleMenuResult (result);
        });
    }

    void showAudioSettings()
    {
        juce::DialogWindow::LaunchOptions o;
        o.content.setOwned (new AudioSettings (pluginHolder->deviceManager, pluginHolder->shouldMuteInput));
        o.dialogTitle = "Audio/MIDI Settings";
        o.dialogBackgroundColour = o.content->getLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId);
        o.escapeKeyTriggersCloseButton = true;
        o.useNativeTitleBar = true;
        o.resizable = false;
        o.launchAsync();
    }
};

class StandaloneApp : public juce::JUCEApplication
{
public:
    StandaloneApp()
    {
        juce::PropertiesFile::Options options;
        options.applicationName = getApplicationName();
        options.filenameSuffix = ".settings";
        options.osxLibrarySubFolder = "Application Support";
       #if JUCE_LINUX || JUCE_BSD
        options.folderName = "~/.config";
       #endif

        settingsCheck = setAsideDamagedSettings (options.getDefaultFile());
        appProperties.setStorageParameters (options);
    }

    const juce::String getApplicationName() override           { return juce::CharPointer_UTF8 (JucePlugin_Name); }
    const juce::String getApplicationVersion() override        { return JucePlugin_VersionString; }
    bool moreThanOneInstanceAllowed() override                  { return true; }
    void anotherInstanceStarted (const juce::String&) override {}

    void initialise (const juce::String&) override
    {
        auto* settings = settingsCheck.fileUsable() ? appProperties.getUserSettings() : nullptr;

        // JUCE's holder opens its device as it is made; ours must open only
        // once the card's channels are put in place, so the holder first
        // makes its device without opening it, and without seeing the
        // saved device (given back to the settings before anything saves).
        std::unique_ptr<juce::XmlElement> savedDevice;
        if (settings != nullptr && (savedDevice = settings->getXmlValue ("audioSetup")) != nullptr)
            settings->removeValue ("audioSetup");
        const auto nothing = setupThatOpensNothing();
        // Four inputs on a fresh start: the channel's two and the Reference's.
        juce::Array<juce::StandalonePluginHolder::PluginInOuts> inOuts;
        inOuts.add ({ (short) ChannelsInPlace::inputs, (short) ChannelsInPlace::outputs });
        mainWindow = std::make_unique<Window> (
            getApplicationName(),
            juce::LookAndFeel::getDefaultLookAndFeel().findColour (juce::ResizableWindow::backgroundColourId),
            settings, false, juce::String(), &nothing, inOuts);
        if (savedDevice != nullptr)
            settings->setValue ("audioSetup", savedDevice.get());

        auto& holder = *mainWindow->pluginHolder;
        channels = putChannelsInPlace (holder);
        holder.reloadAudioDeviceState (true, {}, nullptr);

        mainWindow->setVisible (true);
        jackPortNames = std::make_unique<JackPortNames> (mainWindow->pluginHolder->deviceManager);
        jackWatch = std::make_unique<JackServerWatch> (
            mainWindow->pluginHolder->deviceManager,
            [this, window = juce::Component::SafePointer<Window> (mainWindow.get())] (const juce::String& text) {
                if (window != nullptr)
                    window->showStatus (text);
                if (text.isEmpty() && jackPortNames != nullptr)
                    jackPortNames->renameForNewDevice();
            });

        if (settingsCheck.damaged)
        {
            std::cerr << settingsCheck.message() << std::endl;
            juce::AlertWindow::showMessageBoxAsync (juce::MessageBoxIconType::WarningIcon, "Settings file damaged",
                                                    settingsCheck.message());
        }
    }

    void shutdown() override
    {
        jackWatch = nullptr;
        jackPortNames = nullptr;
        if (mainWindow != nullptr && channels != nullptr)
            mainWindow->pluginHolder->deviceManager.removeAudioCallback (channels.get());
        channels = nullptr;
        mainWindow = nullptr;
        if (settingsCheck.fileUsable())
            appProperties.saveIfNeeded();
    }

    void systemRequestedQuit() override
    {
        if (mainWindow != nullptr)
            mainWindow->pluginHolder->savePluginState();

        if (juce::ModalComponentManager::getInstance()->cancelAllModalComponents())
        {
            juce::Timer::callAfterDelay (100, [] {
                if (auto* app = juce::JUCEApplicationBase::getInstance())
                    app->systemRequestedQuit();
            });
        }
        else
        {
            quit();
        }
    }

private:
    SettingsCheck settingsCheck;
    juce::ApplicationProperties appProperties;
    std::unique_ptr<Window> mainWindow;
    std::unique_ptr<ChannelsInPlace> channels;
    std::unique_ptr<JackPortNames> jackPortNames;
    std::unique_ptr<JackServerWatch> jackWatch;
};

} // namespace qv

START_JUCE_APPLICATION (qv::StandaloneApp)
