#pragma once

/* A thin layer for the hand-vectorised passes. GCC's and clang's vector
   types take + - * / element by element, compiled to the same instructions
   as the _mm256 intrinsics (so the same bits; no fused multiply-add unless a
   target with it is asked for, and none is): what a pass still spells out is
   its loads, stores, broadcasts and the few shuffles. Only where the
   compiler is GCC or clang on x86-64 (QV_SIMD_AVX); a function that uses it
   is built for AVX (QV_AVX) and called only where the processor has AVX
   (qv::cpuHasAvx). */
#if defined (__x86_64__) && defined (__GNUC__)
 #include <immintrin.h>
 #define QV_SIMD_AVX 1
 #define QV_AVX __attribute__ ((target ("avx")))
 #define QV_AVX_INLINE __attribute__ ((target ("avx"), always_inline)) inline

namespace qv::simd
{
/** Four doubles. */
using D4 = __m256d;

QV_AVX_INLINE D4 load (const double* p) noexcept { return _mm256_loadu_pd (p); }
QV_AVX_INLINE void store (double* p, D4 v) noexcept { _mm256_storeu_pd (p, v); }
/** The same where p lies on 32 bytes. */
QV_AVX_INLINE D4 loadAligned (const double* p) noexcept { return _mm256_load_pd (p); }
QV_AVX_INLINE void storeAligned (double* p, D4 v) noexcept { _mm256_store_pd (p, v); }
QV_AVX_INLINE D4 broadcast (double x) noexcept { return _mm256_set1_pd (x); }
QV_AVX_INLINE D4 zero() noexcept { return _mm256_setzero_pd(); }
} // namespace qv::simd
#endif
