#pragma once

// The vector instructions of the network code: which set a program uses,
// and one register of int16 lanes with its loads, stores and sums.

#include <cstdint>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
// Only the PEXT program uses AVX2 (every processor with a fast PEXT has
// it), and the AVX-512 program AVX-512 F and BW; the other two stay with
// SSE2, which every x86-64 processor has. On 64-bit ARM every processor
// has NEON. Every path computes the same integers.
#if defined(VELTRANE_AVX512) && defined(__SSE2__)
#include <immintrin.h>
#define NETWORK_AVX512 1
#define VECTOR_CODE __attribute__((target("avx2,avx512f,avx512bw")))
#elif defined(VELTRANE_PEXT) && defined(__SSE2__)
#include <immintrin.h>
#define NETWORK_AVX2 1
#define VECTOR_CODE __attribute__((target("avx2")))
#elif defined(__aarch64__) && defined(__ARM_NEON)
#include <arm_neon.h>
#define NETWORK_NEON 1
#define VECTOR_CODE
#else
#define VECTOR_CODE
#endif

#if defined(NETWORK_AVX512) || defined(NETWORK_NEON) || defined(NETWORK_AVX2) || defined(__SSE2__)
#define NETWORK_VECTORS 1
#endif

namespace simd {

// One vector register of int16 lanes: LANES of them, loaded from and stored
// to 64-byte aligned rows (the AVX-512 forms need no alignment).
#if defined(NETWORK_AVX512)
using Vec = __m512i;
constexpr int LANES = 32;
VECTOR_CODE inline Vec vload(const int16_t *p) { return _mm512_loadu_si512((const void *)p); }
VECTOR_CODE inline void vstore(int16_t *p, Vec v) { _mm512_storeu_si512((void *)p, v); }
VECTOR_CODE inline Vec vadd(Vec a, Vec b) { return _mm512_add_epi16(a, b); }
VECTOR_CODE inline Vec vsub(Vec a, Vec b) { return _mm512_sub_epi16(a, b); }
#elif defined(NETWORK_NEON)
using Vec = int16x8_t;
constexpr int LANES = 8;
inline Vec vload(const int16_t *p) { return vld1q_s16(p); }
inline void vstore(int16_t *p, Vec v) { vst1q_s16(p, v); }
inline Vec vadd(Vec a, Vec b) { return vaddq_s16(a, b); }
inline Vec vsub(Vec a, Vec b) { return vsubq_s16(a, b); }
#elif defined(NETWORK_AVX2)
using Vec = __m256i;
constexpr int LANES = 16;
VECTOR_CODE inline Vec vload(const int16_t *p) { return _mm256_load_si256((const __m256i *)p); }
VECTOR_CODE inline void vstore(int16_t *p, Vec v) { _mm256_store_si256((__m256i *)p, v); }
VECTOR_CODE inline Vec vadd(Vec a, Vec b) { return _mm256_add_epi16(a, b); }
VECTOR_CODE inline Vec vsub(Vec a, Vec b) { return _mm256_sub_epi16(a, b); }
#elif defined(__SSE2__)
using Vec = __m128i;
constexpr int LANES = 8;
inline Vec vload(const int16_t *p) { return _mm_load_si128((const __m128i *)p); }
inline void vstore(int16_t *p, Vec v) { _mm_store_si128((__m128i *)p, v); }
inline Vec vadd(Vec a, Vec b) { return _mm_add_epi16(a, b); }
inline Vec vsub(Vec a, Vec b) { return _mm_sub_epi16(a, b); }
#endif

}  // namespace simd
