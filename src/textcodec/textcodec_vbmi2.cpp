// SPDX-License-Identifier: MIT
/*
 * The codec's kernels for AVX-512 with VBMI and VBMI2: AVX-512's for
 * c_text_to_kel and for long raw text; KEL text decoded a whole block at
 * a time: every escape of a block found at once (its backslash),
 * classified (a letter escape, three octal digits worth at most 127, or
 * anything else) and decoded in place, and the bytes that the escapes
 * lose compressed out, with no branch per escape; names decoded the same
 * way, and escaped by spreading each byte to its form's places.
 */
#include "textcodec_convert.h"
#include "textcodec_names_masked.h"

// Compiled for what cpu_has asks of this level: the AVX-512 level's and VBMI and VBMI2.
#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__BMI2__) || !defined(__AVX512F__) ||       \
    !defined(__AVX512BW__) || !defined(__AVX512VBMI__) || !defined(__AVX512VBMI2__)
#error "textcodec_vbmi2.cpp is built with another level's flags"
#endif

#include <immintrin.h>

namespace
{

static_assert(vec512::W == BLOCK, "a block is one register here");

/*
 * The backslashes of backslash that start an escape: in a run of them,
 * every other one from the first, the run starting outside an escape; in
 * *escaped, the bytes right after those (the second backslash of a \\,
 * the letter or first digit after a start).  No loop over the runs: one
 * subtraction carries through each run at once.
 *
 * Take one run of k backslashes at bits s to s + k - 1 (bit s - 1 clear).
 * X = (backslash << 1) | ODD_BITS has bits s + 1 to s + k set, and bit s
 * too where s is odd.  Within bits s to s + k, X - backslash is
 *   for s even:  ((2^k - 1) << (s + 1)) - ((2^k - 1) << s) = (2^k - 1) << s,
 *                bits s to s + k - 1;
 *   for s odd:   ((2^(k+1) - 1) << s) - ((2^k - 1) << s) = 2^k << s,
 *                bit s + k;
 * with no borrow out of the run.  Flipping the odd bits (^ ODD_BITS) and
 * then the run's own (^ backslash) leaves, either way, bits s + 1, s + 3,
 * ... of the run, and bit s + k where k is odd: the escaped bytes.
 * Outside the runs X - backslash is ODD_BITS, which the first flip
 * clears.  For example, with backslash = 0111 (k = 3, s = 0), in eight
 * bits: X = 10101110, X - backslash = 10100111, ^ ODD_BITS = 00001101,
 * ^ backslash = 00001010: bytes 1 and 3 escaped, 0 and 2 start escapes.
 * A run that reaches bit 63 with k odd escapes a byte of the next block:
 * the caller's overhang.
 */
inline uint64_t escape_starts(uint64_t backslash, uint64_t *escaped)
{
    const uint64_t ODD_BITS = 0xAAAAAAAAAAAAAAAAULL;
    uint64_t odd_run_ends = ((backslash << 1) | ODD_BITS) - backslash;
    *escaped = (odd_run_ends ^ ODD_BITS) ^ backslash;
    return backslash & ~*escaped;
}

/*
 * Byte by byte, the value of three octal digits, the first 0 or 1: each
 * cut to its bits first, so that no shift carries into the next byte.
 */
inline __m512i octal_values(__m512i d1, __m512i d2, __m512i d3)
{
    __m512i seven = _mm512_set1_epi8(7);
    return _mm512_or_si512(_mm512_or_si512(_mm512_slli_epi16(_mm512_and_si512(d1, _mm512_set1_epi8(1)), 6),
                                           _mm512_slli_epi16(_mm512_and_si512(d2, seven), 3)),
                           _mm512_and_si512(d3, seven));
}

/*
 * A block of KEL text decoded: which of its bytes the output keeps, in
 * order, the block with each escape's backslash replaced by its value,
 * where the first byte is that is not easy (64 when none is), and how far
 * the last escape reaches past the block.
 */
struct decoded_block {
    __m512i bytes;
    uint64_t keep;
    size_t hard_at;
    size_t overhang;
};

/*
 * v holds the block, specials its special bytes (special_bytes of v), v1
 * to v3 the bytes 1 to 3 further on (zero past the input), valid the
 * bytes of the block that are input, skipped its first bytes that an
 * escape of the block before took.
 */
__attribute__((always_inline)) inline decoded_block decode_block(__m512i v, uint64_t specials, __m512i v1, __m512i v2,
                                                                 __m512i v3, uint64_t valid, uint64_t skipped)
{
    uint64_t special = (specials | ~valid) & ~skipped;
    uint64_t backslash = vec512::to_bits(vec512::eq(v, '\\')) & valid & ~skipped;
    // The block always starts outside an escape.
    uint64_t escaped;
    uint64_t starts = escape_starts(backslash, &escaped);

    // A letter escape first, as the full decoder tries it first.
    __m512i letter = _mm512_permutex2var_epi8(_mm512_load_si512(letters.of), v1,
                                              _mm512_load_si512(letters.of + 64));
    uint64_t ascii = _mm512_cmplt_epu8_mask(v1, _mm512_set1_epi8((char)0x80));
    uint64_t letter_escapes = starts & ascii & _mm512_test_epi8_mask(letter, letter);

    // Three octal digits, the first 0 or 1 so that the value is at most 127.
    __m512i d1 = _mm512_sub_epi8(v1, _mm512_set1_epi8('0'));
    __m512i d2 = _mm512_sub_epi8(v2, _mm512_set1_epi8('0'));
    __m512i d3 = _mm512_sub_epi8(v3, _mm512_set1_epi8('0'));
    uint64_t octal_ok = _mm512_cmple_epu8_mask(d1, _mm512_set1_epi8(1)) &
                        _mm512_cmple_epu8_mask(d2, _mm512_set1_epi8(7)) &
                        _mm512_cmple_epu8_mask(d3, _mm512_set1_epi8(7));
    uint64_t octal_escapes = starts & ~letter_escapes & octal_ok;
    __m512i octal = octal_values(d1, d2, d3);

    uint64_t hard = (special & ~backslash & ~escaped) | (starts & ~letter_escapes & ~octal_escapes);
    decoded_block b;
    b.hard_at = hard != 0 ? (size_t)__builtin_ctzll(hard) : BLOCK;
    uint64_t lost = (letter_escapes << 1) | (octal_escapes << 1) | (octal_escapes << 2) |
                    (octal_escapes << 3);
    b.keep = first_bits(b.hard_at) & ~lost & ~skipped;
    b.bytes = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(v, letter_escapes, letter), octal_escapes,
                                   octal);
    // Only the last escape can reach past the block: a letter one at 63, an octal one from 61.
    b.overhang = 0;
    if (((letter_escapes >> 63) | (octal_escapes >> 61)) != 0) {
        size_t last = 63 - (size_t)__builtin_clzll(letter_escapes | octal_escapes);
        b.overhang = last + ((letter_escapes >> last) & 1 ? 2 : 4) - BLOCK;
    }
    return b;
}

/* The bytes of in[at..len) that a masked load may take: at most 64. */
inline uint64_t input_from(size_t at, size_t len)
{
    return at >= len ? 0 : first_bits(len - at >= BLOCK ? BLOCK : len - at);
}

/*
 * The blocks are 64 bytes apart whatever they hold, so that the next
 * block's loads never wait for this one's escapes: the bytes of an escape
 * that reach into the next block are skipped there.
 */
template <bool Write>
size_t long_kel_text_to_raw_vbmi2(const char *in, size_t len, size_t i, struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    size_t skip = 0; // the bytes at in[i] that the last escape took
    while (i < len) {
        uint64_t valid = input_from(i, len);
        // A full block is taken with a plain load, which costs less than a masked one.
        __m512i v = valid == ~0ULL ? vec512::load(in + i) : vec512::masked_load(in + i, valid);
        if (skip == 0 && valid == ~0ULL && special_bytes<vec512>(v) == 0 && p.left() >= BLOCK) {
            if (Write) {
                vec512::store(p.dst, v);
                p.dst += BLOCK;
            }
            p.made += BLOCK;
            i = copy_plain_run<vec512, Write>(in, len, i + BLOCK, &p);
            continue;
        }
        // The bytes 1 to 3 further on: with plain loads where they are all
        // in the text, which costs less than a masked one and its look at
        // the page.
        __m512i v1, v2, v3;
        if (len - i >= BLOCK + 3) {
            v1 = vec512::load(in + i + 1);
            v2 = vec512::load(in + i + 2);
            v3 = vec512::load(in + i + 3);
        } else {
            v1 = vec512::masked_load(in + i + 1, input_from(i + 1, len));
            v2 = vec512::masked_load(in + i + 2, input_from(i + 2, len));
            v3 = vec512::masked_load(in + i + 3, input_from(i + 3, len));
        }
        decoded_block b = decode_block(v, special_bytes<vec512>(v), v1, v2, v3, valid, first_bits(skip));
        size_t n = (size_t)__builtin_popcountll(b.keep);
        if (n > p.left())
            break; // the room ends within the block
        if (Write) {
            vec512::masked_store(p.dst, first_bits(n), _mm512_maskz_compress_epi8(b.keep, b.bytes));
            p.dst += n;
        }
        p.made += n;
        if (b.hard_at < BLOCK) {
            i += b.hard_at;
            commit(o, p.dst, p.made);
            return i;
        }
        skip = b.overhang;
        i += BLOCK;
    }
    i += skip;
    commit(o, p.dst, p.made);
    // The room ends here: the kernel of AVX-512 counts it byte by byte.
    return i < len ? kel_text_to_raw_kernel<vec512, Write>(in, len, i, o) : i;
}

/*
 * The forms of the bytes of a vector as four places per byte: the byte
 * itself or a backslash; its letter or first octal digit; its second and
 * third digits.  A place that a byte's form does not have holds 0, which
 * no form holds.  special marks the bytes that are escaped, octal those
 * written in octal.
 */
struct form_places {
    __m512i first, second, third, fourth;
    uint64_t special, octal;
};

/*
 * The places of the bytes of v that bytes marks.  Below 128 one look-up
 * gives a byte's second place, and with it whether the byte is special
 * and how it is written; with Ascii false, a byte from 128 on is written
 * in octal, its first digit '0' + (byte >> 6).  With Ascii true, no byte
 * that bytes marks may be 128 or more.
 */
template <bool Ascii> inline form_places places_of(__m512i v, uint64_t bytes)
{
    form_places p;
    p.second = _mm512_permutex2var_epi8(_mm512_load_si512(second_places.of), v,
                                        _mm512_load_si512(second_places.of + 64));
    p.special = _mm512_mask_test_epi8_mask(bytes, p.second, p.second);
    p.octal = _mm512_mask_testn_epi8_mask(p.special, p.second, _mm512_set1_epi8(NOT_A_FIRST_DIGIT));
    if (!Ascii) {
        // The look-up took the low 7 bits of these: their places are all set here.
        uint64_t high = _mm512_movepi8_mask(v) & bytes;
        const int AND_THEN_OR = 0xEA; // (a & b) | c
        __m512i first_digit = _mm512_ternarylogic_epi32(_mm512_srli_epi16(v, 6), _mm512_set1_epi8(3),
                                                        _mm512_set1_epi8('0'), AND_THEN_OR);
        p.second = _mm512_mask_mov_epi8(p.second, high, first_digit);
        p.special |= high;
        p.octal |= high;
    }
    p.first = _mm512_mask_mov_epi8(v, p.special, _mm512_set1_epi8('\\'));
    p.third = _mm512_maskz_permutexvar_epi8(p.octal, v, _mm512_load_si512(digits.second));
    p.fourth = _mm512_maskz_permutexvar_epi8(p.octal, v, _mm512_load_si512(digits.third));
    return p;
}

/* The length of the forms of len bytes with these places. */
inline size_t forms_length(size_t len, const form_places &p)
{
    return len + (size_t)__builtin_popcountll(p.special) + 2 * (size_t)__builtin_popcountll(p.octal);
}

/*
 * The forms of the bytes from..from + 64 / Slots - 1 (those below n) with
 * places p, packed at the start of the result; *k is their length.  Each
 * byte is spread to Slots slots, which take its places, and the slots
 * that hold 0 are compressed out.  Four slots hold any form (places 0 and
 * 1 from one permute, 2 and 3 from another, with the same indices); two
 * hold a plain byte or a letter escape only, so that a text without octal
 * forms is spread 32 bytes at a time.  No branch on what the bytes are.
 */
template <int Slots> inline __m512i forms_of(const form_places &p, size_t from, size_t n, size_t *k)
{
    static_assert(Slots == 2 || Slots == 4, "a letter escape's two places, or an octal one's four");
    const size_t BYTES = BLOCK / Slots;
    __m512i at = _mm512_add_epi8(_mm512_load_si512(spread<Slots>.of), _mm512_set1_epi8((char)from));
    __m512i forms = _mm512_permutex2var_epi8(p.first, at, p.second);
    if (Slots == 4) {
        const uint64_t LAST_TWO = 0xCCCCCCCCCCCCCCCCULL;
        forms = _mm512_mask_blend_epi8(LAST_TWO, forms, _mm512_permutex2var_epi8(p.third, at, p.fourth));
    }
    uint64_t slots = first_bits((size_t)Slots * (n - from < BYTES ? n - from : BYTES));
    uint64_t keep = _mm512_mask_test_epi8_mask(slots, forms, forms);
    *k = (size_t)__builtin_popcountll(keep);
    return _mm512_maskz_compress_epi8(keep, forms);
}

/* Writes the forms of the first n <= 64 bytes with places p at dst, and returns where they end. */
template <int Slots> inline char *store_forms(char *dst, const form_places &p, size_t n)
{
    for (size_t from = 0; from < n; from += BLOCK / Slots) {
        size_t k;
        __m512i forms = forms_of<Slots>(p, from, n, &k);
        vec512::masked_store(dst, first_bits(k), forms);
        dst += k;
    }
    return dst;
}

int name_to_kel_by_forms(char *out, const char *in, int capacity, __m512i lo, __m512i hi, size_t len);
int name_up_to_16_to_kel(char *out, const char *in, int capacity, __m512i v, size_t len);
int raw_text_to_kel_the_long_way(char *out, const char *in, int capacity);
int name_kel_text_to_raw(char *out, const char *in, int capacity, __m512i lo, __m512i hi, size_t len,
                         text_bits special);

/*
 * raw_text_to_kel of a short text that is not a plain name (those are
 * plain_name_first's, which hands on the rest loaded), complete: the text
 * is handed to one of the functions after the kernels, which take the
 * long way themselves when they must, so that the call is this function's
 * last act, a jump.
 */
__attribute__((noinline)) int name_raw_text_to_kel(char *out, const char *in, int capacity, __m512i lo, __m512i hi,
                                                   size_t len, text_bits)
{
    if (len != 0 && len <= 16)
        return name_up_to_16_to_kel(out, in, capacity, lo, len);
    if (len != 0 && len < NAME_END)
        return name_to_kel_by_forms(out, in, capacity, lo, hi, len);
    return raw_text_to_kel_the_long_way(out, in, capacity);
}

/*
 * Both name kernels are complete: each takes the long way itself.  A
 * plain name is taken before them, apart, so that it pays for no frame:
 * most names are plain, and a program's names mostly alike, so the branch
 * on a plain name is mostly right.
 */
constexpr struct textcodec_kernels kernels =
    kernels_of<vec512>({short_c_text_to_kel, false}, {plain_name_first<name_kel_text_to_raw>, true},
                       {plain_name_first<name_raw_text_to_kel>, true},
                       write_or_measure<long_kel_text_to_raw_vbmi2<true>, long_kel_text_to_raw_vbmi2<false>>);

int raw_text_to_kel_the_long_way(char *out, const char *in, int capacity)
{
    return convert_raw_text_to_kel_long<kernels>(out, in, capacity);
}

/*
 * kel_text_to_raw of a short text's body of n bytes, lo and hi with zeros
 * after it, that holds escapes or other special bytes, as special marks
 * them (so that they are not found again): each vector decoded as one
 * block, the second skipping what an escape of the first took, and the
 * output compressed out of both.  Anything that is not easy, an escape
 * that would read the closing quote included, goes the long way.  Inlined
 * into the name kernel: a call of its own cost texts of 64 to 127 bytes a
 * sixteenth more.
 */
__attribute__((always_inline)) inline int name_body_to_raw_in_two_blocks(char *out, const char *in, int capacity,
                                                                         __m512i lo, __m512i hi, size_t n,
                                                                         text_bits special)
{
    const __m512i zero = _mm512_setzero_si512();
    decoded_block b0 = decode_block(lo, special.lo, bytes_from(lo, hi, 1), bytes_from(lo, hi, 2),
                                    bytes_from(lo, hi, 3), lo_bits(n), 0);
    if (b0.hard_at < (n < BLOCK ? n : BLOCK))
        return convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    size_t made0 = (size_t)__builtin_popcountll(b0.keep);
    decoded_block b1 = {zero, 0, BLOCK, 0};
    if (n > BLOCK && (special.hi | b0.overhang) == 0) {
        // The bytes after the first 64 are mostly few and plain: kept as they are.
        b1.bytes = hi;
        b1.keep = hi_bits(n);
    } else if (n > BLOCK) {
        b1 = decode_block(hi, special.hi, bytes_from(hi, zero, 1), bytes_from(hi, zero, 2),
                          bytes_from(hi, zero, 3), hi_bits(n), first_bits(b0.overhang));
        if (b1.hard_at < n - BLOCK)
            return convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    }
    size_t made = made0 + (size_t)__builtin_popcountll(b1.keep);
    if (!textcodec_fits(out, capacity, made))
        return convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    if (out == NULL)
        return (int)made;
    vec512::masked_store(out, first_bits(made0), _mm512_maskz_compress_epi8(b0.keep, b0.bytes));
    if (n > BLOCK)
        vec512::masked_store(out + made0, first_bits(made - made0), _mm512_maskz_compress_epi8(b1.keep, b1.bytes));
    out[made] = '\0';
    return (int)made;
}

/*
 * kel_text_to_raw of a body of n < 64 bytes, v, with v1 and v2 the same
 * from its second and third byte on: decoded at once, with no branch on
 * what it holds.  One look-up classes the bytes, and the escapes are
 * found from the classes' bits as decode_block finds them: a letter
 * escape's value takes its letter's place, an octal one's its first
 * digit's, and the bytes before and after are compressed out.  Anything
 * that is not easy goes the long way, before anything is written.
 */
__attribute__((noinline)) int name_under_64_to_raw(char *out, const char *in, int capacity, __m512i v, __m512i v1,
                                              __m512i v2, size_t n)
{
    uint64_t valid = first_bits(n);
    __m512i c = _mm512_permutex2var_epi8(_mm512_load_si512(text_classes.of), v,
                                         _mm512_load_si512(text_classes.of + 64));
    // The look-up took the low 7 bits of these: each is special, and nothing else.
    uint64_t high = _mm512_movepi8_mask(v) & valid;
    uint64_t ascii = valid & ~high;
    uint64_t special = _mm512_movepi8_mask(_mm512_or_si512(c, v)) & valid;
    uint64_t letter = _mm512_mask_test_epi8_mask(ascii, c, _mm512_set1_epi8(ESCAPE_LETTER));
    uint64_t first_digit = _mm512_mask_test_epi8_mask(ascii, c, _mm512_set1_epi8(FIRST_OCTAL_DIGIT));
    uint64_t digit = _mm512_mask_test_epi8_mask(ascii, c, _mm512_set1_epi8(OCTAL_DIGIT));
    uint64_t backslash = _mm512_mask_cmpeq_epi8_mask(valid, v, _mm512_set1_epi8('\\'));

    uint64_t escaped;
    uint64_t starts = escape_starts(backslash, &escaped);
    // A letter escape first, as the full decoder tries it first; an
    // escape whose bytes pass the body's end has none of the bits it needs.
    uint64_t letter_escapes = starts & (letter >> 1);
    uint64_t octal_escapes = starts & ~letter_escapes & (first_digit >> 1) & (digit >> 2) & (digit >> 3);
    uint64_t hard = (special & ~backslash & ~escaped) | (starts & ~letter_escapes & ~octal_escapes);
    if (hard != 0)
        return convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    uint64_t keep = valid & ~letter_escapes & ~octal_escapes & ~(octal_escapes << 2) & ~(octal_escapes << 3);
    size_t made = (size_t)__builtin_popcountll(keep);
    if (!textcodec_fits(out, capacity, made))
        return convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    if (out == NULL)
        return (int)made;

    __m512i letter_value = _mm512_permutex2var_epi8(_mm512_load_si512(letters.of), v,
                                                    _mm512_load_si512(letters.of + 64));
    // The digits' characters will do: '0' has none of the bits kept.
    __m512i octal_value = octal_values(v, v1, v2);
    __m512i bytes = _mm512_mask_mov_epi8(_mm512_mask_mov_epi8(v, letter_escapes << 1, letter_value),
                                         octal_escapes << 1, octal_value);
    vec512::masked_store(out, first_bits(made), _mm512_maskz_compress_epi8(keep, bytes));
    out[made] = '\0';
    return (int)made;
}

/*
 * kel_text_to_raw of a short text that is not a plain name (those are
 * plain_name_first's, which hands on the rest loaded), complete: its body
 * (without the quotes) moved down into two vectors with zeros after it.
 * A body with nothing to decode (a quoted plain name) is copied here; one
 * under 64 bytes is decoded at once (in two blocks, 16-byte names take
 * 1.6 times as long), any other in two blocks, inlined here.  Each takes
 * the long way itself when it must, so that the call of the first is this
 * function's last act, a jump.
 */
__attribute__((noinline)) int name_kel_text_to_raw(char *out, const char *in, int capacity, __m512i lo, __m512i hi,
                                                   size_t len, text_bits special)
{
    short_text t = {lo, hi, len};
    if (t.len == 0 || t.len >= NAME_END)
        return convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    // Unbalanced, even where an escape takes the last quote, or empty.
    text_body b = kel_text_body(in, t.len);
    if (!b.balanced || b.len == 0)
        return convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    size_t n = b.len;
    // Under 64 bytes, where the page holds 67, the body and the bytes one
    // and two on are plain loads, which cost less than moving them down.
    const char *body = in + b.start;
    bool loads = t.len < BLOCK && to_page_end(in) >= BLOCK + 3;
    if (loads) {
        lo = vec512::load_unchecked(body);
    } else if (b.start == 1) {
        lo = bytes_from(t.lo, t.hi, 1);
        hi = bytes_from(t.hi, _mm512_setzero_si512(), 1);
    }
    lo = _mm512_maskz_mov_epi8(lo_bits(n), lo);
    hi = _mm512_maskz_mov_epi8(hi_bits(n), hi);
    short_text whole_body = {lo, hi, n};
    // The text's special bytes, moved down with it: those of the body.
    if (b.start == 1)
        special = {special.lo >> 1 | special.hi << (BLOCK - 1), special.hi >> 1};
    special = {special.lo & lo_bits(n), special.hi & hi_bits(n)};
    if ((special.lo | special.hi) == 0) {
        int whole = store_whole_text(out, whole_body, capacity);
        return whole != TEXTCODEC_LONG ? whole : convert_kel_text_to_raw_long<kernels>(out, in, capacity);
    }
    if (n < BLOCK)
        return name_under_64_to_raw(out, in, capacity, lo,
                                    loads ? vec512::load_unchecked(body + 1) : bytes_from(lo, hi, 1),
                                    loads ? vec512::load_unchecked(body + 2) : bytes_from(lo, hi, 2), n);
    return name_body_to_raw_in_two_blocks(out, in, capacity, lo, hi, n, special);
}

/* Writes the forms of a text of len < 128 bytes with places lo and hi, and a terminator, at out. */
template <int Slots> inline void store_text_forms(char *out, const form_places &lo, const form_places &hi, size_t len)
{
    char *end = store_forms<Slots>(out, lo, len < BLOCK ? len : BLOCK);
    if (len > BLOCK)
        end = store_forms<Slots>(end, hi, len - BLOCK);
    *end = '\0';
}

/*
 * raw_text_to_kel of a text of 1 to 127 bytes, lo and hi as
 * load_short_text loaded it: its forms, or the long way where the room is
 * too small.  A text without octal forms, as most names are, is spread two
 * slots a byte: half the spreads of four.
 */
__attribute__((noinline)) int name_to_kel_by_forms(char *out, const char *in, int capacity, __m512i lo, __m512i hi,
                                                   size_t len)
{
    form_places plo = places_of<false>(lo, lo_bits(len)), phi = {};
    size_t total = forms_length(len, plo);
    if (len > BLOCK) {
        phi = places_of<false>(hi, hi_bits(len));
        total += forms_length(0, phi);
    }
    if (!textcodec_fits(out, capacity, total))
        return convert_raw_text_to_kel_long<kernels>(out, in, capacity);
    if (out != NULL && (plo.octal | phi.octal) == 0)
        store_text_forms<2>(out, plo, phi, len);
    else if (out != NULL)
        store_text_forms<4>(out, plo, phi, len);
    return (int)total;
}

/*
 * raw_text_to_kel of a text of len <= 16 bytes, v, plain or not: its
 * forms with one spread, or the long way where the room is too small.
 * Apart from the function above, whose registers and frame it would
 * otherwise set.  A text with a byte from 128 on, rare in a name, is that
 * function's, as the steps for such bytes would cost this one a fifth
 * more.  The terminator's place is known from the places, before the
 * forms are.
 */
__attribute__((noinline)) int name_up_to_16_to_kel(char *out, const char *in, int capacity, __m512i v,
                                                       size_t len)
{
    uint64_t bytes = first_bits(len);
    if ((_mm512_movepi8_mask(v) & bytes) != 0)
        return name_to_kel_by_forms(out, in, capacity, v, _mm512_setzero_si512(), len);
    form_places p = places_of<true>(v, bytes);
    size_t total = forms_length(len, p);
    if (!textcodec_fits(out, capacity, total))
        return convert_raw_text_to_kel_long<kernels>(out, in, capacity);
    if (out == NULL)
        return (int)total;
    size_t k;
    __m512i forms = forms_of<4>(p, 0, len, &k);
    vec512::masked_store(out, first_bits(total), forms);
    out[total] = '\0';
    return (int)total;
}

} // namespace

const struct textcodec_converters textcodec_vbmi2_converters = converters_of<kernels>();
