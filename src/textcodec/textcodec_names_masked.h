// SPDX-License-Identifier: MIT
/*
 * The name kernels of the widths with masked loads and stores (AVX-512
 * F and BW, shared with the VBMI2 level): a short text of up to 127
 * bytes is loaded with two loads, each bounded by its page, and written
 * with masked stores, never a byte outside the result.  What the AVX-512
 * level does with a name is in textcodec_avx512.cpp, what the VBMI2 level
 * does in textcodec_vbmi2.cpp.  Internal linkage, as for everything the
 * kernels share.
 */
#ifndef TEXTCODEC_NAMES_MASKED_H
#define TEXTCODEC_NAMES_MASKED_H

#include "textcodec_long_text.h"
#include "textcodec_vec512.h"

#include <immintrin.h>
#include <stdint.h>

namespace
{

/*
 * A short text, up to 127 bytes, as a short-text kernel sees it: its first
 * block in lo, the next in hi (zero when the text ends in lo), and
 * its length, or NAME_END when the text is longer or must go the long way.
 */
struct short_text {
    __m512i lo;
    __m512i hi;
    size_t len;
};

/*
 * The block at p, or its bytes before p's page ends, and zeros after
 * them: loads that never leave p's page.  The plain load is the intrinsic
 * itself, so that no instrumented helper is called.
 */
__attribute__((no_sanitize("address", "thread"), always_inline)) inline __m512i
load_to_page_end(const char *p, uint64_t *loaded)
{
    size_t here = to_page_end(p);
    *loaded = here >= BLOCK ? ~0ULL : first_bits(here);
    if (__builtin_expect(here >= BLOCK, 1))
        return _mm512_loadu_si512(p);
    return vec512::load_before_page_end(p, here, *loaded);
}

/*
 * Loads a short text: from in to the end of its page, and when no
 * terminator is in the first block, the next block the same way.  The
 * bytes loaded past the terminator may be any bytes, and are never used;
 * the sanitizers are not asked about the loads, but whether the text is
 * addressable (textcodec_memory.h).  A text that does not end within the
 * first load's page and block goes the long way.  With NextLine (VBMI
 * only), a text that ends in the cache line after its first is read from
 * those two aligned lines, not by loads across them: out of cache, such
 * loads kept the next names' misses waiting.  c_text_to_kel's quoted names
 * took longer that way in cache, and do without it.
 */
template <bool NextLine>
__attribute__((no_sanitize("address", "thread"), TEXTCODEC_UNCHECKED_INLINE)) inline short_text
load_short_text(const char *in)
{
    short_text t;
    t.hi = _mm512_setzero_si512();
    // A text that ends in the cache line it starts in is read from that
    // line alone, moved down: out of cache, a load that also touched the
    // next line, which holds other data, cost a second miss.  The bytes
    // after its terminator are then the line's first ones.
    static_assert(BLOCK == 64, "a block is a cache line");
    size_t skip = (uintptr_t)in & (BLOCK - 1);
    __m512i line = _mm512_load_si512(in - skip);
    uint64_t nul = _mm512_testn_epi8_mask(line, line) >> skip;
    if (nul != 0) {
        t.lo = rotate_down(line, skip);
        t.len = (size_t)__builtin_ctzll(nul);
        if (unaddressable(in, t.len + 1))
            t.len = NAME_END;
        return t;
    }
#ifdef __AVX512VBMI__
    const char *next_line = in - skip + BLOCK;
    if (NextLine && skip != 0 && to_page_end(next_line) != PAGE) {
        // The next line is in the first one's page: its load cannot fault.
        __m512i next = _mm512_load_si512(next_line);
        uint64_t nul_next = _mm512_testn_epi8_mask(next, next);
        if (nul_next != 0) {
            t.lo = bytes_from(line, next, (int)skip);
            t.len = BLOCK - skip + (size_t)__builtin_ctzll(nul_next);
            if (t.len >= BLOCK)
                t.hi = rotate_down(next, skip);
            if (unaddressable(in, t.len + 1))
                t.len = NAME_END;
            return t;
        }
    }
#endif
    uint64_t loaded;
    t.lo = load_to_page_end(in, &loaded);
    nul = vec512::to_bits(vec512::eq(t.lo, '\0')) & loaded;
    if (nul != 0) {
        t.len = (size_t)__builtin_ctzll(nul);
    } else if (loaded != ~0ULL) {
        t.len = NAME_END;
    } else {
        t.hi = load_to_page_end(in + BLOCK, &loaded);
        nul = vec512::to_bits(vec512::eq(t.hi, '\0')) & loaded;
        t.len = nul != 0 ? BLOCK + (size_t)__builtin_ctzll(nul) : NAME_END;
    }
    if (t.len < NAME_END && unaddressable(in, t.len + 1))
        t.len = NAME_END;
    return t;
}

/* The bits of lo and of hi that hold the first len bytes of a text. */
inline uint64_t lo_bits(size_t len)
{
    return first_bits(len < BLOCK ? len : BLOCK);
}
inline uint64_t hi_bits(size_t len)
{
    return len > BLOCK ? first_bits(len - BLOCK) : 0;
}

/* The special bytes of a short text: bit k of lo for in[k], of hi for in[BLOCK + k]. */
struct text_bits {
    uint64_t lo;
    uint64_t hi;
};

/*
 * The special bytes of v: with VBMI, by one look-up of the low 7 bits,
 * whose class has the top bit where the byte is special, as the bytes
 * from 128 on have it themselves (fewer steps than the nibble tables).
 */
inline uint64_t name_specials(__m512i v)
{
#ifdef __AVX512VBMI__
    __m512i c = _mm512_permutex2var_epi8(_mm512_load_si512(text_classes.of), v,
                                         _mm512_load_si512(text_classes.of + 64));
    return _mm512_movepi8_mask(_mm512_or_si512(c, v));
#else
    return special_bytes<vec512>(v);
#endif
}

inline text_bits specials_of(const short_text &t)
{
    return {name_specials(t.lo) & lo_bits(t.len), name_specials(t.hi) & hi_bits(t.len)};
}

/* Writes the n < 128 bytes of lo and hi, and a terminator, at out. */
inline void store_text(char *out, __m512i lo, __m512i hi, size_t n)
{
    vec512::masked_store(out, lo_bits(n), lo);
    if (n > BLOCK)
        vec512::masked_store(out + BLOCK, hi_bits(n), hi);
    out[n] = '\0';
}

/*
 * A short text of 1 to 127 bytes that its converter writes as it stands:
 * its length, having written it and its terminator (in measure mode only
 * counted), or TEXTCODEC_LONG where it does not fit.
 */
inline int store_whole_text(char *out, const short_text &t, int capacity)
{
    if (!textcodec_fits(out, capacity, t.len))
        return TEXTCODEC_LONG;
    if (out != NULL)
        store_text(out, t.lo, t.hi, t.len);
    return (int)t.len;
}

/* A name kernel given the text as load_short_text loaded it (lo, hi, len), and its special bytes. */
typedef int textcodec_loaded_kernel(char *out, const char *in, int capacity, __m512i lo, __m512i hi, size_t len,
                                    text_bits special);

/*
 * A name kernel that takes the commonest name itself, 1 to 127 bytes
 * none of them special, as every converter writes one as it stands, and
 * hands any other text to Rest, loaded.  Inlined into the converter, it
 * needs no frame: a plain name costs one load, the class of its bytes and
 * one store, and Rest, a function of its own, pays for the registers the
 * others need.
 */
template <textcodec_loaded_kernel *Rest>
TEXTCODEC_SHORT_TEXT_KERNEL plain_name_first(char *out, const char *in, int capacity)
{
    short_text t = load_short_text<true>(in);
    text_bits special = specials_of(t);
    int whole = t.len == 0 || t.len >= NAME_END || (special.lo | special.hi) != 0
                    ? TEXTCODEC_LONG
                    : store_whole_text(out, t, capacity);
    return whole != TEXTCODEC_LONG ? whole : Rest(out, in, capacity, t.lo, t.hi, t.len, special);
}

/* c_text_to_kel of a short text that it writes as it stands (c_name_as_it_stands). */
TEXTCODEC_SHORT_TEXT_KERNEL short_c_text_to_kel(char *out, const char *in, int capacity)
{
    short_text t = load_short_text<false>(in);
    if (t.len == 0 || t.len >= NAME_END)
        return TEXTCODEC_LONG;
    text_bits special = specials_of(t);
    if (!c_name_as_it_stands(in, t.len, special.lo, special.hi))
        return TEXTCODEC_LONG;
    return store_whole_text(out, t, capacity);
}

} // namespace

#endif
