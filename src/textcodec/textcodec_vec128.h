// SPDX-License-Identifier: MIT
/*
 * Sixteen-byte vectors for the kernels (SSE2), and the exact byte copies
 * that every width's kernels share.  Register primitives only: the
 * algorithms over them are in textcodec_long_text.h and the name files.
 * Internal linkage, as for everything the kernels share.
 */
#ifndef TEXTCODEC_VEC128_H
#define TEXTCODEC_VEC128_H

#include "textcodec_memory.h"

#include <emmintrin.h>
#include <stdint.h>
#include <string.h>

namespace
{

/*
 * Copies k bytes (k <= 64) with at most two overlapping moves of one width,
 * reading only the source.
 */
inline void copy_exact(char *dst, const char *src, size_t k)
{
    if (k >= 32) {
        memcpy(dst, src, 32);
        memcpy(dst + k - 32, src + k - 32, 32);
    } else if (k >= 16) {
        memcpy(dst, src, 16);
        memcpy(dst + k - 16, src + k - 16, 16);
    } else if (k >= 8) {
        memcpy(dst, src, 8);
        memcpy(dst + k - 8, src + k - 8, 8);
    } else if (k >= 4) {
        memcpy(dst, src, 4);
        memcpy(dst + k - 4, src + k - 4, 4);
    } else if (k >= 2) {
        memcpy(dst, src, 2);
        memcpy(dst + k - 2, src + k - 2, 2);
    } else if (k == 1) {
        dst[0] = src[0];
    }
}

/* Copies k <= 128 bytes exactly, with at most four moves. */
inline void copy_short(char *dst, const char *src, size_t k)
{
    size_t first = k < 64 ? k : 64;
    copy_exact(dst, src, first);
    copy_exact(dst + first, src + first, k - first);
}

struct vec128 {
    typedef __m128i vec;
    static constexpr size_t W = 16;

    static vec load(const char *p)
    {
        return _mm_loadu_si128((const __m128i *)p);
    }
    /* The W bytes at p, W-aligned, so within p's page: read past a text's end on purpose. */
    __attribute__((no_sanitize("address", "thread"))) static vec load_aligned(const char *p)
    {
        return _mm_load_si128((const __m128i *)p);
    }
    /* The W bytes at p, within p's page: read past a text's end on purpose. */
    __attribute__((no_sanitize("address", "thread"))) static vec load_unchecked(const char *p)
    {
        return _mm_loadu_si128((const __m128i *)p);
    }
    static void store(char *p, vec v)
    {
        _mm_storeu_si128((__m128i *)p, v);
    }
    static void store_in_page(char *p, vec v)
    {
        store(p, v);
    }
    static void copy(char *dst, const char *src, size_t k)
    {
        copy_exact(dst, src, k);
    }
    typedef __m128i mask;
    static constexpr bool nibble_lookup = false; // SSE2 has no byte shuffle
    static mask eq(vec v, char c)
    {
        return _mm_cmpeq_epi8(v, _mm_set1_epi8(c));
    }
    /* Adding 1 makes exactly the bytes 0x20 to 0x7e positive and above 0x20. */
    static mask printable(vec v)
    {
        return _mm_cmpgt_epi8(_mm_add_epi8(v, _mm_set1_epi8(1)), _mm_set1_epi8(0x20));
    }
    static mask or_(mask a, mask b)
    {
        return _mm_or_si128(a, b);
    }
    static mask andnot(mask a, mask b)
    {
        return _mm_andnot_si128(b, a);
    }
    static uint64_t to_bits(mask m)
    {
        return (uint32_t)_mm_movemask_epi8(m);
    }
};

} // namespace

#endif
