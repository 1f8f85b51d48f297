/*
 * Detects AVX at run time, for x86-64 GCC-style builds only.
 */
#include "CpuFeatures.h"

namespace qv
{
bool cpuHasAvx() noexcept
{
   #if defined (__x86_64__) && defined (__GNUC__)
    // Fills the CPU data the next call reads.
    __builtin_cpu_init();
    return __builtin_cpu_supports ("avx") != 0;
   #else
    return false;
   #endif
}
} // namespace qv
