#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <memory>
#include <optional>
#include <string>
#include "PageBridge.h"
#include "ProductInfo.h"
#include "webview/NativeWindowApi.h"
#include "webview/WebBrowserComponent.h"

namespace qv
{
class ShellProcessor;

/** The editor window: one web view showing the product's page, sized as a
    multiple of the face's designed size, and the two ends of the page
    protocol. Everything here runs on the message thread. */
class ShellEditor : public juce::AudioProcessorEditor, private juce::Timer
{
public:
    explicit ShellEditor (ShellProcessor& processor);
    ~ShellEditor() override;

    void paint (juce::Graphics& g) override;
    void resized() override;

    /** The largest scale (at least 0.4) at which the face fits the display. */
    double fitScale() const;

    /** The page's file for a requested path, or nothing. */
    std::optional<WebBrowserComponent::Resource> provideResource (const juce::String& path) const;

    void handlePageMessage (const juce::var& message);
    void pushState (bool full);

    /** The page's "zoom": scale z limited to 0.5 .. 4, then to the fit scale. */
    void zoomTo (double z);

    /** fitScale's rule for a display user area (logical pixels). */
    static double fitScaleFor (double userWidth, double userHeight, int designWidth, int designHeight);
    /** The scale the editor opens at, from the fit scale and the stored scale. */
    static double initialScale (double fit, double storedScale);
    /** provideResource's rule over any table. */
    static std::optional<WebBrowserComponent::Resource> findResource (const ResourceTable& table, const juce::String& path);
    static juce::String mimeTypeFor (const juce::String& name);

    // For tests and the harness.
    WebBrowserComponent* getBrowser() const noexcept { return browser.get(); }
    const PageBridge& getBridge() const noexcept { return bridge; }
    bool isPageReady() const noexcept { return pageReady; }
    double getViewScale() const noexcept { return viewScale; }
    double getClip() const noexcept { return clip; }
    int getPushCount() const noexcept { return pushes; }

    static constexpr int timerPeriodMs = 33;
    static constexpr int hiddenTimerPeriodMs = 250;
    /** Unchanged states are sent once a second, and every tick for this long
        after a change or a page message. */
    static constexpr juce::uint32 settleMs = 500, keepAliveMs = 1000;

private:
    void timerCallback() override;
    void measureWebView();
    void placeBrowser();

    // The base's processor again, with its own type.
   #if defined(__clang__)
    #pragma clang diagnostic push
    #pragma clang diagnostic ignored "-Wshadow-field"
   #endif
    ShellProcessor& processor;
   #if defined(__clang__)
    #pragma clang diagnostic pop
   #endif
    std::unique_ptr<WebBrowserComponent> browser;
    PageBridge bridge;
    bool pageReady = false;
    bool fullOwed = false;
    // False while the page says it draws nothing (its view hidden from it).
    bool pageDraws = true;
    std::string lastSent;
    juce::uint32 lastSentAt = 0, lastChangeAt = 0, lastPageMessageAt = 0;
    int lastUiVersion = -1;
    int measureTicks = 0;
    double viewScale = 1.0;
    double clip = 1.0;
    int pushes = 0;
    const NativeWindowApi& windows = NativeWindowApi::system();
    juce::ComponentBoundsConstrainer constrainer;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (ShellEditor)
};

} // namespace qv
