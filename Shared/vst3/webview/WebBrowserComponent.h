#pragma once

#include <juce_gui_extra/juce_gui_extra.h>
#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <vector>
#include "HelperProcess.h"
#include "VBlankPacer.h"

namespace qv
{

/** A web view with the names and contract of JUCE 8's WebBrowserComponent,
    shown by a helper process of ours (GTK 3 + WebKitGTK in a GtkPlug) that
    this component embeds over XEmbed.

    Pages come only from the resource provider, under getResourceProviderRoot();
    the page gets window.__JUCE__.backend with emitEvent and addEventListener
    when native integration is on. The helper starts only once the view is
    really on the screen (a host that creates and drops an editor unseen
    starts nothing). A helper that dies or stops answering is replaced and the
    last address loaded again; one that keeps failing is tried again after
    growing pauses while the view is shown, and at once when it is shown
    again. While the face cannot be seen, nothing is sent to the page but
    "qvVisible". Nothing of this ever blocks the message thread for long or
    reaches the audio thread. */
class WebBrowserComponent : public juce::Component, private juce::Timer
{
public:
    struct Resource
    {
        std::vector<std::byte> data;
        juce::String mimeType;
    };

    using ResourceProvider = std::function<std::optional<Resource> (const juce::String& path)>;
    using NativeEventListener = std::function<void (const juce::var& payload)>;

    class Options
    {
    public:
        enum class Backend { defaultBackend, ie, webview2 };

        class WinWebView2
        {
        public:
            WinWebView2 withUserDataFolder (const juce::File& folder) const { auto c = *this; c.userDataFolder = folder; return c; }
            WinWebView2 withBackgroundColour (juce::Colour colour) const { auto c = *this; c.backgroundColour = colour; return c; }
            WinWebView2 withStatusBarDisabled() const { auto c = *this; c.statusBarDisabled = true; return c; }
            WinWebView2 withBuiltInErrorPageDisabled() const { auto c = *this; c.errorPageDisabled = true; return c; }

            juce::File getUserDataFolder() const { return userDataFolder; }
            juce::Colour getBackgroundColour() const { return backgroundColour; }
            bool getIsStatusBarDisabled() const { return statusBarDisabled; }
            bool getIsBuiltInErrorPageDisabled() const { return errorPageDisabled; }

        private:
            juce::File userDataFolder;
            juce::Colour backgroundColour { juce::Colours::white };
            bool statusBarDisabled = false, errorPageDisabled = false;
        };

        Options withBackend (Backend b) const { auto c = *this; c.backend = b; return c; }
        Options withWinWebView2Options (const WinWebView2& o) const { auto c = *this; c.webView2 = o; return c; }
        Options withNativeIntegrationEnabled (bool enabled = true) const { auto c = *this; c.nativeIntegration = enabled; return c; }
        Options withKeepPageLoadedWhenBrowserIsHidden() const { auto c = *this; c.keepLoaded = true; return c; }
        Options withResourceProvider (ResourceProvider provider, std::optional<juce::String> allowedOriginIn = std::nullopt) const
        {
            auto c = *this;
            c.resourceProvider = std::move (provider);
            c.allowedOrigin = std::move (allowedOriginIn);
            return c;
        }
        Options withEventListener (const juce::Identifier& eventId, NativeEventListener listener) const
        {
            auto c = *this;
            c.listeners.emplace_back (eventId, std::move (listener));
            return c;
        }

        Backend getBackend() const { return backend; }
        const WinWebView2& getWinWebView2BackendOptions() const { return webView2; }
        bool getNativeIntegrationsEnabled() const { return nativeIntegration; }
        bool keepsPageLoadedWhenBrowserIsHidden() const { return keepLoaded; }
        const ResourceProvider& getResourceProvider() const { return resourceProvider; }
        const std::vector<std::pair<juce::Identifier, NativeEventListener>>& getEventListeners() const { return listeners; }

    private:
        Backend backend = Backend::defaultBackend;
        WinWebView2 webView2;
        bool nativeIntegration = false, keepLoaded = false;
        ResourceProvider resourceProvider;
        std::optional<juce::String> allowedOrigin;
        std::vector<std::pair<juce::Identifier, NativeEventListener>> listeners;
    };

    WebBrowserComponent();
    explicit WebBrowserComponent (const Options& options);
    ~WebBrowserComponent() override;

    /** Loads an address below the resource root; others are refused. */
    void goToURL (const juce::String& url);

    /** "juce://juce.backend/", where the resource provider's files live. */
    static juce::String getResourceProviderRoot();

    /** Whether an event sent now would reach the page: a helper that said
        hello, a face on the screen, and no backlog. */
    bool isBrowserVisible() const;

    /** Called on the message thread when the helper reports that the face
        became visible or hidden (isBrowserVisible may have changed). */
    std::function<void()> onVisibilityChange;

    /** Sends an event to the page's listeners; dropped while the view is not
        showing, has no page yet, or the helper is behind. */
    void emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object);

    /** The same with the object already written as JSON text by our writer. */
    void emitJsonEventIfBrowserIsVisible (const juce::Identifier& eventId, const std::string& json);

    void paint (juce::Graphics& g) override;
    void resized() override;
    void visibilityChanged() override;
    void parentHierarchyChanged() override;

    /** Introspection for tests and the harness. */
    int getHelperProcessId() const noexcept { return helper.getProcessId(); }
    int getHelperStarts() const noexcept { return starts; }
    /** Failed helpers in a row (deaths before a page loaded, or soon after). */
    int getFailuresInARow() const noexcept { return failures; }
    /** Why the face cannot be shown (a missing helper), as the area says; empty otherwise. */
    juce::String getHelperProblem() const { return helperProblem; }
    int getRequestCount() const noexcept { return requests; }
    int getMissingRequestCount() const noexcept { return missingRequests; }

    /** The helper program beside this module (VST3 bundle folder, or the
        standalone program's folder). */
    static juce::File findHelperProgram();

    /** The pause before the next start after `failuresInARow` failed helpers. */
    static juce::uint32 restartPauseMs (int failuresInARow);

    /** Parses a page's JSON defensively: text over maxBytes, nested more
        than maxDepth or with more than maxJsonMembers object members (all
        objects together) gives a void var instead of reaching the parser. */
    static juce::var parseUntrustedJson (const char* text, size_t length, size_t maxBytes, int maxDepth);

    /** JUCE's objects find a key by a linear search, so an object of n
        members costs n * n / 2 comparisons to build: 100 000 keys in one
        message held the message thread for seconds. The page's messages
        carry a handful. */
    static constexpr int maxJsonMembers = 1024;

private:
    void timerCallback() override;
    void startHelper();
    void helperEnded();
    void followScreen();
    bool isOnScreen() const;
    void handleFrame (HelperProcess::Frame& frame);
    void answerRequest (uint32_t id, const std::string& path);
    void handlePageEvent (const std::string& text);
    bool canEmit() const;

    Options options;
    HelperProcess helper;
    std::unique_ptr<juce::XEmbedComponent> embed;
    VBlankPacer pacer;
    juce::String currentURL;

    int starts = 0, failures = 0, requests = 0, missingRequests = 0;
    bool restartPending = false, pageLoaded = false, wasOnScreen = false, helperSeesFace = true;
    juce::String helperProblem;   // what stops the face from showing, drawn in its place
    juce::uint32 startedAt = 0, restartAt = 0, lastPong = 0, helloAt = 0;
    uint32_t pingNumber = 0;
    std::string script;

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (WebBrowserComponent)
};

} // namespace qv
