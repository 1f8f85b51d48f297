// The page protocol: messages from the page and the state that goes back.
#include <gtest/gtest.h>
#include "Shared/vst3/PageBridge.h"
#include "TestProduct.h"

using namespace qv;
using qv::test::FakeEngine;

namespace
{
// A text that is not valid JSON fails the test but does not stop it, since EXPECT only records.
// Every message sent as text below is therefore known to be well-formed, and a refusal comes from
// the bridge.
juce::var parse (const juce::String& json)
{
    juce::var v;
    EXPECT_TRUE (juce::JSON::parse (json, v).wasOk()) << json;
    return v;
}

// Each test gets a fresh processor and bridge. The processor is declared first because the bridge
// is built on it. The gesture log is taken off in TearDown, as it is destroyed before the
// processor that would still be pointing to it.
struct Bridge : ::testing::Test
{
    ShellProcessor processor { test::makeTestProduct() };
    PageBridge bridge { processor };
    test::GestureLog gestures;

    void SetUp() override { processor.addListener (&gestures); }
    void TearDown() override { processor.removeListener (&gestures); }

    // Reads the value in the parameter's own units, such as 150 for strength, not scaled to 0..1.
    // The pointer is used unchecked, so the id must exist.
    float value (const char* id) { return processor.parameters.getRawParameterValue (id)->load(); }
    // Literals go through fromUTF8 because some hold characters outside ASCII. The overload below
    // takes messages pieced together as a juce::String.
    PageBridge::Request send (const char* json) { return bridge.handle (parse (juce::String::fromUTF8 (json))); }
    PageBridge::Request send (const juce::String& json) { return bridge.handle (parse (json)); }
    // copyParameterValues gets only a pointer, so the vector must already have one place for each
    // spec.
    std::vector<float> all()
    {
        std::vector<float> v (processor.product.paramSpecs.size());
        processor.copyParameterValues (v.data());
        return v;
    }
};
} // namespace

TEST_F (Bridge, SetClampsSnapsAndConvertsBooleans)
{
    struct Case { const char* json; const char* id; float expected; };
    // The rows run in order on one processor, each starting from what the last one left. Bypass is
    // switched on before it is switched off, so its 0 is a real change. Strength stops at 200 and
    // 0, and a quality of 7 ends at index 2.
    const Case cases[] = {
        { R"({"t":"set","id":"strength","v":150})", "strength", 150.0f },
        { R"({"t":"set","id":"strength","v":250})", "strength", 200.0f },
        { R"({"t":"set","id":"strength","v":-3.5})", "strength", 0.0f },
        { R"({"t":"set","id":"strength","v":true})", "strength", 1.0f }, // true counts as 1
        { R"({"t":"set","id":"reduction","v":12.25})", "reduction", 12.25f },
        { R"({"t":"set","id":"bypass","v":true})", "bypass", 1.0f },
        { R"({"t":"set","id":"bypass","v":false})", "bypass", 0.0f },
        { R"({"t":"set","id":"bypass","v":0.8})", "bypass", 1.0f },
        { R"({"t":"set","id":"quality","v":1.6})", "quality", 2.0f },     // snapped to a whole index
        { R"({"t":"set","id":"quality","v":7})", "quality", 2.0f },
    };
    for (auto& c : cases)
    {
        // A set asks nothing of the caller. Its effect is in the parameter by the time handle
        // returns, so it can be read at once.
        EXPECT_EQ (send (c.json).kind, PageBridge::Request::Kind::none);
        EXPECT_FLOAT_EQ (value (c.id), c.expected) << c.json;
    }
}

TEST_F (Bridge, MalformedMessagesChangeNothing)
{
    // Values set beforehand make a fall back to the starting state show up as well as a wrong
    // write.
    send (R"({"t":"set","id":"strength","v":150})");
    send (R"({"t":"ui","v":"kept"})");
    const auto before = all();
    auto& engine = test::fakeEngine (processor);

    const char* ignored[] = {
        R"({"t":"set","id":"strength","v":"150"})",  // a number as text
        R"({"t":"set","id":"strength","v":null})",
        R"({"t":"set","id":"strength","v":[1]})",
        R"({"t":"set","id":"strength","v":{"x":1}})",
        R"({"t":"set","id":"strength"})",
        R"({"t":"set","id":"nosuch","v":1})",
        R"({"t":"set","id":7,"v":1})",
        R"({"t":"set","id":"Strength","v":1})",      // ids compare exactly
        R"({"t":"set","id":"strength","v":1e999})",  // not finite
        R"({"t":"SET","id":"strength","v":1})",
        R"({"t":"grab","id":"strength","v":1})",     // grab needs a boolean
        R"({"t":"grab","id":"nosuch","v":true})",
        R"({"t":"ui","v":42})",
        R"({"t":"zoom","v":"2"})",
        R"({"t":"zoom","v":true})",
        R"({"type":"set","id":"strength","v":1})",
        R"({"t":3})",
        R"([{"t":"set","id":"strength","v":1}])",
        R"({})",
    };
    for (auto* json : ignored)
        EXPECT_EQ (send (json).kind, PageBridge::Request::Kind::none) << json;
    // Roots that are no object at all. The word "ready" inside an array must not pass for a ready
    // message.
    for (auto& v : { juce::var(), juce::var ("set"), juce::var (17), juce::var (juce::Array<juce::var> { "ready" }) })
        EXPECT_EQ (bridge.handle (v).kind, PageBridge::Request::Kind::none);

    // The floats are compared exactly, because a refused message must not write them even with a
    // nearly equal value.
    EXPECT_EQ (all(), before);
    EXPECT_EQ (processor.getUiText(), "kept");
    // A refused grab must leave no trace: neither a begin for the listener nor an id in the list
    // that endAllGestures works through.
    EXPECT_TRUE (gestures.events.isEmpty());
    EXPECT_TRUE (bridge.getGrabbedIds().isEmpty());
    EXPECT_TRUE (engine.received.isEmpty());
}

TEST_F (Bridge, IdsAreReadAsTheirFirst64Characters)
{
    ProductInfo info = test::makeTestProduct();
    const auto longId = juce::String::repeatedString ("k", 64);
    // The spec has to be in the list before the processor is built from it, so this test makes its
    // own processor and bridge.
    info.paramSpecs.push_back (test::spec (longId.toRawUTF8(), ParamSpec::number, 0.0f, 10.0f, 0.0f));
    ShellProcessor p (std::move (info));
    PageBridge b (p);
    // The id sent has 68 characters, 64 times "k" and then "tail". Cut to 64 it equals the
    // parameter's id, so the 7 arrives.
    b.handle (parse (R"({"t":"set","id":")" + longId + R"(tail","v":7})"));
    EXPECT_FLOAT_EQ (p.parameters.getRawParameterValue (longId)->load(), 7.0f);
}

TEST_F (Bridge, GesturesNeverNestAndAllEndOnRequest)
{
    // Passed on, this would give listeners an end with no begin before it.
    send (R"({"t":"grab","id":"reduction","v":false})"); // a release without a grab
    EXPECT_TRUE (gestures.events.isEmpty());

    // Grabs are not counted: two grabs and one release give one begin and one end. The set in
    // between moves the value inside the open gesture and adds no gesture of its own.
    send (R"({"t":"grab","id":"strength","v":true})");
    send (R"({"t":"grab","id":"strength","v":true})");
    send (R"({"t":"set","id":"strength","v":80})");
    send (R"({"t":"grab","id":"strength","v":false})");
    EXPECT_EQ (gestures.events, juce::StringArray ({ "begin 0", "end 0" }));
    EXPECT_FLOAT_EQ (value ("strength"), 80.0f);

    send (R"({"t":"grab","id":"reduction","v":true})");
    send (R"({"t":"grab","id":"bypass","v":true})");
    // The ids stand in the order they were grabbed, and the gestures are ended in that same order
    // below.
    EXPECT_EQ (bridge.getGrabbedIds(), juce::StringArray ({ "reduction", "bypass" }));
    bridge.endAllGestures();
    EXPECT_EQ (gestures.events, juce::StringArray ({ "begin 0", "end 0", "begin 1", "begin 2", "end 1", "end 2" }));
    EXPECT_TRUE (bridge.getGrabbedIds().isEmpty());
    // The list is empty by now, so a second call sends nothing and the log stays at six entries.
    bridge.endAllGestures();
    EXPECT_EQ (gestures.events.size(), 6);
}

TEST_F (Bridge, UiMsgReadyAndZoom)
{
    // 4500 times "ab" is 9000 characters, of which the first 8000 are to be kept.
    send (R"({"t":"ui","v":")" + juce::String::repeatedString ("ab", 4500) + R"("})");
    EXPECT_EQ (processor.getUiText().length(), 8000);
    EXPECT_EQ (processor.stateVersion.load(), 0); // the page's own text raises no version

    auto& engine = test::fakeEngine (processor);
    // The engine receives only what is under "v", without the envelope, so the inner "type" is its
    // own and does not clash with the bridge's "t".
    send (R"({"t":"msg","v":{"type":"learn","on":true}})");
    send (R"({"t":"msg","v":5})"); // any value goes to the engine as it is
    // The entries are indexed next, so a wrong count has to stop the test here.
    ASSERT_EQ (engine.received.size(), 2);
    EXPECT_EQ (engine.received[0]["type"].toString(), "learn");
    EXPECT_EQ ((int) engine.received[1], 5);

    EXPECT_EQ (send (R"({"t":"ready"})").kind, PageBridge::Request::Kind::ready);
    const auto zoom = send (R"({"t":"zoom","v":1.5})");
    EXPECT_EQ (zoom.kind, PageBridge::Request::Kind::zoom);
    EXPECT_DOUBLE_EQ (zoom.zoom, 1.5);
    // A whole number is accepted too, and 10 comes back unchanged: handle puts no ceiling at or
    // below it.
    EXPECT_EQ (send (R"({"t":"zoom","v":10})").zoom, 10.0);

    // Whether the face draws: a boolean only.
    const auto hidden = send (R"({"t":"view","v":false})");
    // A view request carries its answer in the zoom field, 0.0 for hidden and 1.0 for shown. The
    // number 0 is refused here, although a set does take true as 1.
    EXPECT_EQ (hidden.kind, PageBridge::Request::Kind::view);
    EXPECT_EQ (hidden.zoom, 0.0);
    EXPECT_EQ (send (R"({"t":"view","v":true})").zoom, 1.0);
    EXPECT_EQ (send (R"({"t":"view","v":0})").kind, PageBridge::Request::Kind::none);
}

TEST_F (Bridge, StateHasItsMembersInOrderWithTheirTypes)
{
    send (R"({"t":"set","id":"quality","v":2})");
    send (R"({"t":"set","id":"bypass","v":true})");
    // The JSON escapes become a quote, a line break and a backslash, so the text must be escaped
    // again on its way out to come back equal below.
    send (R"({"t":"ui","v":"say \"hi\"\n\\ ünï"})");
    // These values are exact in binary, so they can be compared without a tolerance after going
    // from float to text to double.
    processor.peak = 0.75f;
    processor.rms = 0.125f;
    processor.bpm = 96.5f;
    processor.playing = true;
    processor.ppq = 17.25;
    processor.hasPosition = true;

    const auto text = bridge.writeState (true, 0.8);
    const auto state = parse (text);
    auto* object = state.getDynamicObject();
    ASSERT_NE (object, nullptr) << text;

    // The parsed object keeps its properties in the order they were read, so this list shows the
    // order in the written text.
    juce::StringArray keys;
    for (auto& p : object->getProperties())
        keys.add (p.name.toString());
    EXPECT_EQ (keys, juce::StringArray ({ "p", "x", "peak", "rms", "clip", "bpm", "playing", "ppq", "hasPos",
                                          "ui", "sr", "latency", "standalone" }));

    // The JSON type follows the kind of parameter, not its current value: a number keeps its
    // decimal point, a switch is a boolean and a choice is a whole index. Strength was not set
    // here, so 120 is its starting value.
    const auto& p = state["p"];
    EXPECT_TRUE (p["strength"].isDouble());
    EXPECT_NEAR ((double) p["strength"], 120.0, 1e-4); // a whole value still reads as a float
    EXPECT_TRUE (p["reduction"].isDouble());
    EXPECT_TRUE (p["bypass"].isBool());
    EXPECT_TRUE ((bool) p["bypass"]);
    EXPECT_TRUE (p["quality"].isInt());
    EXPECT_EQ ((int) p["quality"], 2);

    // What the engine reports appears under "x", apart from the bridge's own members.
    EXPECT_EQ (state["x"]["type"].toString(), "meter");
    EXPECT_EQ (state["x"]["inDb"].size(), 96);
    EXPECT_TRUE (state["x"]["latency"].isInt());
    EXPECT_TRUE (state["x"]["live"].isBool());
    EXPECT_DOUBLE_EQ ((double) state["peak"], 0.75);
    EXPECT_EQ (processor.peak.load(), 0.0f); // read and reset
    EXPECT_DOUBLE_EQ ((double) state["rms"], 0.125);
    EXPECT_DOUBLE_EQ ((double) state["clip"], 0.8);
    EXPECT_DOUBLE_EQ ((double) state["bpm"], 96.5);
    EXPECT_TRUE (state["playing"].isBool());
    EXPECT_DOUBLE_EQ ((double) state["ppq"], 17.25);
    EXPECT_TRUE (state["hasPos"].isBool());
    EXPECT_EQ (state["ui"].toString(), juce::String::fromUTF8 ("say \"hi\"\n\\ ünï"));
    EXPECT_TRUE (state["sr"].isDouble());
    EXPECT_DOUBLE_EQ ((double) state["latency"], (double) processor.getLatencySamples());
    EXPECT_FALSE ((bool) state["standalone"]);

    // With false the text leaves out ui, sr and standalone. The position flag is still there, so
    // the members that follow playback are not dropped with them.
    const auto light = parse (bridge.writeState (false, 1.0));
    EXPECT_FALSE (light.hasProperty ("ui"));
    EXPECT_FALSE (light.hasProperty ("sr"));
    EXPECT_FALSE (light.hasProperty ("standalone"));
    EXPECT_TRUE (light.hasProperty ("hasPos"));
}

TEST_F (Bridge, StateSurvivesHostileReportValues)
{
    struct OddEngine : FakeEngine
    {
        void report (juce::DynamicObject& out) override
        {
            // JSON has no way to write NaN or infinity. Printed as they are, they would make the
            // whole state unreadable, not just this member.
            out.setProperty ("nan", std::nan (""));
            out.setProperty ("inf", HUGE_VAL);
            out.setProperty ("text", juce::String::fromUTF8 ("\x01\t\"</script>\xe2\x80\xa8"));
            // Each turn wraps the value in one more array, 100 in all. Only the outermost must
            // survive as an array; how far the inner ones are written is left open.
            juce::var deep = 1;
            for (int i = 0; i < 100; ++i)
                deep = juce::Array<juce::var> { deep };
            out.setProperty ("deep", deep);
            out.setProperty ("nothing", juce::var());
        }
    };
    ProductInfo info = test::makeTestProduct();
    // The engine comes from this factory, so it must be replaced before the processor is built.
    info.makeEngine = [] { return std::make_unique<OddEngine>(); };
    ShellProcessor p (std::move (info));
    PageBridge b (p);
    const auto text = b.writeState (false, 1.0);
    // Parsing is itself a check: one badly written value would fail the whole text here.
    const auto state = parse (text);
    EXPECT_TRUE (state["x"]["nan"].isVoid());
    EXPECT_TRUE (state["x"]["inf"].isVoid());
    EXPECT_EQ (state["x"]["text"].toString(), juce::String::fromUTF8 ("\x01\t\"</script>\xe2\x80\xa8"));
    EXPECT_TRUE (state["x"]["deep"].isArray());
}
