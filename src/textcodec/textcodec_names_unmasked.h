// SPDX-License-Identifier: MIT
/*
 * The short-text kernels of the widths without masked loads and stores
 * (SSE2, AVX2), written once over their vector V: a text of up to 127
 * bytes is found and classified in two blocks of plain loads, then
 * copied, or encoded or decoded run by run between its special bytes,
 * without a length pass or a call.  The AVX-512 levels have their own
 * (textcodec_names_masked.h).  Internal linkage, as for everything the
 * kernels share.
 */
#ifndef TEXTCODEC_NAMES_UNMASKED_H
#define TEXTCODEC_NAMES_UNMASKED_H

#include "textcodec_long_text.h"
#include "textcodec_vec128.h"

#include <stdint.h>

namespace
{

/*
 * A short text as these kernels see it: its length, or NAME_END when it is
 * longer or must go the long way, and a bit for each of its special
 * bytes, in[k] in bit k of lo, in[BLOCK + k] in bit k of hi.
 */
struct text_scan {
    size_t len;
    uint64_t lo;
    uint64_t hi;
};

/*
 * The terminator and the special bytes of the block at p, as bits;
 * those past the terminator stay in special, for the caller to drop.
 */
template <class V> __attribute__((always_inline)) inline void scan_block(const char *p, uint64_t *nul, uint64_t *special)
{
    block_of<V> b = block_of<V>::load_unchecked(p);
    *nul = b.equal('\0');
    *special = b.special();
}

/*
 * Finds the end of a short text and its special bytes: the block at in,
 * and when no terminator is in it, the next.  A block is loaded only
 * where it lies within in's page; a text whose blocks would cross the
 * page goes the long way (one in 64 page offsets or fewer).  The loads
 * read past the terminator on purpose (textcodec_memory.h).
 */
template <class V> __attribute__((always_inline)) inline text_scan scan_short_text(const char *in)
{
    size_t here = to_page_end(in);
    text_scan s = {NAME_END, 0, 0};
    uint64_t nul, special;
    if (here < BLOCK)
        return s;
    scan_block<V>(in, &nul, &special);
    if (nul != 0) {
        s.len = (size_t)__builtin_ctzll(nul);
        s.lo = special & first_n(s.len);
    } else if (here >= NAME_END) {
        s.lo = special;
        scan_block<V>(in + BLOCK, &nul, &special);
        if (nul != 0) {
            s.len = BLOCK + (size_t)__builtin_ctzll(nul);
            s.hi = special & first_n(s.len - BLOCK);
        }
    }
    if (s.len < NAME_END && unaddressable(in, s.len + 1))
        s.len = NAME_END;
    return s;
}

/* The first special byte of a short text at or after at, or NAME_END for none. */
inline size_t next_special(const text_scan &s, size_t at)
{
    uint64_t lo = at < BLOCK ? s.lo & ~0ULL << at : 0;
    uint64_t hi = at < BLOCK ? s.hi : at < NAME_END ? s.hi & ~0ULL << (at - BLOCK) : 0;
    return lo != 0 ? (size_t)__builtin_ctzll(lo) : hi != 0 ? BLOCK + (size_t)__builtin_ctzll(hi) : NAME_END;
}

/*
 * Writes the n < 128 bytes at src and a terminator at out, and returns n;
 * in measure mode (out null) only returns it; returns TEXTCODEC_LONG for a
 * text that does not fit.
 */
inline int put_short_text(char *out, const char *src, size_t n, int capacity)
{
    if (!textcodec_fits(out, capacity, n))
        return TEXTCODEC_LONG;
    if (out != NULL) {
        copy_short(out, src, n);
        out[n] = '\0';
    }
    return (int)n;
}

/* c_text_to_kel of a short text that it writes as it stands (c_name_as_it_stands). */
template <class V> TEXTCODEC_SHORT_TEXT_KERNEL short_c_text_to_kel_of(char *out, const char *in, int capacity)
{
    text_scan s = scan_short_text<V>(in);
    if (s.len == 0 || s.len >= NAME_END || !c_name_as_it_stands(in, s.len, s.lo, s.hi))
        return TEXTCODEC_LONG;
    return put_short_text(out, in, s.len, capacity);
}

/*
 * The length of a short text's forms, and in write mode the forms and a
 * terminator at dst: the runs between special bytes copied by copy_run,
 * each special byte in its form.  Every form is at least as long as its
 * byte, so the writes cover dst + len at least, and a run's wide move
 * reads no further into the text than it writes into the output.
 */
template <bool Write> inline size_t encode_short(char *dst, const char *in, const text_scan &s)
{
    char *out = dst;
    size_t made = 0, at = 0;
    for (size_t k = next_special(s, 0); k < NAME_END; k = next_special(s, at)) {
        const byte_form &form = kel_forms.of[(unsigned char)in[k]];
        if (Write) {
            copy_run(dst, in + at, k - at, out + s.len - dst);
            put_escape_form(dst + (k - at), form);
            dst += k - at + (size_t)form.len;
        }
        made += k - at + (size_t)form.len;
        at = k + 1;
    }
    if (Write)
        copy_short(dst, in + at, s.len - at + 1);
    return made + s.len - at;
}

/*
 * raw_text_to_kel of a short text with special bytes.  Every form has at
 * most 4 characters, so a buffer of len + 3 per special byte always holds
 * the text, and the text is written at once; for a smaller one its length
 * is found first.  Apart from the kernel, so that a plain text never
 * pays for this one's frame.
 */
__attribute__((noinline)) inline int short_special_raw_text_to_kel(char *out, const char *in, int capacity, size_t len,
                                                            uint64_t lo, uint64_t hi)
{
    text_scan s = {len, lo, hi};
    // A dense text goes the long way, whose block encoder has no branch per byte.
    if ((size_t)__builtin_popcountll(lo) + (size_t)__builtin_popcountll(hi) > len / 8)
        return TEXTCODEC_LONG;
    if (out == NULL)
        return (int)encode_short<false>(out, in, s);
    size_t most = len + 3 * (size_t)(__builtin_popcountll(lo) + __builtin_popcountll(hi));
    if (!textcodec_fits(out, capacity, most) && !textcodec_fits(out, capacity, encode_short<false>(out, in, s)))
        return TEXTCODEC_LONG;
    return (int)encode_short<true>(out, in, s);
}

/* raw_text_to_kel of a short text. */
template <class V> TEXTCODEC_SHORT_TEXT_KERNEL short_raw_text_to_kel_of(char *out, const char *in, int capacity)
{
    text_scan s = scan_short_text<V>(in);
    if (s.len == 0 || s.len >= NAME_END)
        return TEXTCODEC_LONG;
    if ((s.lo | s.hi) == 0)
        return put_short_text(out, in, s.len, capacity);
    return short_special_raw_text_to_kel(out, in, capacity, s.len, s.lo, s.hi);
}

/*
 * Decodes a body of n < 128 bytes whose special bytes s holds, as
 * kel_text_to_raw's kernel does: returns how long the text becomes, or -1
 * at anything that is not easy.  In write mode, given that length from a
 * measuring pass, writes the text and a terminator at out, as
 * encode_short writes forms: the writes cover out + made, and a run's
 * wide move reads no further into the body than it writes into the
 * output, as an escape has more bytes than its character.
 */
template <bool Write> inline int decode_short(char *out, const char *body, size_t n, const text_scan &s, size_t made)
{
    char *dst = out;
    size_t count = 0, at = 0;
    for (size_t k = next_special(s, 0); k < n; k = next_special(s, at)) {
        char decoded = 0;
        int span = body[k] == '\\' ? decode_common_escape(body + k, body + n, &decoded) : 0;
        if (span == 0)
            return -1;
        if (Write) {
            copy_run(dst, body + at, k - at, out + made - dst);
            dst[k - at] = decoded;
            dst += k - at + 1;
        }
        count += k - at + 1;
        at = k + (size_t)span;
    }
    if (Write) {
        copy_short(dst, body + at, n - at);
        dst[n - at] = '\0';
    }
    return (int)(count + n - at);
}

/*
 * kel_text_to_raw of a short body with special bytes, if its escapes are
 * all common ones (a letter, three octal digits): the body decoded once
 * to see that all of it is easy and how long it becomes, then again into
 * the buffer.  An escape that would read the closing quote is not easy.
 * Apart from the kernel, as for raw_text_to_kel.
 */
__attribute__((noinline)) inline int short_special_kel_text_to_raw(char *out, const char *body, int capacity, size_t n,
                                                            uint64_t lo, uint64_t hi)
{
    text_scan s = {n, lo, hi};
    int made = decode_short<false>(out, body, n, s, 0);
    if (made < 0 || out == NULL)
        return made < 0 ? TEXTCODEC_LONG : made;
    if (!textcodec_fits(out, capacity, (size_t)made))
        return TEXTCODEC_LONG;
    return decode_short<true>(out, body, n, s, (size_t)made);
}

/* kel_text_to_raw of a short text, quoted or not. */
template <class V> TEXTCODEC_SHORT_TEXT_KERNEL short_kel_text_to_raw_of(char *out, const char *in, int capacity)
{
    text_scan s = scan_short_text<V>(in);
    if (s.len == 0 || s.len >= NAME_END)
        return TEXTCODEC_LONG;
    const char *body = in;
    size_t n = s.len;
    // Unbalanced quotes are the long way's to refuse (a text may end in \"
    // and yet open with none), and so is an empty body.
    text_body b = kel_text_body(in, s.len);
    if (!b.balanced || b.len == 0)
        return TEXTCODEC_LONG;
    if (b.start == 1) {
        // The body's bits: all one place down, without the closing quote's.
        body = in + 1;
        n = b.len;
        s.lo = s.lo >> 1 | s.hi << 63;
        s.hi >>= 1;
        if (n < BLOCK)
            s.lo &= first_n(n);
        else
            s.hi &= first_n(n - BLOCK);
    }
    if ((s.lo | s.hi) == 0)
        return put_short_text(out, body, n, capacity);
    return short_special_kel_text_to_raw(out, body, capacity, n, s.lo, s.hi);
}

/*
 * The kernels of a width without masked loads: its name kernels, each of
 * which may decline, and its escape-to-escape decoder.
 */
template <class V> constexpr struct textcodec_kernels unmasked_kernels()
{
    return kernels_of<V>({short_c_text_to_kel_of<V>, false}, {short_kel_text_to_raw_of<V>, false},
                         {short_raw_text_to_kel_of<V>, false}, long_kel_text_to_raw_by_escapes<V>);
}

} // namespace

#endif
