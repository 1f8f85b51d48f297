#include <gtest/gtest.h>
#include "Shared/vst3/ShellProcessor.h"
#include "tarvelo/PageResources.h"
#include "tarvelo/Plugin.h"
#include "tarvelo/engine/EngineSettings.h"
#include <cmath>

// The three host parameters are copies of the full engine's entries 0, 1
// and 14 with new names; everything else about them stays the engine's.
TEST (LiteProduct, DescriptionExposesStrengthReductionBypass)
{
    const auto info = qv::makeProductInfo();
    ASSERT_EQ (info.paramSpecs.size(), 3u);

    struct Row { const char* id; const char* name; int kind; float min, max, def; const char* unit; };
    const Row rows[] = { { "strength", "Strength", qv::ParamSpec::number, 0, 200, 120, "%" },
                         { "reduction", "Reduction", qv::ParamSpec::number, 0, 60, 18, "dB" },
                         { "bypass", "Bypass", qv::ParamSpec::toggle, 0, 1, 0, "" } };

    for (size_t i = 0; i < 3; ++i)
    {
        const auto& spec = info.paramSpecs[i];
        SCOPED_TRACE (rows[i].id);
        EXPECT_EQ (spec.id, rows[i].id);
        EXPECT_EQ (spec.name, rows[i].name);
        EXPECT_EQ (spec.kind, rows[i].kind);
        EXPECT_EQ (spec.min, rows[i].min);
        EXPECT_EQ (spec.max, rows[i].max);
        EXPECT_EQ (spec.def, rows[i].def);
        EXPECT_EQ (spec.unit, rows[i].unit);
    }

    EXPECT_EQ (qv::effectiveTaper (info.paramSpecs[0]), qv::ParamSpec::linear);
    EXPECT_EQ (qv::effectiveTaper (info.paramSpecs[1]), qv::ParamSpec::decibel);
    EXPECT_EQ (info.designWidth, 900);
    EXPECT_EQ (info.designHeight, 560);
    EXPECT_EQ (info.bypassId, "bypass");
    EXPECT_TRUE (info.engineOwnsBypass);
    EXPECT_TRUE (info.hasSidechain);
    EXPECT_FALSE (info.wantsMidi || info.outputOnly || info.midiOnly);
    EXPECT_EQ (info.resources.count, tarvelo::pageResources().count);   // the page, whose files PageResourcesTest checks
    EXPECT_GT (info.resources.count, 0);
    ASSERT_TRUE (info.makeEngine);
    EXPECT_NE (dynamic_cast<qv::LiteEngine*> (info.makeEngine().get()), nullptr);
}

// Everything but strength, reduction and bypass is pinned: Reference mode,
// adaptive path, Normal quality, the rest at the full engine's defaults.
TEST (LiteProduct, MappingPinsEveryOtherSetting)
{
    namespace setting = tarvelo::setting;
    const auto map = qv::makeLiteParamMap();
    // The engine's defaults, which are what the Lite pins: Reference mode,
    // adaptive path, Normal quality, the recording settings neutral (no
    // offset, the unity cap, no room tail at its plain strength, rises not followed).
    const auto base = tarvelo::defaultSettings();
    EXPECT_EQ (map.base, base);
    struct Pin { int position; float value; };
    for (auto pin : { Pin { setting::mode, 0.0f }, Pin { setting::path, 0.0f }, Pin { setting::quality, 1.0f },
                      Pin { setting::offset, 0.0f }, Pin { setting::capMode, 0.0f }, Pin { setting::tail, 0.0f },
                      Pin { setting::follow, 0.0f }, Pin { setting::diffuse, 100.0f } })
        EXPECT_EQ (map.base[(size_t) pin.position], pin.value) << pin.position;
    ASSERT_EQ (map.routes.size(), 3u);

    const float lite[] = { 150.0f, 24.0f, 1.0f };
    std::vector<float> full (base.size(), -999.0f);
    map.apply (lite, full.data());

    auto expected = base;
    expected[setting::strength] = 150.0f;
    expected[setting::reduction] = 24.0f;
    expected[setting::bypass] = 1.0f;
    EXPECT_EQ (full, expected);
}

// Through the shell: host order, texts of the defaults, the host's bypass.
TEST (LiteProduct, ShellShowsThreeParametersWithTheirDefaultTexts)
{
    qv::ShellProcessor processor (qv::makeProductInfo());
    const auto& params = processor.getParameters();
    ASSERT_EQ (params.size(), 3);

    const char* ids[] = { "strength", "reduction", "bypass" };
    for (int i = 0; i < 3; ++i)
    {
        auto* withId = dynamic_cast<juce::AudioProcessorParameterWithID*> (params[i]);
        ASSERT_NE (withId, nullptr);
        EXPECT_EQ (withId->paramID, ids[i]);
    }

    EXPECT_EQ (params[0]->getCurrentValueAsText(), "120");
    EXPECT_EQ (params[1]->getCurrentValueAsText(), "18.0");
    EXPECT_EQ (processor.getBypassParameter(), params[2]);
    EXPECT_EQ (processor.getName(), "Orlent Tarvelo Lite");
}

// Hosts read the latency before they activate the plug-in: the window of the
// default settings is known from construction, and prepare keeps it or
// replaces it with the rate's own (doubled above 60 kHz).
TEST (LiteProduct, LatencyIsKnownBeforePrepare)
{
    qv::ShellProcessor processor (qv::makeProductInfo());
    EXPECT_EQ (processor.getLatencySamples(), 1024);

    const std::pair<double, int> rates[] = { { 44100.0, 1024 }, { 48000.0, 1024 }, { 96000.0, 2048 }, { 32000.0, 1024 } };
    for (auto [rate, latency] : rates)
    {
        processor.prepareToPlay (rate, 512);
        EXPECT_EQ (processor.getLatencySamples(), latency) << rate;
    }
}

// Hosts that break the rules: audio before any prepare, and blocks far
// larger than the one announced (with the side-chain on). The real engine
// must come through with finite output and keep working afterwards.
TEST (LiteProduct, AudioBeforePrepareAndBlocksLargerThanAnnouncedAreSurvived)
{
    qv::ShellProcessor processor (qv::makeProductInfo());
    auto layout = processor.getBusesLayout();
    layout.inputBuses.getReference (1) = juce::AudioChannelSet::stereo();
    ASSERT_TRUE (processor.setBusesLayout (layout));

    juce::MidiBuffer midi;
    const auto allFinite = [] (const juce::AudioBuffer<float>& b) {
        for (int ch = 0; ch < 2; ++ch)
            for (int i = 0; i < b.getNumSamples(); ++i)
                if (! std::isfinite (b.getSample (ch, i)))
                    return false;
        return true;
    };
    const auto play = [&] (int samples) {
        juce::AudioBuffer<float> buffer (4, samples);
        for (int ch = 0; ch < 4; ++ch)
            for (int i = 0; i < samples; ++i)
                buffer.setSample (ch, i, 0.3f * std::sin (0.01f * (float) (i * (ch + 1))));
        processor.processBlock (buffer, midi);
        return allFinite (buffer);
    };

    for (int samples : { 1, 512, 5000 })
        EXPECT_TRUE (play (samples)) << "before prepare, " << samples << " samples";

    processor.prepareToPlay (48000.0, 64);
    for (int samples : { 64, 4096, 20000, 3 })
        EXPECT_TRUE (play (samples)) << samples << " samples after announcing 64";
}
