#pragma once

#include <vector>

namespace tarvelo
{

/** The built-in "snare" demo: a snare microphone with the hi-hat leaking into
    it (main) and the hi-hat's own close microphone (side), one loop of two
    bars at 100 beats a minute. The browser preview builds the same sound in
    JavaScript; both must agree sample for sample. */
struct SnareDemo
{
    std::vector<float> main;    // snare + 0.2 x hat (2 ms late, 6 kHz low-pass)
    std::vector<float> side;    // hat + 0.08 x snare
    std::vector<float> snare;   // the snare's share of main, scaled like main: main - snare is the bleed
};

/** Length of one loop: 8 beats of 0.6 s, rounded to samples. */
int snareDemoLength (double sampleRate);

/** Builds one loop at the given rate; both signals peak at 0.7.
    Details both implementations share: one generator (seed 4711) drawn by
    the 16 hats first, then the snares; the hats' previous draw and the
    snare's smoothed noise start at 0; a hit is cut at the loop's end and no
    draw is made for cut samples; the low-pass starts at 0 at sample 0 and runs
    once over the loop on the hat delayed with wrap-around. */
SnareDemo makeSnareDemo (double sampleRate);

} // namespace tarvelo
