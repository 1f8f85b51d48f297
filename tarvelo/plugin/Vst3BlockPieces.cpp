/*
 * Splits one long VST3 process call into consecutive shorter calls on the same processor. Each
 * piece is a shallow copy of the host's ProcessData whose bus records come from two OffsetBuses,
 * one per direction, so the processor still reads and writes the host's own sample memory. The
 * result and the output silence flags of the pieces are merged into one answer for the whole
 * block.
 */
#include "Vst3BlockPieces.h"
#include <pluginterfaces/vst/ivstprocesscontext.h>
#include <algorithm>
#include <array>

using namespace Steinberg;

namespace qv
{
namespace
{
// Enough for any layout this module accepts (two inputs, one output, two
// channels each) with room to spare; a layout beyond it is processed whole.
constexpr int maxBuses = 8;
constexpr int maxChannels = 64;

/** The host's buses seen from a sample offset on: copies of the bus records
    whose channel pointers point offset samples further. */
class OffsetBuses
{
public:
    // Has to pass before at() is called with the same buses, since at() fills its fixed arrays
    // without checking bounds. No buses at all fit, even with a null pointer.
    bool fits (const Vst::AudioBusBuffers* buses, int32 count) const
    {
        if (count < 0 || count > maxBuses || (count > 0 && buses == nullptr))
            return false;

        int32 channels = 0;
        for (int32 b = 0; b < count; ++b)
            channels += std::max<int32> (buses[b].numChannels, 0);
        return channels <= maxChannels;
    }

    // Returns this object's own records, which the next call overwrites. The channel pointers of
    // all buses share one array: with two stereo buses, the first takes slots 0 and 1, the second
    // slots 2 and 3.
    Vst::AudioBusBuffers* at (const Vst::AudioBusBuffers* buses, int32 count, int32 offset, bool doubles)
    {
        int used = 0;

        for (int32 b = 0; b < count; ++b)
        {
            const auto& bus = buses[b];
            auto& copy = records[(size_t) b];
            copy = bus;
            const int32 channels = std::max<int32> (bus.numChannels, 0);

            if (doubles && bus.channelBuffers64 != nullptr)
            {
                // A null channel stays null; adding the offset would turn it into a bad pointer
                // that looks usable.
                for (int32 c = 0; c < channels; ++c)
                    pointers64[(size_t) (used + c)] = bus.channelBuffers64[c] != nullptr ? bus.channelBuffers64[c] + offset : nullptr;
                copy.channelBuffers64 = pointers64.data() + used;
            }
            else if (! doubles && bus.channelBuffers32 != nullptr)
            {
                for (int32 c = 0; c < channels; ++c)
                    pointers32[(size_t) (used + c)] = bus.channelBuffers32[c] != nullptr ? bus.channelBuffers32[c] + offset : nullptr;
                copy.channelBuffers32 = pointers32.data() + used;
            }

            used += channels;
        }

        return count > 0 ? records.data() : nullptr;
    }

private:
    std::array<Vst::AudioBusBuffers, maxBuses> records {};
    std::array<Vst::Sample32*, maxChannels> pointers32 {};
    std::array<Vst::Sample64*, maxChannels> pointers64 {};
};
} // namespace

tresult processInPieces (Vst::IAudioProcessor& processor, Vst::ProcessData& data, int32 maxSamplesPerBlock)
{
    // The limit is 0 until a setup has been accepted, and the loop below could not advance by 0.
    // Calls without samples also pass through here whole.
    if (maxSamplesPerBlock <= 0 || data.numSamples <= maxSamplesPerBlock)
        return processor.process (data);

    OffsetBuses inputs, outputs;

    if (! inputs.fits (data.inputs, data.numInputs) || ! outputs.fits (data.outputs, data.numOutputs))
        return processor.process (data);

    const bool doubles = data.symbolicSampleSize == Vst::kSample64;
    std::array<uint64, maxBuses> silent {};
    // Every bit starts set because the pieces are combined with AND; starting from 0 could never
    // report silence.
    silent.fill (~(uint64) 0);
    Vst::ProcessContext context {};
    tresult result = kResultOk;

    // With 1200 samples and a limit of 512, the pieces start at 0, 512 and 1024 and hold 512, 512
    // and 176 samples.
    for (int32 offset = 0; offset < data.numSamples; offset += maxSamplesPerBlock)
    {
        Vst::ProcessData piece = data;
        piece.numSamples = std::min (maxSamplesPerBlock, data.numSamples - offset);
        piece.inputs = inputs.at (data.inputs, data.numInputs, offset, doubles);
        piece.outputs = outputs.at (data.outputs, data.numOutputs, offset, doubles);

        if (offset > 0)
        {
            // Sent again, the same changes and events would be applied once per piece.
            piece.inputParameterChanges = nullptr;
            piece.inputEvents = nullptr;
        }

        if (data.processContext != nullptr)
        {
            // Copied afresh from the host each time, so the offset is added once and does not pile
            // up.
            context = *data.processContext;
            context.projectTimeSamples += offset;
            context.continousTimeSamples += offset;
            // Musical time counts quarter notes: 512 samples at 48000 Hz and 120 BPM add 512 /
            // 48000 * 120 / 60, about 0.0213.
            if ((context.state & Vst::ProcessContext::kProjectTimeMusicValid) != 0
                && (context.state & Vst::ProcessContext::kTempoValid) != 0 && context.sampleRate > 0.0)
                context.projectTimeMusic += (double) offset / context.sampleRate * context.tempo / 60.0;
            piece.processContext = &context;
        }

        const auto pieceResult = processor.process (piece);
        // A failure is remembered but does not stop the loop; the remaining pieces are still
        // processed.
        if (result == kResultOk)
            result = pieceResult;

        for (int32 b = 0; b < data.numOutputs; ++b)
            silent[(size_t) b] &= piece.outputs[b].silenceFlags;
    }

    // A channel is silent in the whole block only if it was in every piece.
    for (int32 b = 0; b < data.numOutputs; ++b)
        data.outputs[b].silenceFlags = silent[(size_t) b];

    return result;
}

} // namespace qv
