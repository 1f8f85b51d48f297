#pragma once

#include <juce_audio_processors/juce_audio_processors.h>
#include <string>
#include <vector>
#include "JsonWriter.h"

namespace qv
{
class ShellProcessor;

/** The plug-in's side of the page protocol: applies the page's messages
    (event "qv") to the processor and writes the state that goes back
    (event "qvState").

    Page messages are untrusted: anything that is not an object of a known
    kind with a "v" of the right type is dropped whole, with no reply. */
class PageBridge
{
public:
    /** What a message asks of the editor itself. */
    struct Request
    {
        enum class Kind { none, ready, zoom, view };
        Kind kind = Kind::none;
        double zoom = 0.0;
    };

    explicit PageBridge (ShellProcessor& processor);

    /** Applies "set", "grab", "ui" and "msg"; returns "ready", "zoom" and
        "view" (whether the face draws at all: zoom 1 or 0) to the caller. */
    Request handle (const juce::var& message);

    /** Writes one state: "p", "x", "peak" (read and reset), "rms", "clip",
        "bpm", "playing", "ppq", "hasPos", and when full also "ui", "sr" and
        "standalone". The text stays valid until the next call. */
    const std::string& writeState (bool full, double clip);

    /** Ends every gesture the page left open. */
    void endAllGestures();

    const juce::StringArray& getGrabbedIds() const noexcept { return grabbedIds; }

    static constexpr int maxIdLength = 64;

private:
    void set (const juce::String& id, const juce::var& v);
    void grab (const juce::String& id, bool on);

    ShellProcessor& processor;
    juce::StringArray grabbedIds;
    JsonWriter writer;
    std::vector<float> values;
};

} // namespace qv
