#pragma once
// Keeps the standalone's JACK device alive across a server that stops and
// comes back. JUCE's JACK device closes itself when the server goes away
// (from JACK's own thread) and never opens again: the watch sees the device
// closed, says so, asks from a thread of its own once a second whether a
// server answers with the clients the device connects to, and then reopens
// the device with the setup it last ran with (device names, the four
// inputs, buffer size) on the message thread.
#include <juce_audio_devices/juce_audio_devices.h>
#include <atomic>
#include <functional>

namespace qv
{

class JackServerWatch : private juce::ChangeListener,
                        private juce::Timer
{
public:
    /** status: what the user should read about the server, empty once the
        device runs again (a device opened anew). Called on the message thread. */
    using Status = std::function<void (const juce::String& status)>;

    JackServerWatch (juce::AudioDeviceManager& manager, Status status, int retryMilliseconds = 1000);
    ~JackServerWatch() override;

    bool isWaitingForServer() const noexcept { return waiting; }

    static const char* const stoppedMessage;

private:
    void changeListenerCallback (juce::ChangeBroadcaster*) override { check(); }
    void timerCallback() override { check(); }

    void check();
    void serverStopped();
    void tryToReopen();
    void resumed();
    void stopAsking();

    /** Asks, off the message thread, whether a JACK server answers: opening
        a client takes a round trip to the server, and far longer when it is
        starting or stuck. */
    class Asker : public juce::Thread
    {
    public:
        /** waitFirst: one interval before the first question. */
        Asker (int intervalMs, bool waitFirst, juce::StringArray clientNames)
            : juce::Thread ("JACK server asker"), interval (intervalMs), waitBeforeAsking (waitFirst),
              clients (std::move (clientNames)) {}
        ~Asker() override { stopThread (4000); }
        void run() override;
        std::atomic<bool> answered { false };

    private:
        const int interval;
        const bool waitBeforeAsking;
        const juce::StringArray clients;
    };

    static juce::StringArray clientsOf (const juce::AudioDeviceManager::AudioDeviceSetup&);

    juce::AudioDeviceManager& manager;
    Status status;
    const int retryMilliseconds;
    juce::AudioDeviceManager::AudioDeviceSetup lastRunning;
    bool ranOnJack = false, waiting = false;
    int attempts = 0;
    std::unique_ptr<Asker> asker;
};

} // namespace qv
