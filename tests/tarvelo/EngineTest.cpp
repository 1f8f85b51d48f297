// The engine driven through the frame as the shell drives it: resynthesis
// and latency, settings that take nothing away, the gate's hold, messages,
// the state text, listen and bad input.
#include <gtest/gtest.h>

#include "EngineRig.h"
#include "tarvelo/engine/Mask.h"

using namespace enginetest;
using tarvelo::EngineProbe;
namespace setting = tarvelo::setting;

// With default settings and no reference there is nothing to remove, so analysis and resynthesis
// must rebuild the input. Six windows of tone leave five to compare, because the last window's
// worth of input is still inside the engine.
TEST (EngineResynthesis, OutputIsInputDelayedByTheWindowLength)
{
    // n is the expected latency in samples: it doubles with each quality step and again at 96 kHz,
    // so quality 1 goes from 1024 to 2048.
    struct Case { double rate; int quality; int n; };
    for (auto c : { Case { 48000, 0, 512 }, Case { 48000, 1, 1024 }, Case { 48000, 2, 2048 },
                    Case { 96000, 0, 1024 }, Case { 96000, 1, 2048 }, Case { 96000, 2, 4096 } })
    {
        Rig rig (c.rate, c.quality);
        ASSERT_EQ (rig.latency, c.n);
        const auto in = sine (6 * c.n, 1000.0, c.rate);
        auto left = in, right = in;
        rig.process (left, right);
        double firstBlock = 0.0, worst = 0.0;
        for (int i = 0; i < c.n; ++i)
            firstBlock = std::max (firstBlock, (double) std::abs (left[(size_t) i]));
        for (size_t i = (size_t) c.n; i < in.size(); ++i)
        {
            worst = std::max (worst, (double) std::abs (left[i] - in[i - (size_t) c.n]));
            worst = std::max (worst, (double) std::abs (right[i] - in[i - (size_t) c.n]));
        }
        EXPECT_LT (firstBlock, 1e-12) << c.rate << " " << c.quality;   // silent, to rounding
        EXPECT_LT (worst, 1e-6) << c.rate << " " << c.quality;
    }
}

TEST (EngineResynthesis, LatencyFollowsQualityAndRate)
{
    // 60 kHz itself still takes the short window; only a rate above it doubles the length.
    EXPECT_EQ (Rig (60000.0, 1).latency, 1024);
    EXPECT_EQ (Rig (60001.0, 1).latency, 2048);
    Rig rig;
    rig.params[setting::quality] = 2.5f;    // halves to even: High
    EXPECT_EQ (rig.engine.computeLatency (rig.params.data()), 2048);
    rig.params[setting::quality] = 0.5f;
    EXPECT_EQ (rig.engine.computeLatency (rig.params.data()), 512);
}

TEST (EngineResynthesis, StereoStaysApart)
{
    Rig rig;
    const int n = 8192;
    auto left = sine (n, 440.0, 48000.0, 0.5);
    auto right = silence (n);
    const auto in = left;
    const auto side = noise (n, 0.3);
    rig.process (left, right, &side);
    double rightPeak = 0.0;
    for (float s : right)
        rightPeak = std::max (rightPeak, (double) std::abs (s));
    EXPECT_LT (rightPeak, 1e-6);     // the same real gain per bin cannot leak across
}

TEST (EngineMask, SettingsThatTakeNothingAway)
{
    // Bleed and its reference are there, yet these settings leave the channel alone.
    struct Case { const char* what; int position; float value; float second; };
    // second is written to the high setting, and -1 leaves high at its default. Only the focus row
    // uses it: low and high both at 1000 Hz leave an empty band.
    const Case cases[] {
        { "focus low = high", setting::low, 1000.0f, 1000.0f },
        { "reduction 0", setting::reduction, 0.0f, -1.0f },
        { "strength 0", setting::strength, 0.0f, -1.0f },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.params[(size_t) c.position] = c.value;
        if (c.second >= 0.0f)
            rig.params[setting::high] = c.second;
        const int n = 24000;
        const auto side = noise (n, 0.3, 8);
        auto in = sine (n, 300.0, 48000.0, 0.2);
        for (int i = 0; i < n; ++i)
            in[(size_t) i] += 0.5f * side[(size_t) i];
        const auto out = rig.run (in, &side);
        double worst = 0.0;
        for (int i = 1024; i < n; ++i)
            worst = std::max (worst, (double) std::abs (out[(size_t) i] - in[(size_t) i - 1024]));
        EXPECT_LT (worst, 1e-6) << c.what;
    }
}

TEST (EngineGate, HoldIsElevenWindowsAtNormalQuality)
{
    // 60 ms divided by a hop of 256 / 48000 s (5.333 ms) is 11.25 windows, and the partial window
    // does not add one. A hold that is not a number counts as none.
    EXPECT_EQ (tarvelo::mask::holdWindows (60.0, 256.0 / 48000.0), 11);
    EXPECT_EQ (tarvelo::mask::holdWindows (0.0, 256.0 / 48000.0), 0);
    EXPECT_EQ (tarvelo::mask::holdWindows (std::nan (""), 256.0 / 48000.0), 0);
}

TEST (EngineMessages, ProfileValidation)
{
    struct Case { const char* what; juce::var message; bool taken; double at0; };
    auto withElement = [] (juce::var element)
    {
        auto r = ratioOf (0.25);
        r.set (0, element);
        return profileMessage (r);
    };
    // Text is accepted when it reads as a number, and a value above 4 is lowered to 4 instead of
    // being refused. The last row carries an empty array under ratio.
    const Case cases[] {
        { "95 elements", profileMessage (ratioOf (0.25, 95)), false, 0 },
        { "97 elements", profileMessage (ratioOf (0.25, 97)), false, 0 },
        { "negative", withElement (-0.1), false, 0 },
        { "not a number", withElement (std::nan ("")), false, 0 },
        { "text", withElement ("0.5"), true, 0.5 },
        { "text that is no number", withElement ("half"), false, 0 },
        { "an object", withElement (juce::var (new juce::DynamicObject())), false, 0 },
        { "above the cap", withElement (5.0), true, 4.0 },
        { "tiny", withElement (1e-10), true, 0.0 },
        { "no ratio", profileMessage ({}), false, 0 },
    };
    for (const auto& c : cases)
    {
        Rig rig;
        rig.engine.receive (c.message);
        const auto saved = juce::StringArray::fromTokens (rig.engine.saveState(), " ", "");
        if (! c.taken)
        {
            // One bad element refuses the whole message: nothing is stored, not even the 95 good
            // values.
            EXPECT_TRUE (saved.isEmpty()) << c.what;
            continue;
        }
        // The saved text is a tag and 96 values, 97 pieces, so band 0 is piece 1 and band 1 is
        // piece 2.
        ASSERT_EQ (saved.size(), 97) << c.what;
        EXPECT_DOUBLE_EQ (saved[1].getDoubleValue(), c.at0) << c.what;
        EXPECT_EQ (saved[2], "0.250000");
        // receive() changes the stored profile; processing a block lets the working copy follow
        // before the probe reads it.
        rig.run (silence (256));
        EXPECT_TRUE (EngineProbe::hasProfile (rig.engine)) << c.what;
        // Six decimals in the text and a tolerance of 1e-7 on the working copy both let 1e-10
        // count as 0.
        EXPECT_NEAR (EngineProbe::profile (rig.engine)[0], c.at0, 1e-7) << c.what;
    }

    // Not even an object, or no type: nothing happens.
    Rig rig;
    rig.engine.receive (juce::var (3));
    rig.engine.receive (juce::var ("profile"));
    EXPECT_TRUE (rig.engine.saveState().isEmpty());
}

TEST (EngineMessages, ClearEmptiesStoredAndWorkingCopies)
{
    Rig rig;
    rig.engine.receive (profileMessage (ratioOf (0.5)));
    rig.run (silence (256));
    ASSERT_TRUE (EngineProbe::hasProfile (rig.engine));

    // The message also carries a full valid ratio, so the test shows that clear wins over it.
    auto msg = profileMessage (ratioOf (0.5));
    msg.getDynamicObject()->setProperty ("clear", true);
    rig.engine.receive (msg);
    EXPECT_TRUE (rig.engine.saveState().isEmpty());
    rig.run (silence (256));
    EXPECT_FALSE (EngineProbe::hasProfile (rig.engine));
    EXPECT_EQ (EngineProbe::profile (rig.engine)[10], 0.0);
}

TEST (EngineMessages, WantProfileAnswersInTheNextReport)
{
    Rig rig;
    auto* want = new juce::DynamicObject();
    want->setProperty ("type", "wantProfile");
    const juce::var wantMsg (want);

    rig.engine.receive (wantMsg);
    auto posts = postsOf (rig.report());
    ASSERT_EQ (posts.size(), 1);
    // The comparison is with exact JSON text, so the order and spacing of the properties count
    // too.
    EXPECT_EQ (juce::JSON::toString (posts[0], true), R"({"type": "profile", "none": true})");
    EXPECT_FALSE (rig.report().hasProperty ("post"));

    rig.engine.receive (profileMessage (ratioOf (4.0)));
    rig.engine.receive (wantMsg);
    posts = postsOf (rig.report());
    ASSERT_EQ (posts.size(), 1);
    EXPECT_TRUE ((bool) posts[0]["ok"]);
    EXPECT_TRUE ((bool) posts[0]["quiet"]);
    EXPECT_EQ ((double) posts[0]["ratio"][95], 4.0);
}

TEST (EngineState, SaveAndLoad)
{
    Rig rig;
    EXPECT_TRUE (rig.engine.saveState().isEmpty());
    rig.engine.receive (profileMessage (ratioOf (4.0)));
    const auto text = rig.engine.saveState();
    EXPECT_TRUE (text.startsWith ("qvbleed1 4.000000 4.000000"));
    EXPECT_EQ (juce::StringArray::fromTokens (text, " ", "").size(), 97);

    Rig other;
    other.engine.loadState (text);
    EXPECT_EQ (other.engine.saveState(), text);

    juce::String ones ("qvbleed1");
    for (int b = 0; b < 96; ++b)
        ones << " 1";
    // 1e39 is beyond the largest float, about 3.4e38, so the text is refused, whereas 3.4028235e38
    // in the cases below still fits.
    juce::String nan = ones.replace ("qvbleed1 1", "qvbleed1 nan");
    juce::String huge = ones.replace ("qvbleed1 1", "qvbleed1 1e39");
    // Integers of a thousand digits and more are infinite too (JUCE's number
    // reader makes them about 1e17); an overlong space separates nothing.
    const juce::String thousandZeros = juce::String::repeatedString ("0", 1100);
    juce::String longHuge = ones.replace ("qvbleed1 1", "qvbleed1 1" + thousandZeros);
    juce::String longNegative = ones.replace ("qvbleed1 1", "qvbleed1 -" + juce::String::repeatedString ("9", 2000) + ".5");
    // The two bytes are an overlong UTF-8 form of a space, so two values merge and only 95 remain.
    // The literal is split before the last 1 because the hex escape would otherwise take that
    // digit in.
    juce::String overlong = ones.replace ("qvbleed1 1 1", juce::String::fromUTF8 ("qvbleed1 1\xc0\xa0" "1"));
    for (const auto& bad : { ones + " ", " " + ones, ones.replace (" 1 1", " 1  1"), ones.dropLastCharacters (2),
                             ones.replace ("qvbleed1", "qvbleed2"), nan, huge, longHuge, longNegative, overlong,
                             juce::String ("qvbleed1"), juce::String() })
    {
        Rig r;
        r.engine.loadState (text);
        // A refused text, the empty one included, must leave the earlier state in place instead of
        // clearing it, which is why a good text is loaded first.
        r.engine.loadState (bad);
        EXPECT_EQ (r.engine.saveState(), text) << bad.substring (0, 60);
    }

    // Pieces are read as leading numbers; no range limit for a saved state.
    struct Case
    {
        juce::String piece, reads;
    };
    // Each piece becomes the second value, and reads gives its saved form. A piece with no leading
    // number becomes 0, an exponent without digits is ignored, and digits and exponent are taken
    // together: 1 followed by 1100 zeros and e-1100 is 1, with no overflow on the way.
    const Case cases[] {
        { "-1", "-1.000000" },
        { "2.5abc", "2.500000" },
        { "\t+.5e1x", "5.000000" },
        { "1.5e", "1.500000" },
        { "abc", "0.000000" },
        { "1e-400", "0.000000" },
        { "3.4028235e38", "340282346638528859811704183484516925440.000000" },   // rounds to the largest float
        { "1" + thousandZeros + "e-1100", "1.000000" },
        { "0." + thousandZeros + "1e1101", "1.000000" },
        { "0.25" + thousandZeros, "0.250000" },
    };
    for (const auto& c : cases)
    {
        Rig r;
        r.engine.loadState (ones.replace ("qvbleed1 1 1", "qvbleed1 1 " + c.piece));
        const auto saved = juce::StringArray::fromTokens (r.engine.saveState(), " ", "");
        ASSERT_EQ (saved.size(), 97) << c.piece.substring (0, 40);
        EXPECT_EQ (saved[1], "1.000000");
        EXPECT_EQ (saved[2], c.reads) << c.piece.substring (0, 40);
    }
}

TEST (EngineState, NegativeLearnedPathRemovesNothing)
{
    Rig rig;
    juce::String minusOnes ("qvbleed1");
    for (int b = 0; b < 96; ++b)
        minusOnes << " -1";
    rig.engine.loadState (minusOnes);
    rig.params[setting::path] = 1.0f;

    const int n = 16384;
    const auto side = noise (n, 0.3, 2);
    // The same seed makes this exactly half of side, pure bleed that a positive path would cut; at
    // -1 the channel must pass untouched.
    const auto in = scaled (noise (n, 0.3, 2), 0.5f);
    const auto out = rig.run (in, &side);
    ASSERT_TRUE (EngineProbe::useLearned (rig.engine));
    double worst = 0.0;
    for (int i = 1024; i < n; ++i)
        worst = std::max (worst, (double) std::abs (out[(size_t) i] - in[(size_t) i - 1024]));
    EXPECT_LT (worst, 1e-6);
}

TEST (EngineState, LoadedBeforePrepareIsAdoptedAtStart)
{
    // A bare engine is used because the Rig constructor calls prepare() itself, and here
    // loadState() must come first. No block runs: prepare() alone has to adopt the profile.
    tarvelo::Engine engine;
    juce::String halves ("qvbleed1");
    for (int b = 0; b < 96; ++b)
        halves << " 0.5";
    engine.loadState (halves);
    engine.prepare (48000.0, 512, 2);
    EXPECT_TRUE (EngineProbe::hasProfile (engine));
    EXPECT_EQ (EngineProbe::profile (engine)[7], 0.5);
    EXPECT_EQ (engine.saveState(), halves.replace ("0.5", "0.500000"));
}

TEST (EngineListen, ListenIsDryMinusProcessed)
{
    const int n = 48000;
    const auto side = noise (n, 0.3, 4);
    auto in = sine (n, 220.0, 48000.0, 0.3);
    for (int i = 0; i < n; ++i)
        in[(size_t) i] += 0.3f * side[(size_t) i];

    // Both rigs get the same input, so adding the removed part to the processed part must give
    // back the delayed input.
    Rig plain, listening;
    listening.set ("listen", true);
    const auto wet = plain.run (in, &side);
    const auto heard = listening.run (in, &side);
    double worst = 0.0, removed = 0.0;
    for (int i = 1024; i < n; ++i)
    {
        worst = std::max (worst, (double) std::abs (wet[(size_t) i] + heard[(size_t) i] - in[(size_t) i - 1024]));
        // Summed energy of the listen signal: were nothing removed, the sum above would hold
        // trivially.
        removed += (double) heard[(size_t) i] * heard[(size_t) i];
    }
    EXPECT_LT (worst, 1e-5);
    EXPECT_GT (removed, 1.0);    // something really was taken away

    // Switched off again: back to the processed signal, gliding to exactly it.
    listening.set ("listen", false);
    // This second of sound is discarded: it gives the switch time to glide back. Both rigs run it
    // so that their histories stay equal, which the exact comparison below needs.
    plain.run (in, &side);
    listening.run (in, &side);
    const auto a = plain.run (in, &side), b = listening.run (in, &side);
    EXPECT_EQ (a, b);
}

TEST (EngineBadInput, NonFiniteSettingsAndReferenceKeepTheOutputFinite)
{
    const float bad[] { std::nanf (""), INFINITY, -INFINITY, 1e30f, -1e30f };
    for (int pos = 0; pos < setting::count; ++pos)
        for (float v : bad)
        {
            // A fresh rig for each pair keeps one bad value from affecting the next. The value is
            // set after construction, so the latency was computed from valid settings and the bad
            // one arrives with the first block.
            Rig rig;
            rig.params[(size_t) pos] = v;
            auto side = noise (6000, 0.3);
            const auto out = rig.run (scaled (side, 0.3f), &side);
            EXPECT_TRUE (allFinite (out)) << pos << " " << v;
        }

    Rig rig;
    std::vector<float> nanSide (8192, std::nanf (""));
    const auto in = sine (8192, 500.0, 48000.0, 0.5);
    const auto out = rig.run (in, &nanSide);
    EXPECT_TRUE (allFinite (out));
    EXPECT_NEAR (out[5000], in[5000 - 1024], 1e-6);
}

TEST (EngineBadInput, NonFiniteSpectrumResetsThatWindowOnly)
{
    Rig rig;
    rig.run (sine (4096, 500.0, 48000.0, 0.5));
    auto* st = EngineProbe::state (rig.engine, 1);
    // 4096 samples are 16 whole hops of 256, so no hop is half filled and the next window falls
    // after exactly 256 more samples.
    ASSERT_EQ (st->fill, 0);
    st->inL[(size_t) ((st->pos + 300) & st->mask)] = std::nan ("");   // inside the next window
    const auto more = sine (8192, 500.0, 48000.0, 0.5);
    const auto out = rig.run (more, nullptr, 256);
    EXPECT_TRUE (allFinite (out));
    // The next window (after sample 255) resets the state: what was in the
    // rings is gone, so the output is silent until sound written after the
    // reset comes out, N samples later, delayed by exactly N again.
    for (int i = 256; i < 1280; ++i)
        ASSERT_LT (std::abs (out[(size_t) i]), 1e-9) << i;
    // 1280 is 256 + 1024: sample 256 is the first written after the reset and comes out one
    // latency later, so out[1280] matches more[256].
    for (int i = 1280; i < 8192; ++i)
        ASSERT_NEAR (out[(size_t) i], more[(size_t) i - 1024], 1e-6) << i;
}
