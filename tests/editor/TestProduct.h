/*
 * Supplies a small product with a recording engine, so that editor tests can run a real
 * ShellProcessor without real audio processing. A test passes the result of makeTestProduct to a
 * ShellProcessor, whose engine then comes from the product's makeEngine. Messages that reach this
 * engine pile up in order, and fakeEngine gives the test access to them. GestureLog watches the
 * other side, the host's, once it is added as a listener; it must be removed before it is
 * destroyed. Its entries name parameters by their position in paramSpecs.
 */
#pragma once

#include "Shared/vst3/ShellProcessor.h"
#include <vector>

namespace qv::test
{

/** An engine that records what the editor hands it and reports display data
    shaped like the real engine's: the frame's meter fields and 96-band arrays. */
class FakeEngine : public Engine
{
public:
    void prepare (double, int, int) override {}
    void process (juce::AudioBuffer<float>&, const float*, const HostInfo&) override {}
    double tailSeconds (const float*) override { return 0.0; }
    // The same constant as computeLatency and the reported "latency", so no parameter change can
    // alter the latency.
    int latency() const override { return 1024; }
    int computeLatency (const float*) override { return 1024; }
    void idle (const float*) override {}
    void setSideChain (const float*, const float*) override {}
    juce::String saveState() override { return {}; }
    void loadState (const juce::String&) override {}

    void receive (const juce::var& message) override { received.add (message); }

    void report (juce::DynamicObject& out) override
    {
        // Counted before the values are made, so the first report already uses 1.
        ++reports;
        out.setProperty ("type", "meter");
        out.setProperty ("inPk", 0.5);
        out.setProperty ("outPk", 0.25);
        out.setProperty ("latency", 1024);
        out.setProperty ("load", 0.031);
        out.setProperty ("overruns", 0);
        out.setProperty ("sr", 48000.0);
        out.setProperty ("live", true);
        out.setProperty ("span", 1584);
        // With fullDisplay off, a report ends after the nine plain fields and carries no band
        // arrays.
        if (! fullDisplay)
            return;
        for (auto* key : { "inDb", "estDb", "outDb", "maskDb", "pathDb" })
        {
            juce::Array<juce::var> bands;
            // Each report shifts every band by 0.001, so no two reports in a row are equal. In the
            // first, band 0 is -120 + 0 + 0.001 = -119.999 and band 95 is about -2.715. All five
            // arrays hold the same numbers.
            for (int b = 0; b < 96; ++b)
                bands.add (-120.0 + b * 1.2345678 + reports * 1e-3);
            out.setProperty (key, bands);
        }
        out.setProperty ("reduction", 12.345678);
        out.setProperty ("ref", 1);
        out.setProperty ("learning", 0);
        out.setProperty ("learned", 0);
        out.setProperty ("usingLearned", 0);
        out.setProperty ("learnSecs", 0.0);
        out.setProperty ("gate", 0);
    }

    juce::Array<juce::var> received;
    int reports = 0;
    bool fullDisplay = true;
};

// The id doubles as the name and the taper is linear. Options matter for a choice, whose range
// must fit them: three options go with 0 to 2.
inline ParamSpec spec (const char* id, int kind, float min, float max, float def,
                       juce::StringArray options = {}, const char* unit = "")
{
    ParamSpec s;
    s.id = id;
    s.name = id;
    s.kind = kind;
    s.min = min;
    s.max = max;
    s.def = def;
    s.options = std::move (options);
    s.unit = unit;
    s.taper = ParamSpec::linear;
    return s;
}

/** This product's three parameters plus a choice, with the designed size. */
inline ProductInfo makeTestProduct (ResourceTable resources = {})
{
    ProductInfo p;
    p.designWidth = 900;
    p.designHeight = 560;
    // The order sets the parameter indexes that tests expect in gesture logs: strength 0,
    // reduction 1, bypass 2, quality 3. New parameters belong at the end.
    p.paramSpecs = { spec ("strength", ParamSpec::number, 0.0f, 200.0f, 120.0f, {}, "%"),
                     spec ("reduction", ParamSpec::number, 0.0f, 60.0f, 18.0f, {}, "dB"),
                     spec ("bypass", ParamSpec::toggle, 0.0f, 1.0f, 0.0f),
                     spec ("quality", ParamSpec::choice, 0.0f, 2.0f, 1.0f, { "Low", "Normal", "High" }) };
    p.engineOwnsBypass = true;
    p.hasSidechain = true;
    p.resources = resources;
    // Makes a new engine on each call, so processors share no recorded messages. A test may
    // replace it before the product is moved into a processor.
    p.makeEngine = [] { return std::make_unique<FakeEngine>(); };
    return p;
}

// The cast is unchecked: it holds only while the product's makeEngine returns a FakeEngine or a
// class derived from it. The reference is good for as long as the processor keeps that engine.
inline FakeEngine& fakeEngine (ShellProcessor& p)
{
    return *static_cast<FakeEngine*> (p.engine.get());
}

/** Counts the host's gesture calls, per parameter index. */
struct GestureLog : juce::AudioProcessorListener
{
    // Value changes are left out on purpose, so the log can be compared exactly even when a test
    // sets parameters during a gesture.
    void audioProcessorParameterChanged (juce::AudioProcessor*, int, float) override {}
    void audioProcessorChanged (juce::AudioProcessor*, const ChangeDetails&) override {}
    void audioProcessorParameterChangeGestureBegin (juce::AudioProcessor*, int index) override { events.add ("begin " + juce::String (index)); }
    void audioProcessorParameterChangeGestureEnd (juce::AudioProcessor*, int index) override { events.add ("end " + juce::String (index)); }
    juce::StringArray events;
};

} // namespace qv::test
