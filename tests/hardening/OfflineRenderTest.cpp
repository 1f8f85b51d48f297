// A bounce depends on the session alone: whatever the plug-in heard before
// the host began rendering offline (the user listening, a previous bounce)
// leaves the render bit for bit the same.

#include "Shared/vst3/ShellProcessor.h"
#include "tests/support/TestPlayHead.h"
#include <gtest/gtest.h>
#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

namespace
{

constexpr int blockSize = 512;
constexpr double rate = 48000.0;

/** A snare-like tone with hi-hat noise leaking in on the main input, the
    hi-hat's own noise on the side-chain; `seed` picks the noise. */
struct Session
{
    explicit Session (unsigned seed) : state (seed) {}

    void fill (juce::AudioBuffer<float>& buffer)
    {
        for (int i = 0; i < buffer.getNumSamples(); ++i, ++t)
        {
            state = state * 1664525u + 1013904223u;
            const float hat = ((float) (state >> 8) / 16777216.0f - 0.5f) * 0.4f;
            const float snare = 0.3f * (float) std::sin (2.0 * juce::MathConstants<double>::pi * 190.0 * (double) t / rate);
            for (int ch = 0; ch < 2; ++ch)
            {
                buffer.setSample (ch, i, snare + 0.5f * hat);
                buffer.setSample (2 + ch, i, hat);
            }
        }
    }

    unsigned state;
    long t = 0;
};

enum class Position { samples, quarterNotes, standing };

struct Plugin
{
    Plugin()
    {
        juce::AudioProcessor::BusesLayout layout;
        layout.inputBuses.add (juce::AudioChannelSet::stereo(), juce::AudioChannelSet::stereo());
        layout.outputBuses.add (juce::AudioChannelSet::stereo());
        EXPECT_TRUE (p.setBusesLayout (layout));
        p.setPlayHead (&head);
        p.prepareToPlay (rate, blockSize);
    }

    /** Plays `seconds` of the session from its start, real time or
        offline, with the transport running and the play position given as
        `position` says; returns the output's left channel. */
    std::vector<float> play (Session& session, double seconds, bool offline, Position position = Position::samples)
    {
        p.setNonRealtime (offline);
        head.playing (true);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (4, blockSize);
        for (int done = 0; done < (int) (seconds * rate); done += blockSize)
        {
            const int at = position == Position::standing ? 0 : done;
            head.position.setTimeInSamples (position == Position::quarterNotes ? juce::Optional<juce::int64>() : at);
            head.quarterNotes ((double) at / rate * 2.0);   // 120 bpm
            session.fill (buffer);
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }

    /** `blocks` of the session offline with the transport stopped: the
        pre-roll a host may run before it starts the transport. */
    std::vector<float> preRoll (Session& session, int blocks)
    {
        p.setNonRealtime (true);
        head.playing (false);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (4, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            session.fill (buffer);
            p.processBlock (buffer, midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        return out;
    }

    /** Blocks with the transport stopped and silence in, as a host runs
        between takes. */
    void idle (int blocks)
    {
        head.playing (false);
        juce::AudioBuffer<float> buffer (4, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            buffer.clear();
            p.processBlock (buffer, midi);
        }
    }

    qv::ShellProcessor p;
    qv::test::TestPlayHead head;
    juce::MidiBuffer midi;
};

} // namespace

TEST (OfflineRender, TwoBouncesOfOneSessionAreBitIdenticalWhateverWasHeardBefore)
{
    const double bounceSeconds = 3.0;
    Plugin fresh;
    Session take (1);
    const auto reference = fresh.play (take, bounceSeconds, true);

    struct History { const char* what; std::function<void (Plugin&)> before; };
    const History histories[] {
        { "a second of another take, then stopped", [] (Plugin& pl) { Session other (7); pl.play (other, 1.0, false); pl.idle (20); } },
        { "listening right up to the bounce", [] (Plugin& pl) { Session other (9); pl.play (other, 2.0, false); } },
        { "a bounce before it, then stopped", [&] (Plugin& pl) { Session same (1); pl.play (same, bounceSeconds, true); pl.idle (3); } },
    };
    for (const auto& h : histories)
    {
        SCOPED_TRACE (h.what);
        Plugin plugin;
        h.before (plugin);
        Session again (1);
        EXPECT_EQ (plugin.play (again, bounceSeconds, true), reference);
    }

    // In real time the engine keeps what it learned, so the history is heard:
    // that is what the bounces above were kept from.
    Plugin live;
    Session other (7), same (1);
    live.play (other, 1.0, false);
    live.idle (20);
    EXPECT_NE (live.play (same, bounceSeconds, false), reference);
}

TEST (OfflineRender, APreRollWithTheTransportStoppedIsPartOfTheRender)
{
    // The render as a host gives it with the transport running from its
    // first block...
    Plugin rolling;
    Session take (1);
    const auto whole = rolling.play (take, 3.0, true);

    // ...and after some listening, as Ardour gives an LV2 its export: the
    // latency's worth of the session with the transport stopped, then the
    // rest with it running. The pre-roll's sound comes out after the start.
    Plugin prerolled;
    Session other (7);
    prerolled.play (other, 1.0, false);
    Session same (1);
    auto out = prerolled.preRoll (same, 1024 / blockSize);
    const auto rest = prerolled.play (same, 3.0, true);
    out.insert (out.end(), rest.begin(), rest.end());
    out.resize (whole.size());

    float afterStart = 0.0f;
    for (size_t i = 1024; i < 2048; ++i)
        afterStart = std::max (afterStart, std::abs (out[i]));
    EXPECT_GT (afterStart, 0.01f) << "the pre-roll's sound is missing after the transport starts";
    EXPECT_EQ (out, whole);
}

TEST (OfflineRender, BouncesBackToBackWithoutAStopAreBitIdentical)
{
    // A host that bounces again at once: the transport never stops, the
    // play position jumps back to the start (given in samples, or only in
    // quarter notes). Each bounce starts from the prepared state.
    const double bounceSeconds = 2.0;
    Plugin fresh;
    Session take (1);
    const auto reference = fresh.play (take, bounceSeconds, true);

    for (const auto position : { Position::samples, Position::quarterNotes })
    {
        SCOPED_TRACE (position == Position::samples ? "position in samples" : "in quarter notes only");
        Plugin plugin;
        for (int bounce = 0; bounce < 3; ++bounce)
        {
            SCOPED_TRACE (bounce);
            Session again (1);
            EXPECT_EQ (plugin.play (again, bounceSeconds, true, position), reference);
        }
    }

    // A position that stands still (a host that does not move it offline)
    // is no jump: one long render is not started again at every block, and
    // its start is the same as the fresh bounce's.
    Plugin standing;
    Session longTake (1);
    const auto longRender = standing.play (longTake, 2 * bounceSeconds, true, Position::standing);
    EXPECT_TRUE (std::equal (reference.begin(), reference.end(), longRender.begin()));
    Plugin moving;
    Session longTake2 (1);
    EXPECT_EQ (longRender, moving.play (longTake2, 2 * bounceSeconds, true));
}

TEST (OfflineRender, WhatAHostSendsWithinOneRenderRestartsNothing)
{
    // One render of the session, the host's transport running from the first
    // block to the last...
    constexpr int blocks = 200, at = 100;
    Plugin plain;
    Session take (1);
    const auto reference = plain.play (take, blocks * blockSize / rate, true);

    // ...and the same render with what hosts send in the middle of one: the
    // audio in is the same, so the audio out must be too.
    struct Block { bool playing; long position; bool hasPosition; };
    struct Case { const char* what; std::function<Block (int)> host; };
    const auto rolling = [] (int b) { return Block { true, (long) b * blockSize, true }; };
    const Case cases[] {
        { "a block that brings no position (an LV2 host sends one only when the transport changes)",
          [&] (int b) { return b == at ? Block { false, 0, false } : rolling (b); } },
        { "blocks without a position all through, after the first",
          [&] (int b) { return b == 0 ? rolling (b) : Block { false, 0, false }; } },
        { "the transport stopped for one block and going on where it was",
          [&] (int b) { return b == at ? Block { false, (long) b * blockSize, true } : rolling (b); } },
        { "the position stepping back a block and playing on from there",
          [&] (int b) { return b < at ? rolling (b) : rolling (b - 2); } },
        { "stopped at the range start first, then playing from the latency before it",
          [&] (int b) { return b < 4 ? Block { false, 4L * blockSize, true } : rolling (b - 4); } },
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Plugin plugin;
        Session same (1);
        plugin.p.setNonRealtime (true);
        std::vector<float> out;
        juce::AudioBuffer<float> buffer (4, blockSize);
        for (int b = 0; b < blocks; ++b)
        {
            const Block host = c.host (b);
            plugin.head.hasPosition = host.hasPosition;
            plugin.head.playing (host.playing);
            plugin.head.position.setTimeInSamples (host.position);
            plugin.head.quarterNotes ((double) host.position / rate * 2.0);
            same.fill (buffer);
            plugin.p.processBlock (buffer, plugin.midi);
            out.insert (out.end(), buffer.getReadPointer (0), buffer.getReadPointer (0) + blockSize);
        }
        EXPECT_EQ (out, reference);
    }
}
