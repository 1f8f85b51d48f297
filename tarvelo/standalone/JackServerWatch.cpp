#include "JackServerWatch.h"
#include "JackLibrary.h"
#include <iostream>

namespace qv
{

const char* const JackServerWatch::stoppedMessage =
    "The JACK server has stopped: no sound passes. Reconnecting as soon as it is back, "
    "with the same inputs and settings.";

JackServerWatch::JackServerWatch (juce::AudioDeviceManager& m, Status s, int retryMs)
    : manager (m), status (std::move (s)), retryMilliseconds (retryMs)
{
    manager.addChangeListener (this);
    // The device stopping sends a change message, but it may arrive before
    // JACK's thread has marked the device closed: a cheap look at a flag
    // four times a second catches that.
    startTimer (250);
    check();
}

JackServerWatch::~JackServerWatch()
{
    stopTimer();
    manager.removeChangeListener (this);
    stopAsking();
}

void JackServerWatch::check()
{
    if (manager.getCurrentAudioDeviceType() != "JACK")
    {
        // The user chose another kind of device: nothing to wait for.
        ranOnJack = false;
        if (waiting)
            resumed();
        return;
    }

    auto* device = manager.getCurrentAudioDevice();

    if (device != nullptr && device->isOpen())
    {
        lastRunning = manager.getAudioDeviceSetup();
        ranOnJack = true;
        if (waiting)
            resumed();
        return;
    }

    if (waiting)
    {
        if (asker != nullptr && asker->answered.load())
            tryToReopen();
        return;
    }

    // JUCE's JACK device is closed only when its server shut it down: the
    // manager deletes devices rather than closing them, and a device the
    // user closed is gone (nullptr).
    if (ranOnJack && device != nullptr)
        serverStopped();
}

void JackServerWatch::serverStopped()
{
    waiting = true;
    std::cerr << "JACK server stopped: no audio until it is back; asking for it every "
              << retryMilliseconds << " ms" << std::endl;
    status (stoppedMessage);
    // Not at once: libjack is still taking down the old client on JACK's
    // thread, and a client opened meanwhile can cancel that thread midway.
    asker = std::make_unique<Asker> (retryMilliseconds, true, clientsOf (lastRunning));
    asker->startThread();
}

void JackServerWatch::tryToReopen()
{
    stopAsking();

    const auto started = juce::Time::getMillisecondCounterHiRes();
    // The old device is bound to the server that went away. The asker has
    // seen the same clients' ports on the new one, so the device list the
    // type holds still names them; only when it does not (it was made while
    // they were absent) is it made again, which costs one more client.
    manager.closeAudioDevice();
    auto setup = lastRunning;
    auto error = manager.setAudioDeviceSetup (setup, false);
    if (error.startsWith ("No such device"))
    {
        if (auto* type = manager.getCurrentDeviceTypeObject())
            type->scanForDevices();
        error = manager.setAudioDeviceSetup (setup, false);
    }
    const auto took = juce::Time::getMillisecondCounterHiRes() - started;

    auto* device = manager.getCurrentAudioDevice();
    if (error.isEmpty() && device != nullptr && device->isOpen())
    {
        const auto now = manager.getAudioDeviceSetup();
        std::cerr << "JACK server back: reopened with " << now.inputChannels.countNumberOfSetBits()
                  << " inputs, " << now.outputChannels.countNumberOfSetBits() << " outputs, "
                  << device->getCurrentBufferSizeSamples() << " samples at " << device->getCurrentSampleRate()
                  << " Hz in " << juce::roundToInt (took) << " ms" << std::endl;
        // Whoever follows the device (an open settings dialog) hears of the
        // new one; the manager says nothing for an unchanged setup.
        manager.sendChangeMessage();
        resumed();
        return;
    }

    std::cerr << "JACK server answered but the device did not open (" << error
              << "): asking again" << std::endl;
    asker = std::make_unique<Asker> (retryMilliseconds, true, clientsOf (lastRunning));
    asker->startThread();
}

juce::StringArray JackServerWatch::clientsOf (const juce::AudioDeviceManager::AudioDeviceSetup& setup)
{
    juce::StringArray clients;
    for (const auto& name : { setup.inputDeviceName, setup.outputDeviceName })
        if (name.isNotEmpty())
            clients.addIfNotAlreadyThere (name);
    return clients;
}

void JackServerWatch::resumed()
{
    waiting = false;
    stopAsking();
    status ({});
}

void JackServerWatch::stopAsking()
{
    if (asker != nullptr)
    {
        asker->signalThreadShouldExit();
        asker->notify();
        asker = nullptr;
    }
}

void JackServerWatch::Asker::run()
{
    const JackLibrary jack;
    if (jack.open == nullptr || jack.close == nullptr || jack.getPorts == nullptr || jack.freeList == nullptr)
        return;

    // A server answers, and the clients the device connects to are there
    // (a server that has just started may not have its card's ports yet).
    const auto clientsPresent = [&] (jack_client_t* client) {
        juce::StringArray seen;
        if (const char** ports = jack.getPorts (client, nullptr, nullptr, 0))
        {
            for (auto** p = ports; *p != nullptr; ++p)
                seen.addIfNotAlreadyThere (juce::String::fromUTF8 (*p).upToFirstOccurrenceOf (":", false, false));
            jack.freeList (ports);
        }
        for (const auto& name : clients)
            if (! seen.contains (name))
                return false;
        return true;
    };

    if (waitBeforeAsking)
        wait (interval);

    while (! threadShouldExit())
    {
        jack_status_t result {};
        if (auto* client = jack.open ("Orlent Tarvelo Lite asks", JackNoStartServer, &result))
        {
            const bool ready = clientsPresent (client);
            jack.close (client);
            if (ready)
            {
                answered = true;
                break;
            }
        }
        wait (interval);
    }
}

} // namespace qv
