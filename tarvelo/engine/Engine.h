#pragma once

#include <atomic>
#include <memory>
#include "Shared/dsp/FxProcessor.h"
#include "BandDisplay.h"
#include "BandGrid.h"
#include "ChunkRing.h"
#include "EngineSettings.h"
#include "LevelCap.h"
#include "OffsetEstimator.h"
#include "ProfileExchange.h"
#include "ReferenceOffset.h"
#include "RiseFollower.h"
#include "RemovalMeter.h"
#include "RoomTail.h"
#include "SpectralState.h"

namespace tarvelo
{

/** The spectral bleed remover. Channel and side-chain are cut into
    sine-windowed frames (512, 1024 or 2048 samples by quality, doubled above
    60 kHz, a new frame every quarter window), left and right packed into one
    complex transform so both get the same real gain per bin. In Reference
    mode the bleed per bin is estimated as path x held reference power and the
    mask is 1 - strength x bleed / channel; in Gate mode every bin is compared
    with its own recent loud moments. The mask is limited by the reduction,
    smoothed in time and across frequency, applied inside the focus range, and
    the frames are overlap-added back. The delay equals the window length.

    Threads: run on the audio thread; setValue, message, idle, addReport,
    saveState and loadState on the message thread, sharing only atomics and
    spin-locked hand-overs that the audio side tries once. */
class Engine : public qv::fx::Processor
{
public:
    Engine();
    ~Engine() override;

    void idle (const float* params) override;
    juce::String saveState() override;
    void loadState (const juce::String& text) override;
    bool takeWindowFigures (WindowFigures& out) override;
    Removal removal() const override;

protected:
    void start() override;
    void reset() override;
    int engineLatency() override;
    void run (double* left, double* right, int numSamples) override;
    void addReport (juce::DynamicObject& out) override;
    void setValue (const juce::String& key, const juce::var& value) override;
    void message (const juce::var& value) override;

private:
    friend struct EngineProbe;

    void adoptHandOver() noexcept;
    void learningStep (const SpectralState* st) noexcept;
    void processWindow (SpectralState& st) noexcept;
    void bandStatistics (SpectralState& st, bool measured, double s, bool shown, bool tailOn) noexcept;
    void listenStage (double* left, double* right, int n) noexcept;
    /** One run of samples within a hop, from .. from + len of the
        sub-block: the input and side-chain into the input rings at pos
        (from left, right, sideLeft and sideRight where inputHere and
        sideHere say they were gathered there, else from the frame), and
        left and right replaced by the output rings' cells at op. */
    void exchangeRun (SpectralState& st, double* left, double* right, int from, int len, bool inputHere,
                      bool sideHere) noexcept;
    const double* pathInUse() const noexcept { return useLearned ? profile : following ? followed : adapt; }

    std::unique_ptr<SpectralState> states[3];
    int sideHold = 0;
    bool refOn = false;
    double lis = 0.0;
    bool snapped = false;

    // Bleed path.
    double profile[numBands] {};
    double adapt[numBands] {};
    bool hasProfile = false, useLearned = false;
    int hVer = 0;
    ChunkRing ring;
    bool learning = false;
    int learnWindows = 0;
    double learnSecs = 0.0;
    // Samples still to come after the learn press before a window holds none
    // of the audio heard before it; windows until then are not measured.
    int learnWait = 0;
    // The stored path as start found it, taken into use when the path
    // setting says Learned and the working copy is empty (after a prepare).
    double reserve[numBands] {};
    bool hasReserve = false;

    // Switches from the page.
    std::atomic<bool> learnSwitch { false }, listenSwitch { false }, answerWanted { false };

    ProfileExchange exchange;
    BandDisplay display;
    RemovalMeter removalMeter;     // what was taken away, for the face and the renderer

    // Recordings as they come: reference timing, its measurement, level cap.
    ReferenceOffset shift;
    OffsetEstimator offsetEstimator;
    LevelCap levelCap;
    RoomTail roomTail;
    // Rises of the bleed followed at once (setting "follow", off: unused).
    RiseFollower rise;
    double followed[numBands] {};
    bool following = false;

    // Published for the report.
    std::atomic<int> pubRef { 0 }, pubLearning { 0 }, pubLearned { 0 }, pubUsing { 0 }, pubGate { 0 };
    std::atomic<float> pubLearnSecs { 0.0f };
};

} // namespace tarvelo
