#pragma once
// Puts ChannelsInPlace between JUCE's standalone holder and its device
// manager, before the first device opens. Include after
// juce_StandaloneFilterWindow.h.
#include "ChannelsInPlace.h"

namespace qv
{
namespace detail
{
    // The holder keeps the callback it gives its device manager private.
    // An explicit instantiation may name a private member, the one standard
    // way to reach it: the friend below returns that member's pointer.
    struct HolderCallback
    {
        friend auto holderCallbackMember (HolderCallback);
    };
    template <auto Member>
    struct ExposeHolderCallback
    {
        friend auto holderCallbackMember (HolderCallback) { return Member; }
    };
    template struct ExposeHolderCallback<&juce::StandalonePluginHolder::maxSizeEnforcer>;
}

/** A setup for the holder's first start: the manager makes its default
    device but opens nothing until ChannelsInPlace stands in place. */
inline juce::AudioDeviceManager::AudioDeviceSetup setupThatOpensNothing()
{
    juce::AudioDeviceManager::AudioDeviceSetup setup;
    setup.useDefaultInputChannels = false;
    setup.useDefaultOutputChannels = false;
    return setup;
}

/** Replaces the holder's callback on its manager by channels, which plays
    into it; returns the callback for channels to be made over. */
inline juce::AudioIODeviceCallback& holderCallback (juce::StandalonePluginHolder& holder)
{
    return holder.*holderCallbackMember (detail::HolderCallback {});
}

inline std::unique_ptr<ChannelsInPlace> putChannelsInPlace (juce::StandalonePluginHolder& holder)
{
    auto& callback = holderCallback (holder);
    auto channels = std::make_unique<ChannelsInPlace> (callback, holder.deviceManager);
    holder.deviceManager.closeAudioDevice();
    holder.deviceManager.removeAudioCallback (&callback);
    holder.deviceManager.addAudioCallback (channels.get());
    return channels;
}

} // namespace qv
