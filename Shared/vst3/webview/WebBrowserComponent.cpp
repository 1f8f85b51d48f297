#include "WebBrowserComponent.h"
#include "HelperProtocol.h"
#include "XErrorTrap.h"
#include "Shared/vst3/JsonWriter.h"

#include <algorithm>
#include <cstring>
#include <dlfcn.h>
#include <iterator>
#include <unistd.h>
#include <vector>

namespace qv
{
namespace
{
constexpr juce::uint32 tickMs = 100;
constexpr juce::uint32 hiddenTickMs = 250;   // while nobody sees the face: fewer wake-ups
constexpr juce::uint32 pingEveryMs = 500;
constexpr juce::uint32 hungAfterMs = 3000;   // no answer to pings: the helper hangs
constexpr juce::uint32 helloWithinMs = 15000; // a first WebKit start can be slow on a busy machine
constexpr juce::uint32 quickDeathMs = 5000;   // a helper that dies sooner counts as failed
constexpr size_t maxEmitBacklog = 512 * 1024; // a helper this far behind misses states
constexpr size_t maxEventBytes = QV_MAX_PAGE_MESSAGE;

void moduleAnchor() {}

juce::uint32 now() { return juce::Time::getMillisecondCounter(); }

// JUCE's XEmbed component answers a ConfigureNotify of its client by posting
// a callback that holds a raw pointer to itself: deleted at once, a callback
// still queued (an editor closed right after it was sized) reads freed memory.
// A dropped embed lets its client go at once (so no later event reaches it)
// and is deleted by a callback posted behind those already queued; any left at
// shutdown go before JUCE's X connection does.
class EmbedGraveyard final : private juce::DeletedAtShutdown
{
public:
    static void bury (std::unique_ptr<juce::XEmbedComponent> embed)
    {
        if (instance == nullptr)
            instance = new EmbedGraveyard();
        const auto number = ++instance->buried;
        instance->graves.push_back ({ std::move (embed), number });
        if (! juce::MessageManager::callAsync ([number] { if (instance != nullptr) instance->clearUpTo (number); }))
            instance->clearUpTo (number);
    }

    ~EmbedGraveyard() override
    {
        clearUpTo (buried);
        instance = nullptr;
    }

private:
    struct Grave { std::unique_ptr<juce::XEmbedComponent> embed; juce::uint64 number; };

    void clearUpTo (juce::uint64 number)
    {
        const XErrorTrap trap; // the helpers' windows may be gone already
        graves.erase (std::remove_if (graves.begin(), graves.end(),
                                      [number] (const Grave& g) { return g.number <= number; }),
                      graves.end());
    }

    std::vector<Grave> graves;
    juce::uint64 buried = 0;
    static inline EmbedGraveyard* instance = nullptr;
};

// The helper's window may already be gone: see XErrorTrap.
void dropEmbed (std::unique_ptr<juce::XEmbedComponent>& embed)
{
    if (embed != nullptr)
    {
        const XErrorTrap trap;
        embed->removeClient();
        if (auto* parent = embed->getParentComponent())
            parent->removeChildComponent (embed.get());
        EmbedGraveyard::bury (std::move (embed));
    }
}
} // namespace

WebBrowserComponent::WebBrowserComponent() : WebBrowserComponent (Options {}) {}

WebBrowserComponent::WebBrowserComponent (const Options& o) : options (o)
{
    setOpaque (true);
    startTimer ((int) tickMs); // the helper starts once the view is on the screen
}

WebBrowserComponent::~WebBrowserComponent()
{
    stopTimer();
    dropEmbed (embed);
    helper.stop (helloAt != 0); // one that never said hello has nothing to save
}

juce::uint32 WebBrowserComponent::restartPauseMs (int failuresInARow)
{
    // Short at first, so a helper killed a few times in a row is back in
    // seconds; then growing, and twice a minute for one that never works.
    static constexpr juce::uint32 pauses[] = { 0, 100, 250, 500, 1000, 2000, 4000, 8000 };
    if (failuresInARow <= 0)
        return 0;
    if (failuresInARow < (int) std::size (pauses))
        return pauses[failuresInARow];
    return 30000;
}

void WebBrowserComponent::paint (juce::Graphics& g)
{
    const auto background = options.getWinWebView2BackendOptions().getBackgroundColour();
    g.fillAll (background);

    // Where the face cannot come up, the area says why instead of staying
    // blank (the sound goes on regardless).
    if (helperProblem.isNotEmpty() && embed == nullptr)
    {
        g.setColour (background.contrasting (0.8f));
        g.setFont (15.0f);
        g.drawFittedText (helperProblem, getLocalBounds().reduced (24), juce::Justification::centred, 8);
    }
}

bool WebBrowserComponent::isOnScreen() const
{
    // JUCE 7 does not follow UnmapNotify on X11: ask the server whether our
    // window and every one above it is mapped.
    auto* peer = getPeer();
    return isShowing() && peer != nullptr && isViewableOnScreen (peer->getNativeHandle());
}

void WebBrowserComponent::followScreen()
{
    const bool onScreen = isOnScreen();
    const bool cameBack = onScreen && ! wasOnScreen;
    wasOnScreen = onScreen;
    pacer.update(); // JUCE's repaint clock slows while no window of ours is seen
    if (helper.isRunning() || ! onScreen)
        return;
    if (restartPending && ! cameBack && (juce::int32) (now() - restartAt) < 0)
        return; // pausing after failures; being shown again cuts the pause short
    restartPending = false;
    startHelper();
}

juce::String WebBrowserComponent::getResourceProviderRoot()
{
    return "juce://juce.backend/";
}

juce::File WebBrowserComponent::findHelperProgram()
{
    juce::File module;
    Dl_info info {};
    if (::dladdr (reinterpret_cast<void*> (&moduleAnchor), &info) != 0 && info.dli_fname != nullptr
        && info.dli_fname[0] == '/')
        module = juce::File (juce::String::fromUTF8 (info.dli_fname));
    else
        module = juce::File ("/proc/self/exe").getLinkedTarget();
    return module.getSiblingFile ("qv-webview-helper");
}

void WebBrowserComponent::startHelper()
{
    dropEmbed (embed);
    helloAt = 0;
    pageLoaded = false;
    helperSeesFace = true;
    startTimer ((int) tickMs);
    startedAt = lastPong = now();
    ++starts;

    juce::StringArray args;
    const auto folder = options.getWinWebView2BackendOptions().getUserDataFolder();
    if (folder != juce::File())
        args.add ("--data=" + folder.getFullPathName());
    args.add ("--background=#" + options.getWinWebView2BackendOptions().getBackgroundColour().toDisplayString (false));
    if (! options.getNativeIntegrationsEnabled())
        args.add ("--no-bridge");

    const auto program = findHelperProgram();
    const bool found = program.existsAsFile();
    const bool started = found
        && helper.start (program.getFullPathName(), args,
                         [this] (HelperProcess::Frame& f) { handleFrame (f); },
                         [this] { helperEnded(); });
    const auto problem = ! found
        ? "The face cannot be shown: its helper program is missing. It belongs beside "
              + program.getParentDirectory().getFullPathName() + " as \"" + program.getFileName()
              + "\"; install the plug-in (or the application) again with everything that came with it. The sound is not affected."
        : ! started ? "The face cannot be shown: its helper program " + program.getFullPathName()
                          + " would not start. The sound is not affected."
                    : juce::String();
    if (problem != helperProblem)
    {
        helperProblem = problem;
        repaint();
    }
    if (! started)
        helperEnded();
}

void WebBrowserComponent::helperEnded()
{
    dropEmbed (embed);
    helper.stop();

    // One that showed a page and lasted is replaced at once; one that died
    // before or soon after its page is tried again after a growing pause.
    // The start itself waits for the view to be on the screen.
    const bool lasted = pageLoaded && now() - startedAt >= quickDeathMs;
    failures = lasted ? 0 : failures + 1;
    restartPending = true;
    restartAt = now() + restartPauseMs (failures);
}

void WebBrowserComponent::timerCallback()
{
    followScreen();
    if (! helper.isRunning())
        return;

    const auto t = now();
    if (helloAt == 0)
    {
        if (t - startedAt > helloWithinMs)
            helper.kill(); // its end arrives through helperEnded
        return;
    }
    if (t - lastPong > hungAfterMs || helper.queuedBytes() > HelperProcess::maxOutbox / 2)
    {
        helper.kill();
        return;
    }
    if (t - helloAt >= pingEveryMs * (pingNumber + 1))
        helper.send (qvPing, ++pingNumber, 0, nullptr, 0);
}

void WebBrowserComponent::handleFrame (HelperProcess::Frame& frame)
{
    switch (frame.type)
    {
        case qvHello:
            helloAt = lastPong = now();
            pingNumber = 0;
        {
            const XErrorTrap trap; // the window may be gone already
            dropEmbed (embed);
            embed = std::make_unique<juce::XEmbedComponent> ((unsigned long) frame.id, true, false);
            addAndMakeVisible (*embed);
            embed->setBounds (getLocalBounds());
        }
            if (currentURL.isNotEmpty())
            {
                const auto url = currentURL.toStdString();
                helper.send (qvNavigate, 0, 0, url.data(), url.size());
            }
            break;
        case qvRequest:
            answerRequest (frame.id, frame.a);
            break;
        case qvEvent:
            handlePageEvent (frame.a);
            break;
        case qvPong:
            lastPong = now();
            break;
        case qvLoaded:
            pageLoaded = true; // a page came up: this helper works
            break;
        case qvVisibility:
            helperSeesFace = frame.arg != 0;
            startTimer ((int) (helperSeesFace ? tickMs : hiddenTickMs));
            followScreen();
            if (onVisibilityChange)
                onVisibilityChange();
            break;
        default:
            break;
    }
}

void WebBrowserComponent::answerRequest (uint32_t id, const std::string& path)
{
    ++requests;
    std::optional<Resource> resource;
    if (options.getResourceProvider())
        resource = options.getResourceProvider() (juce::String::fromUTF8 (path.data(), (int) path.size()));

    if (! resource.has_value())
    {
        ++missingRequests;
        helper.send (qvResponse, id, 404, nullptr, 0);
        return;
    }
    const auto mime = resource->mimeType.toStdString();
    helper.send (qvResponse, id, 200, mime.data(), mime.size(), resource->data.data(), resource->data.size());
}

juce::var WebBrowserComponent::parseUntrustedJson (const char* text, size_t length, size_t maxBytes, int maxDepth)
{
    if (text == nullptr || length == 0 || length > maxBytes)
        return {};

    // JUCE's parser recurses once per nesting level: bound the depth first,
    // and the members (one ':' outside strings each).
    int depth = 0, members = 0;
    bool inString = false, escaped = false;
    for (size_t i = 0; i < length; ++i)
    {
        const char c = text[i];
        if (c == 0)
            return {};
        if (inString)
        {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                inString = false;
            continue;
        }
        if (c == '"')
            inString = true;
        else if (c == '{' || c == '[')
        {
            if (++depth > maxDepth)
                return {};
        }
        else if (c == '}' || c == ']')
            --depth;
        else if (c == ':' && ++members > maxJsonMembers)
            return {};
    }

    // JUCE's text classes trust their bytes: a broken multi-byte sequence
    // makes them read past the end. A message that is not UTF-8 is dropped.
    if (! juce::CharPointer_UTF8::isValidString (text, (int) length))
        return {};

    juce::var result;
    if (juce::JSON::parse (juce::String::fromUTF8 (text, (int) length), result).failed())
        return {};
    return result;
}

void WebBrowserComponent::handlePageEvent (const std::string& text)
{
    const auto envelope = parseUntrustedJson (text.data(), text.size(), maxEventBytes, 32);
    auto* object = envelope.getDynamicObject();
    if (object == nullptr)
        return;
    const auto& eventId = object->getProperty ("eventId");
    if (! eventId.isString())
        return;

    const auto id = eventId.toString();
    const auto payload = object->getProperty ("payload");
    for (auto& [listenerId, listener] : options.getEventListeners())
        if (listenerId.toString() == id && listener)
            listener (payload);
}

void WebBrowserComponent::goToURL (const juce::String& url)
{
    if (! url.startsWith (getResourceProviderRoot()))
        return; // this view shows our own pages only
    currentURL = url;
    if (helloAt != 0)
    {
        const auto text = url.toStdString();
        helper.send (qvNavigate, 0, 0, text.data(), text.size());
    }
}

bool WebBrowserComponent::canEmit() const
{
    return helloAt != 0 && embed != nullptr && helperSeesFace && isShowing() && helper.queuedBytes() < maxEmitBacklog;
}

bool WebBrowserComponent::isBrowserVisible() const
{
    return canEmit();
}

void WebBrowserComponent::emitEventIfBrowserIsVisible (const juce::Identifier& eventId, const juce::var& object)
{
    if (! canEmit())
        return;
    JsonWriter writer;
    writer.value (object);
    emitJsonEventIfBrowserIsVisible (eventId, writer.text());
}

void WebBrowserComponent::emitJsonEventIfBrowserIsVisible (const juce::Identifier& eventId, const std::string& json)
{
    if (! canEmit())
        return;
    // The JSON goes as a string for JSON.parse: as an object literal in the
    // script, JavaScriptCore compiled every state anew (thirty times a second).
    script.assign ("window.__JUCE__&&window.__JUCE__.backend.__dispatch(");
    const auto id = eventId.toString();
    JsonWriter::appendQuoted (script, id.toRawUTF8(), id.getNumBytesAsUTF8());
    script.append (",JSON.parse(");
    JsonWriter::appendQuoted (script, json.data(), json.size());
    script.append ("));");
    helper.send (qvEvaluate, 0, 0, script.data(), script.size());
}

void WebBrowserComponent::resized()
{
    if (embed != nullptr)
    {
        const XErrorTrap trap; // the helper may have died a moment ago
        embed->setBounds (getLocalBounds());
    }
}

void WebBrowserComponent::visibilityChanged()
{
    if (! isVisible() && ! options.keepsPageLoadedWhenBrowserIsHidden())
    {
        restartPending = false;
        dropEmbed (embed);
        helper.stop (helloAt != 0);
    }
    followScreen();
}

void WebBrowserComponent::parentHierarchyChanged()
{
    resized();
    followScreen();
}

} // namespace qv
