/*
 * Shows the product's page in a web view and keeps page and processor in step. Page files come
 * from the embedded table, and page messages pass through the bridge, whose answer can mark the
 * page ready, say whether it draws, or ask for a zoom. In the other direction a timer pushes the
 * state as JSON, but only after the page has reported ready and while it is visible and drawing.
 * The window is always handled as a scale of the designed size, and that scale is kept in the
 * processor so that a later editor can open at it.
 */
#include "ShellEditor.h"
#include "ShellProcessor.h"
#include "webview/WebViewMeasure.h"

#include <cmath>

namespace qv
{
namespace
{
const juce::Colour background (0xff050506);
}

juce::AudioProcessorEditor* ShellProcessor::createEditor() { return new ShellEditor (*this); }
bool ShellProcessor::hasEditor() const { return true; }

ShellEditor::ShellEditor (ShellProcessor& p)
    : juce::AudioProcessorEditor (p), processor (p), bridge (p)
{
    const int W = processor.product.designWidth, H = processor.product.designHeight;

    // Private to the user (0700); none at all (data in memory) where that
    // cannot be had.
    const auto dataFolder = makePrivateFolder (webViewDataFolder (windows));

    // Both callbacks hold a plain pointer: the web view goes before the rest.
    auto* self = this;
    const auto options = WebBrowserComponent::Options {}
        .withBackend (WebBrowserComponent::Options::Backend::webview2)
        .withWinWebView2Options (WebBrowserComponent::Options::WinWebView2 {}
                                     .withUserDataFolder (dataFolder)
                                     .withBackgroundColour (background))
        .withNativeIntegrationEnabled()
        .withKeepPageLoadedWhenBrowserIsHidden()
        .withResourceProvider ([self] (const juce::String& path) { return self->provideResource (path); })
        .withEventListener ("qv", [self] (const juce::var& message) { self->handlePageMessage (message); });

    browser = std::make_unique<WebBrowserComponent> (options);
    addAndMakeVisible (*browser);
    // While the face cannot be seen nothing is pushed, so the timer only
    // needs to keep counting; it is back at full rate the moment it is seen.
    browser->onVisibilityChange = [self]
    {
        const bool seen = self->browser->isBrowserVisible();
        self->startTimer (seen && self->pageDraws ? timerPeriodMs : hiddenTimerPeriodMs);
        // Ticks at once, so a state held back while hidden does not wait for the next period.
        if (seen)
            self->timerCallback();
    };

    setResizable (true, false);
    constrainer.setFixedAspectRatio ((double) W / (double) H);
    // From two fifths to twice the designed size: 900 x 660 gives 360 x 264 up to 1800 x 1320.
    constrainer.setSizeLimits (2 * W / 5, 2 * H / 5, 2 * W, 2 * H);
    setConstrainer (&constrainer);

    // The stored scale must be read before setSize, because resized() overwrites it. The editor is
    // not showing yet, so fitScale() goes by the primary display.
    const double s = initialScale (fitScale(), processor.winScale.load());
    setSize ((int) std::lround (W * s), (int) std::lround (H * s));

    browser->goToURL (WebBrowserComponent::getResourceProviderRoot());
    startTimer (timerPeriodMs);
}

ShellEditor::~ShellEditor()
{
    // The order matters: no tick may reach a browser that is gone, and open gestures are ended
    // while the bridge still exists. The explicit reset is needed because bridge is declared after
    // browser and would otherwise be destroyed first, with the page's callbacks still pointing at
    // it.
    stopTimer();
    bridge.endAllGestures();
    browser.reset();
}

void ShellEditor::paint (juce::Graphics& g)
{
    g.fillAll (background);
}

void ShellEditor::placeBrowser()
{
    // With a viewScale of 1.25, a window 900 wide gets a browser 1125 wide; at 1 the browser just
    // fills the window.
    if (browser != nullptr)
        browser->setBounds (0, 0, (int) std::lround (getWidth() * viewScale), (int) std::lround (getHeight() * viewScale));
}

void ShellEditor::resized()
{
    placeBrowser();
    // A window not yet sized, or collapsed, must not replace the stored scale with one near zero.
    if (getWidth() > 50)
        processor.winScale.store ((double) getWidth() / (double) processor.product.designWidth);
    // Goes back to measuring on every tick, since a new size can change what the last measurement
    // found.
    measureTicks = 0;
}

double ShellEditor::fitScaleFor (double userWidth, double userHeight, int W, int H)
{
    // The tighter direction decides. A 1920 x 1040 area and a 900 x 660 face give 1.877 across and
    // 1.355 down, so 1.355 is used. A result that is not finite, as from a designed size of 0 x 0,
    // becomes 1.
    const double a = userWidth * 0.88 / W;
    const double b = userHeight * 0.86 / H;
    const double s = juce::jmin (a, b);
    return std::isfinite (s) ? juce::jmax (s, 0.4) : 1.0;
}

double ShellEditor::initialScale (double fit, double stored)
{
    // Slightly wider than the constrainer's 0.4 to 2, because whole pixels can land just outside:
    // a design width of 902 has a minimum of 360, which is stored as 0.399. Values outside the
    // range, and NaN, count as nothing stored.
    if (stored > 0.39 && stored < 2.01)
        return juce::jmin (fit, stored);
    return juce::jmin (fit, 1.0);
}

double ShellEditor::fitScale() const
{
    const auto& displays = juce::Desktop::getInstance().getDisplays();
    const juce::Displays::Display* display = nullptr;
    if (isShowing())
        display = displays.getDisplayForRect (getScreenBounds());
    if (display == nullptr)
        display = displays.getPrimaryDisplay();
    if (display == nullptr)
        return 1.0;
    return fitScaleFor (display->userArea.getWidth(), display->userArea.getHeight(),
                        processor.product.designWidth, processor.product.designHeight);
}

void ShellEditor::zoomTo (double z)
{
    // The fit scale is applied last and wins over the lower limit: on a small display the result
    // can be under 0.5. With a fit of 1.355, a request for 10 is first cut to 4 and then to 1.355.
    const double s = juce::jmin (fitScale(), juce::jlimit (0.5, 4.0, z));
    if (! std::isfinite (s))
        return;
    setBounds (getX(), getY(), (int) std::lround (processor.product.designWidth * s),
               (int) std::lround (processor.product.designHeight * s));
}

juce::String ShellEditor::mimeTypeFor (const juce::String& name)
{
    static const char* const table[][2] = {
        { ".html", "text/html" },     { ".css", "text/css" },      { ".js", "text/javascript" },
        { ".woff2", "font/woff2" },   { ".png", "image/png" },     { ".svg", "image/svg+xml" },
        { ".jpg", "image/jpeg" },     { ".json", "application/json" },
    };
    for (auto& row : table)
        if (name.endsWithIgnoreCase (row[0]))
            return row[1];
    return "application/octet-stream";
}

std::optional<WebBrowserComponent::Resource> ShellEditor::findResource (const ResourceTable& table, const juce::String& path)
{
    // Folders and the query are dropped, so "/fonts/a.woff2?v=2" looks for "a.woff2" and "/" for
    // "index.html". Embedded files therefore need distinct plain names; the comparison is
    // case-sensitive and the first match is served.
    auto name = path.substring (path.lastIndexOfChar ('/') + 1);
    const int query = name.indexOfChar ('?');
    if (query >= 0)
        name = name.substring (0, query);
    if (name.isEmpty())
        name = "index.html";

    for (int i = 0; i < table.count; ++i)
    {
        const auto& entry = table.entries[i];
        if (entry.fileName == nullptr || name != juce::String::fromUTF8 (entry.fileName))
            continue;
        WebBrowserComponent::Resource resource;
        // An entry without data is still found and served as an empty file, unlike an unknown
        // name, which returns nothing.
        if (entry.data != nullptr && entry.size > 0)
        {
            const auto* bytes = reinterpret_cast<const std::byte*> (entry.data);
            resource.data.assign (bytes, bytes + entry.size);
        }
        resource.mimeType = mimeTypeFor (name);
        return resource;
    }
    return std::nullopt;
}

std::optional<WebBrowserComponent::Resource> ShellEditor::provideResource (const juce::String& path) const
{
    return findResource (processor.product.resources, path);
}

void ShellEditor::handlePageMessage (const juce::var& message)
{
    lastPageMessageAt = juce::Time::getMillisecondCounter();
    const auto request = bridge.handle (message);
    if (request.kind == PageBridge::Request::Kind::ready)
    {
        pageReady = true;
        // Tests the old pageDraws, so it must come before the assignment below: only a page that
        // had stopped drawing has a slowed timer to bring back.
        if (! pageDraws && browser->isBrowserVisible())
            startTimer (timerPeriodMs);
        pageDraws = true;
        pushState (true);
    }
    else if (request.kind == PageBridge::Request::Kind::view)
    {
        // A face that draws again gets the next state at once.
        const bool draws = request.zoom > 0.5;
        // In a view request the zoom field is a flag, not a scale. The old pageDraws is compared
        // here before it is overwritten.
        const bool resumed = draws && ! pageDraws;
        pageDraws = draws;
        startTimer (draws && browser->isBrowserVisible() ? timerPeriodMs : hiddenTimerPeriodMs);
        if (resumed)
            pushState (false);
    }
    else if (request.kind == PageBridge::Request::Kind::zoom)
        zoomTo (request.zoom);
}

void ShellEditor::pushState (bool full)
{
    // A full state dropped before the page is ready need not be remembered, because the ready
    // message pushes one itself.
    if (browser == nullptr || ! pageReady)
        return;
    // Nothing is built or sent for a face nobody sees or that draws nothing;
    // a full state that could not go out then goes with the first push once
    // it is seen again.
    if (! browser->isBrowserVisible() || ! pageDraws)
    {
        fullOwed = fullOwed || full;
        return;
    }
    full = full || fullOwed;
    fullOwed = false;
    const auto& json = bridge.writeState (full, clip);

    // A state the page already has is not sent again, except once a second;
    // for a while after anything changed, or after the page said anything,
    // every state goes, so that its 250 ms echo rule always ends on the
    // host's value.
    const auto now = juce::Time::getMillisecondCounter();
    const bool same = ! full && json == lastSent;
    if (! same)
        lastChangeAt = now;
    // After a change the state goes out on every tick for 500 ms, then only once the last send is
    // 1000 ms old. The differences are unsigned, so they stay right when the millisecond counter
    // wraps.
    if (same && now - lastChangeAt > settleMs && now - lastPageMessageAt > settleMs && now - lastSentAt < keepAliveMs)
        return;
    browser->emitJsonEventIfBrowserIsVisible ("qvState", json);
    lastSent = json;
    lastSentAt = now;
    ++pushes;
}

void ShellEditor::measureWebView()
{
    // Every tick for the first 150, about five seconds at 33 ms, then every 30th, about once a
    // second.
    if (measureTicks >= 150 && measureTicks % 30 != 0)
        return;
    auto* peer = getPeer();
    if (peer == nullptr || browser == nullptr)
        return;
    // The browser's bounds depend on viewScale, so a rescale means placing it again.
    if (WebViewMeasure::measure (windows, peer->getNativeHandle(), viewScale, clip) == WebViewMeasure::Result::rescaled)
        placeBrowser();
}

void ShellEditor::timerCallback()
{
    measureWebView();
    ++measureTicks;
    const int v = processor.stateVersion.load();
    const bool full = v != lastUiVersion;
    // Recorded even if the push is held back: pushState remembers the owed full state. Several
    // version changes between two ticks lead to one full push.
    lastUiVersion = v;
    pushState (full);
}

} // namespace qv
