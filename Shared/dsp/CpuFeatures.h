#pragma once

namespace qv
{
/** True where the processor runs AVX, so the hand-vectorised passes may take
    their AVX forms. It asks the processor on each call: keep the answer in a
    namespace-scope constant, filled when the library loads, so the audio
    thread never meets the guard of a function-local static. */
bool cpuHasAvx() noexcept;
} // namespace qv
