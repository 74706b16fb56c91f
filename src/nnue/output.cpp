/*
 * Turns the first layer's values into one score: clamp each value to 0..qa, multiply by the
 * weights of the chosen output bucket, sum both perspectives, then add the bias and rescale.
 * networkOutput picks the weight row and does the scalar arithmetic; outputBoth hands the summing
 * to the vector code selected at build time. Sums are kept modulo 2^32, so lane width and order of
 * addition cannot change the result, and each variant must keep to that.
 */
#include "output.h"

#include "simd.h"

using namespace simd;

namespace {

#if !defined(NETWORK_AVX512) && !defined(NETWORK_AVX2)
// Sum over one half of the output layer, int32 wrapping (the wider vectors
// have outputSum below).
VECTOR_CODE int32_t outputHalf(const int16_t *acc, const int16_t *w, int h, int qa, int activation) {
#if defined(NETWORK_NEON)
    const int16x8_t zero = vdupq_n_s16(0), top = vdupq_n_s16((int16_t)qa);
    int32x4_t sum = vdupq_n_s32(0);
    // There is no tail loop: h has to be a multiple of the step, which the shape's multiple of 32
    // ensures for every register width here.
    for (int j = 0; j < h; j += 8) {
        const int16x8_t a = vminq_s16(vmaxq_s16(vld1q_s16(acc + j), zero), top);
        const int16x8_t wv = vld1q_s16(w + j);
        // For the squared activation the weight is multiplied by a first and only the low 16 bits
        // are kept, so a * t equals a * a * w only while a * w fits int16. With qa 255, a weight
        // of 128 gives at most 32640 and fits; 129 gives 32895 and wraps.
        const int16x8_t t = activation == ACTIVATION_CRELU ? wv : vmulq_s16(a, wv);
        sum = vmlal_s16(sum, vget_low_s16(a), vget_low_s16(t));
        sum = vmlal_high_s16(sum, a, t);
    }
    return vaddvq_s32(sum);
#elif defined(__SSE2__)
    const __m128i zero = _mm_setzero_si128(), top = _mm_set1_epi16((int16_t)qa);
    __m128i s = _mm_setzero_si128();
    for (int j = 0; j < h; j += 8) {
        // The aligned loads need both pointers on 16-byte boundaries.
        const __m128i a = _mm_min_epi16(_mm_max_epi16(_mm_load_si128((const __m128i *)(acc + j)), zero), top);
        const __m128i wv = _mm_load_si128((const __m128i *)(w + j));
        const __m128i t = activation == ACTIVATION_CRELU ? wv : _mm_mullo_epi16(a, wv);
        s = _mm_add_epi32(s, _mm_madd_epi16(a, t));
    }
    // Folds four sums into one by adding the swapped halves, then the swapped neighbours: 1,2,3,4
    // becomes 4,6,4,6 and then 10 in every lane.
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0x4E));
    s = _mm_add_epi32(s, _mm_shuffle_epi32(s, 0xB1));
    return _mm_cvtsi128_si32(s);
#else
    uint32_t sum = 0;
    for (int j = 0; j < h; j++) {
        const int a = acc[j] < 0 ? 0 : acc[j] > qa ? qa : acc[j];
        // The casts keep the low 16 bits, matching the vector multiply bit for bit.
        const int t = activation == ACTIVATION_CRELU ? w[j] : (int16_t)(uint16_t)(uint32_t)(a * w[j]);
        // Added as unsigned because signed overflow would be undefined.
        sum += (uint32_t)(a * t);
    }
    return (int32_t)sum;
#endif
}
#endif

// The output layer's sum over both halves, int32 wrapping, in one pass
// with a sum per half where the vectors are wide; elsewhere half by half.
#if defined(NETWORK_AVX512) || defined(NETWORK_AVX2)
template <bool SQUARED>
VECTOR_CODE uint32_t outputSum(const int16_t *us, const int16_t *them, const int16_t *w, int h, int qa) {
#if defined(NETWORK_AVX512)
    const Vec zero = _mm512_setzero_si512(), top = _mm512_set1_epi16((int16_t)qa);
    Vec sum[2] = {zero, zero};
    for (int j = 0; j < h; j += LANES) {
        for (int half = 0; half < 2; half++) {
            const Vec a = _mm512_min_epi16(_mm512_max_epi16(vload((half ? them : us) + j), zero), top);
            // The first h weights belong to us and the next h to them.
            const Vec wv = vload(w + half * h + j);
            sum[half] = _mm512_add_epi32(sum[half], _mm512_madd_epi16(a, SQUARED ? _mm512_mullo_epi16(a, wv) : wv));
        }
    }
    return (uint32_t)_mm512_reduce_add_epi32(_mm512_add_epi32(sum[0], sum[1]));
#else
    const Vec zero = _mm256_setzero_si256(), top = _mm256_set1_epi16((int16_t)qa);
    Vec sum[2] = {zero, zero};
    for (int j = 0; j < h; j += LANES) {
        for (int half = 0; half < 2; half++) {
            const Vec a = _mm256_min_epi16(_mm256_max_epi16(vload((half ? them : us) + j), zero), top);
            const Vec wv = vload(w + half * h + j);
            sum[half] = _mm256_add_epi32(sum[half], _mm256_madd_epi16(a, SQUARED ? _mm256_mullo_epi16(a, wv) : wv));
        }
    }
    const __m256i both = _mm256_add_epi32(sum[0], sum[1]);
    __m128i t = _mm_add_epi32(_mm256_castsi256_si128(both), _mm256_extracti128_si256(both, 1));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0x4E));
    t = _mm_add_epi32(t, _mm_shuffle_epi32(t, 0xB1));
    return (uint32_t)_mm_cvtsi128_si32(t);
#endif
}
#endif

uint32_t outputBoth(const int16_t *us, const int16_t *them, const int16_t *w, int h, int qa, int activation) {
#if defined(NETWORK_AVX512) || defined(NETWORK_AVX2)
    return activation == ACTIVATION_CRELU ? outputSum<false>(us, them, w, h, qa) : outputSum<true>(us, them, w, h, qa);
#else
    return (uint32_t)outputHalf(us, w, h, qa, activation) + (uint32_t)outputHalf(them, w + h, h, qa, activation);
#endif
}

}  // namespace

int networkOutput(const Network &net, const Board *board, const Accumulator *acc) {
    const NetworkShape &s = net.shape;
    const int h = s.hidden, ob = networkOutputBucket(s, board);
    const int16_t *w2 = net.w2 + (size_t)ob * 2 * h;
    int32_t sum = (int32_t)outputBoth(acc->values[board->turn], acc->values[!board->turn], w2, h, s.qa, s.activation);
    // The squared sum carries one factor qa too many; it has to go before the bias, which is in
    // units of qa * qb, is added. The division truncates toward zero.
    if (s.activation == ACTIVATION_SCRELU) sum /= s.qa;
    // Widened to 64 bits before the bias and scale can overflow. With qa 255, qb 64 and scale 400,
    // a total of 16320 gives 400.
    const int64_t value = ((int64_t)sum + net.b2[ob]) * s.scale / ((int64_t)s.qa * s.qb);
    return value > NETWORK_VALUE_LIMIT    ? NETWORK_VALUE_LIMIT
           : value < -NETWORK_VALUE_LIMIT ? -NETWORK_VALUE_LIMIT
                                          : (int)value;
}
