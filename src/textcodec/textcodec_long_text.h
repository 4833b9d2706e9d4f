// SPDX-License-Identifier: MIT
/*
 * The long-text kernels, written once over a vector of W bytes, V, which
 * gives: W; load, load_aligned (W-aligned, so within its page),
 * load_unchecked (within the page, past a text's end on purpose), store,
 * store_in_page, copy (k <= 64 bytes, exactly), to_bits (a mask as a bit
 * per byte); and either by_nibbles (where nibble_lookup) or eq,
 * printable, or_ and andnot.  A mask stays in the vector unit until the
 * one move to bits.
 *
 * A block (block_of<V>) is 64 / W registers, so that every kernel sees 64
 * bytes and a 64-bit mask at every width.  A block with no special byte
 * is stored whole, a sparse one copied run by run between its special
 * bytes, a dense one encoded through the table without a branch per byte;
 * at anything that is not easy the kernel returns, and the exact path
 * goes on there.  A kernel given len never reads past it: the last block
 * of a text, or of the room, is found by specials_at, the one place where
 * a text's end is handled.  raw_text_to_kel's kernel, which finds the
 * terminator itself, reads aligned vectors, which may pass the terminator
 * but never its page.  No kernel reads its output back: a store in flight
 * would stall the load.
 *
 * Included by one file per instruction set, compiled for it; internal
 * linkage, so that no function compiled for a wider set is linked in for
 * a narrower one.
 */
#ifndef TEXTCODEC_LONG_TEXT_H
#define TEXTCODEC_LONG_TEXT_H

#include "textcodec_kernels.h"
#include "textcodec_memory.h"
#include "textcodec_tables.h"
#include "textcodec_vec128.h"

#include <stdint.h>
#include <string.h>


namespace
{

/* ---- Helpers ---------------------------------------------------------- */

/*
 * Writes the form of a byte that is not plain (2 or 4 characters) at p,
 * and no byte after it: the second half of a 4-character form goes to
 * p + 2, that of a 2-character one to a scratch pair, without a branch.
 */
inline void put_escape_form(char *p, const byte_form &f)
{
    static_assert(sizeof f.text == 4, "forms are padded to 4 bytes");
    char scratch[2];
    memcpy(p, f.text, 2);
    memcpy(f.len == 4 ? p + 2 : scratch, f.text + 2, 2);
}

/* Writes any byte's form (1, 2 or 4 characters) at p, and no byte after it. */
inline void put_form(char *p, char ch, const byte_form &f)
{
    if (f.len == 1)
        *p = ch;
    else
        put_escape_form(p, f);
}

/* The first n bits of a block's mask (n <= BLOCK). */
constexpr uint64_t first_n(size_t n)
{
    return n < BLOCK ? (1ULL << n) - 1 : ~0ULL;
}

/*
 * Whether c_text_to_kel writes a name of len bytes as it stands: whether
 * its special bytes (in[k] in bit k of lo, in[BLOCK + k] in bit k of hi)
 * are at most its enclosing quotes, which it copies.
 */
inline bool c_name_as_it_stands(const char *in, size_t len, uint64_t lo, uint64_t hi)
{
    text_body b = kel_text_body(in, len);
    if (b.balanced && b.start == 1) {
        size_t last = len - 1;
        lo &= ~1ULL & ~(last < BLOCK ? 1ULL << last : 0);
        hi &= ~(last >= BLOCK ? 1ULL << (last - BLOCK) : 0);
    }
    return (lo | hi) == 0;
}

/* A block of text in V's registers. */
template <class V> struct block_of {
    static_assert(BLOCK % V::W == 0, "a block is whole vectors");
    static constexpr size_t N = BLOCK / V::W;
    typename V::vec v[N];

    template <typename V::vec (*Load)(const char *)> static block_of load_by(const char *p)
    {
        block_of b;
        #pragma GCC unroll 16
        for (size_t k = 0; k < N; k++)
            b.v[k] = Load(p + k * V::W);
        return b;
    }
    static block_of load(const char *p)
    {
        return load_by<V::load>(p);
    }
    /* The 64 bytes at p, within p's page: read past a text's end on purpose. */
    static block_of load_unchecked(const char *p)
    {
        return load_by<V::load_unchecked>(p);
    }
    void store(char *p) const
    {
        #pragma GCC unroll 16
        for (size_t k = 0; k < N; k++)
            V::store(p + k * V::W, v[k]);
    }
    void store_in_page(char *p) const
    {
        #pragma GCC unroll 16
        for (size_t k = 0; k < N; k++)
            V::store_in_page(p + k * V::W, v[k]);
    }
    uint64_t special() const
    {
        uint64_t bits = 0;
        #pragma GCC unroll 16
        for (size_t k = 0; k < N; k++)
            bits |= special_bytes<V>(v[k]) << (k * V::W);
        return bits;
    }
    uint64_t equal(char c) const
    {
        uint64_t bits = 0;
        #pragma GCC unroll 16
        for (size_t k = 0; k < N; k++)
            bits |= V::to_bits(V::eq(v[k], c)) << (k * V::W);
        return bits;
    }
};

/*
 * The special bytes of the next block of a text, in[i] on, as bits (bit k
 * for in[i + k]), and in *n its bytes: 64, or fewer where fewer are left
 * before len or within `fits`.  Where n is 64, *b holds the block.  The
 * kernels given a length handle the end of a text, and of the room, here
 * and nowhere else, and never read past len: a block cut by the room is
 * loaded whole and its mask cut; the last block of a longer text is the
 * 64 bytes that end with the text, of which only the registers that hold
 * in[i] on are loaded, and its mask moved down; a text shorter
 * than a block is classified byte by byte (a copy aside to load it
 * stalls each load on the copy's stores), up to its first special byte
 * only where FirstOnly says that the caller stops there.
 */
template <class V, bool FirstOnly = false>
__attribute__((always_inline)) inline uint64_t specials_at(const char *in, size_t len, size_t i, size_t fits, block_of<V> *b, size_t *n)
{
    size_t left = len - i;
    *n = left < fits ? left : fits;
    *n = *n < BLOCK ? *n : BLOCK;
    if (left >= BLOCK) {
        *b = block_of<V>::load(in + i);
        return b->special() & first_n(*n);
    }
    if (len >= BLOCK) {
        uint64_t special = 0;
        for (size_t k = (BLOCK - left) / V::W; k < block_of<V>::N; k++)
            special |= special_bytes<V>(V::load(in + len - BLOCK + k * V::W)) << (k * V::W);
        return special >> (BLOCK - left) & first_n(*n);
    }
    uint64_t special = 0;
    for (size_t k = 0; k < *n && !(FirstOnly && special != 0); k++)
        special |= (uint64_t)(kel_forms.of[(unsigned char)in[i + k]].len != 1) << k;
    return special;
}

/* Records in o the characters a kernel made and where its writing ended. */
inline void commit(struct textcodec_output *o, char *dst, size_t made)
{
    if (o->start != NULL)
        o->next = dst;
    o->count += (int)made;
}

/*
 * Where a kernel is in its output: the next byte to write (advanced only
 * when writing), how many characters it made, and the room it had.
 */
struct progress {
    char *dst;
    size_t made;
    size_t room;
    size_t left() const
    {
        return room - made;
    }
};

/*
 * Copies in[i..) a step at a time while no step holds a special byte and
 * the steps fit both the input (len) and the room; returns where the run
 * ends.  A step is four registers (a block at SSE2, four at AVX-512),
 * classified together, one branch per step; four blocks would leave SSE2
 * too few registers for its compares' constants.
 */
template <class V, bool Write>
__attribute__((always_inline)) inline size_t copy_plain_run(const char *in, size_t len, size_t i, progress *p)
{
    constexpr size_t STEP = 4 * V::W, K = STEP / BLOCK;
    static_assert(K >= 1, "a step is whole blocks");
    while (len - i >= STEP && p->left() >= STEP) {
        block_of<V> b[K];
        uint64_t special = 0;
        #pragma GCC unroll 4
        for (size_t k = 0; k < K; k++) {
            b[k] = block_of<V>::load(in + i + k * BLOCK);
            special |= b[k].special();
        }
        if (special != 0)
            break;
        if (Write) {
            // One look at the page for the step's stores.
            bool in_page = to_page_end(p->dst) >= STEP;
            #pragma GCC unroll 4
            for (size_t k = 0; k < K; k++) {
                if (in_page)
                    b[k].store_in_page(p->dst + k * BLOCK);
                else
                    b[k].store(p->dst + k * BLOCK);
            }
            p->dst += STEP;
        }
        p->made += STEP;
        i += STEP;
    }
    return i;
}

/*
 * Loads the aligned block at p into *b while its vectors hold no special
 * byte, in order, and none after the first that holds one, so that every
 * load holds bytes of a text that goes on at least to p: aligned, it
 * never leaves their page, and memcheck takes it for a partial load.
 * Returns whether the whole block is plain.
 */
template <class V> inline bool load_while_plain(const char *p, block_of<V> *b)
{
    #pragma GCC unroll 16
    for (size_t k = 0; k < block_of<V>::N; k++) {
        b->v[k] = V::load_aligned(p + k * V::W);
        if (special_bytes<V>(b->v[k]) != 0)
            return false;
    }
    return true;
}

/*
 * copy_plain_run for a text of unknown length, from the aligned block at
 * `at` on, which holds bytes of the text: block by block while none holds
 * a special byte (the terminator is one), with one look at the room and
 * the page for each four.  Adds what it copied to *i and returns the
 * first block it did not copy.  The loads may read past the terminator,
 * so the sanitizers are told not to look at them; AddressSanitizer is
 * asked instead whether the four blocks are addressable, and where they
 * are not, the caller's look at each block takes them.
 */
template <class V, bool Write>
__attribute__((no_sanitize("address"))) inline const char *copy_plain_blocks(const char *at, progress *p, size_t *i)
{
    while (p->left() >= 4 * BLOCK && !unaddressable(at, 4 * BLOCK)) {
        bool in_page = to_page_end(p->dst) >= 4 * BLOCK;
        size_t k = 0;
        block_of<V> b;
        #pragma GCC unroll 16
        for (; k < 4 * BLOCK; k += BLOCK) {
            if (!load_while_plain<V>(at + k, &b))
                break;
            if (Write && in_page)
                b.store_in_page(p->dst + k);
            else if (Write)
                b.store(p->dst + k);
        }
        if (Write)
            p->dst += k;
        p->made += k;
        *i += k;
        at += k;
        if (k < 4 * BLOCK)
            break;
    }
    return at;
}

/*
 * Copies a run of k bytes (k < 128) from src to dst, where the `certain`
 * bytes from dst on (none where it is negative) are written whatever
 * follows (the run, and the writes after it): where those cover a move of
 * 16, 32 or 64 bytes, one move copies the run and some of what follows
 * it in the source, which is then written again; else the run exactly.
 * No branch on the run's exact length.  The caller sees that src +
 * certain does not pass the text's end.
 */
inline void copy_run(char *dst, const char *src, size_t k, ptrdiff_t certain)
{
    if (k <= 16 && certain >= 16) {
        vec128::store(dst, vec128::load(src));
    } else if (k <= 32 && certain >= 32) {
        memcpy(dst, src, 32);
    } else if (k <= 64 && certain >= 64) {
        memcpy(dst, src, 64);
    } else {
        copy_short(dst, src, k);
    }
}

/* ---- raw_text_to_kel -------------------------------------------------- */

/*
 * A block of n bytes with s special bytes becomes at most n + 3s
 * characters (a form has at most 4).  One with more than DENSE special
 * bytes is dense: the dense strategy stores 4 bytes per byte, the form's
 * and up to 3 after it that the next forms write over (the last three
 * forms are written exactly), so it needs 4n bytes of room.
 */
constexpr unsigned DENSE = BLOCK / 8;

template <class V, bool Write> void encode_dense(const char *block, size_t n, progress *p)
{
    // A form stored as 4 bytes stays within the text while at least 3 more
    // characters follow it: so do all but the last three forms.
    static_assert(DENSE >= 3, "a dense block has more than three forms");
    size_t start = p->made;
    size_t k = 0;
    for (; k + 3 < n; k++) {
        const byte_form &f = kel_forms.of[(unsigned char)block[k]];
        if (Write)
            memcpy(p->dst + (p->made - start), f.text, 4);
        p->made += (size_t)f.len;
    }
    for (; k < n; k++) {
        const byte_form &f = kel_forms.of[(unsigned char)block[k]];
        if (Write)
            put_form(p->dst + (p->made - start), block[k], f);
        p->made += (size_t)f.len;
    }
    if (Write)
        p->dst += p->made - start;
}

template <class V, bool Write>
void encode_sparse(const char *block, size_t n, uint64_t special, progress *p)
{
    size_t at = 0;
    do {
        size_t k = (size_t)__builtin_ctzll(special);
        const byte_form &f = kel_forms.of[(unsigned char)block[k]];
        if (Write) {
            V::copy(p->dst, block + at, k - at);
            put_escape_form(p->dst + (k - at), f);
            p->dst += k - at + (size_t)f.len;
        }
        p->made += k - at + (size_t)f.len;
        at = k + 1;
        special &= special - 1;
    } while (special != 0);
    if (Write) {
        V::copy(p->dst, block + at, n - at);
        p->dst += n - at;
    }
    p->made += n - at;
}

/*
 * Loads the aligned block at p into *b up to its first terminator from
 * byte skip on, and no vector after the terminator's, so that every load
 * holds bytes of the text (see load_while_plain); returns its special
 * bytes and sets *nul to its terminators from skip on.  The terminator is
 * a special byte too: a vector with none has no terminator either, and is
 * not compared with it.
 */
template <class V>
inline uint64_t load_to_terminator(const char *p, size_t skip, block_of<V> *b, uint64_t *nul)
{
    static_assert(!is_plain(0), "the terminator is not plain");
    uint64_t special = 0;
    *nul = 0;
    #pragma GCC unroll 16
    for (size_t k = 0; k < block_of<V>::N; k++) {
        b->v[k] = V::load_aligned(p + k * V::W);
        uint64_t bits = special_bytes<V>(b->v[k]) << (k * V::W);
        if (bits != 0) {
            special |= bits;
            *nul = (V::to_bits(V::eq(b->v[k], '\0')) << (k * V::W)) & ~first_n(skip);
            if (*nul != 0)
                break;
        }
    }
    return special;
}

/*
 * raw_text_to_kel from in[i] to the terminator, in one read: the
 * terminator is found in the same loads that classify the bytes.  The
 * loads are aligned, so that none crosses a page: the first block is the
 * one that holds in[i], with the bytes before it left aside.  They load
 * bytes past the terminator on purpose, within its page, so the
 * sanitizers are told not to look at them (bytes past the text may belong
 * to a freed block), and AddressSanitizer is asked instead, block by
 * block, whether the bytes of the text and its terminator are
 * addressable; at a block that is not, the kernel stops, and the exact
 * path's checked reads report it.  A block without special bytes is
 * stored whole, and the plain blocks after it four at a time.  Returns
 * where it stopped: at the terminator, or at a block the room does not
 * hold.
 */
template <class V, bool Write>
__attribute__((no_sanitize("address"))) size_t raw_text_to_kel_to_end(const char *in, size_t i,
                                                                      struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    const char *at = in + i;
    size_t skip = (size_t)((uintptr_t)at & (BLOCK - 1));
    const char *block = at - skip;
    for (;;) {
        block_of<V> b = {}; // stored only where every vector was loaded
        uint64_t nul;
        uint64_t special = load_to_terminator<V>(block, skip, &b, &nul) >> skip;
        nul >>= skip;
        size_t n = nul != 0 ? (size_t)__builtin_ctzll(nul) : BLOCK - skip;
        if (unaddressable(at, n + (nul != 0 ? 1 : 0)))
            break;
        special &= first_n(n);
        if (special == 0) {
            if (p.left() < n)
                break;
            if (Write) {
                if (n == BLOCK)
                    b.store(p.dst);
                else
                    V::copy(p.dst, at, n);
                p.dst += n;
            }
            p.made += n;
        } else {
            unsigned specials = (unsigned)__builtin_popcountll(special);
            if (p.left() < n + 3 * (size_t)specials)
                break;
            if (specials > DENSE && p.left() >= 4 * n)
                encode_dense<V, Write>(at, n, &p);
            else
                encode_sparse<V, Write>(at, n, special, &p);
        }
        i += n;
        if (nul != 0)
            break;
        block += BLOCK;
        // Within a plain run, the blocks after it four at a time.
        if (special == 0)
            block = copy_plain_blocks<V, Write>(block, &p, &i);
        at = block;
        skip = 0;
    }
    commit(o, p.dst, p.made);
    return i;
}

/* ---- kel_text_to_raw -------------------------------------------------- */

/*
 * Decodes the special bytes of a block one at a time, copying the runs
 * between them; returns how far it got, and *hard when it stopped at an
 * escape or byte that is not easy.  An escape may reach past the block;
 * the next block starts after it.
 */
template <class V, bool Write>
size_t decode_sparse(const char *block, const char *end, size_t n, uint64_t special, progress *p,
                     bool *hard)
{
    size_t at = 0;
    while (special != 0) {
        size_t k = (size_t)__builtin_ctzll(special);
        if (Write) {
            V::copy(p->dst, block + at, k - at);
            p->dst += k - at;
        }
        p->made += k - at;
        at = k;
        char decoded;
        int span = block[k] == '\\' ? decode_common_escape(block + k, end, &decoded) : 0;
        if (span == 0) {
            *hard = true;
            return at;
        }
        if (Write)
            *p->dst++ = decoded;
        p->made += 1;
        at = k + (size_t)span;
        if (at >= n)
            return at;
        special &= ~0ULL << at;
    }
    if (Write) {
        V::copy(p->dst, block + at, n - at);
        p->dst += n - at;
    }
    p->made += n - at;
    return n;
}

template <class V, bool Write>
size_t kel_text_to_raw_kernel(const char *in, size_t len, size_t i, struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    // A block of n bytes never gives more than n characters.
    while (i < len && p.left() > 0) {
        size_t n;
        block_of<V> b;
        uint64_t special = specials_at<V>(in, len, i, p.left(), &b, &n);
        if (special == 0 && n == BLOCK) {
            if (Write) {
                b.store(p.dst);
                p.dst += BLOCK;
            }
            p.made += BLOCK;
            i = copy_plain_run<V, Write>(in, len, i + BLOCK, &p);
            continue;
        }
        bool hard = false;
        i += decode_sparse<V, Write>(in + i, in + len, n, special, &p, &hard);
        if (hard)
            break;
    }
    commit(o, p.dst, p.made);
    return i;
}

/* ---- c_text_to_kel: runs of plain bytes only -------------------------- */

/*
 * c_text_to_kel's kernel stops at every special byte, and the converter
 * calls it again after each: it looks at one register at a time (blocks
 * cost heavy text and prose more than they saved plain text), the last
 * bytes of the text or of the room through specials_at.
 */
template <class V, bool Write>
size_t c_text_to_kel_kernel(const char *in, size_t len, size_t i, struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    while (len - i >= V::W && p.left() >= V::W) {
        typename V::vec v = V::load(in + i);
        uint64_t special = special_bytes<V>(v);
        size_t k = special == 0 ? V::W : (size_t)__builtin_ctzll(special);
        if (Write) {
            if (k == V::W)
                V::store(p.dst, v);
            else
                V::copy(p.dst, in + i, k);
            p.dst += k;
        }
        p.made += k;
        i += k;
        if (k < V::W) {
            commit(o, p.dst, p.made);
            return i;
        }
    }
    if (i < len && p.left() > 0) {
        size_t n;
        block_of<V> b;
        uint64_t special = specials_at<V, true>(in, len, i, p.left(), &b, &n);
        size_t k = special != 0 ? (size_t)__builtin_ctzll(special) : n;
        if (Write) {
            V::copy(p.dst, in + i, k);
            p.dst += k;
        }
        p.made += k;
        i += k;
    }
    commit(o, p.dst, p.made);
    return i;
}

/* ---- kel_text_to_raw from escape to escape ----------------------------- */

/*
 * kel_text_to_raw's kernel for the widths without masked stores: the
 * text is taken a block at a time from wherever the last escape ended,
 * so that the run after an escape is copied with the bytes before the
 * next one, and a run is copied by copy_run against the plain
 * bytes after its escape, which are written whatever comes next: the
 * exact path, or the next run, writes them, unless the room ends first,
 * and the window never reaches past the room.  A window without special
 * bytes is stored whole, then a plain run a step at a time; a dense
 * one, whose runs are too short for a spare move, is decoded as a block.
 * At an escape that is not easy the run before it is copied exactly and
 * the kernel returns; the last bytes of the text or of the room are the
 * block kernel's.
 */
template <class V, bool Write>
size_t kel_text_to_raw_by_escapes(const char *in, size_t len, size_t i, struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    // A window of a block never gives more than its bytes as characters.
    while (len - i >= BLOCK && p.left() >= BLOCK) {
        const char *win = in + i;
        uint64_t special = block_of<V>::load(win).special();
        if (special == 0) {
            if (Write) {
                memcpy(p.dst, win, BLOCK);
                p.dst += BLOCK;
            }
            p.made += BLOCK;
            i = copy_plain_run<V, Write>(in, len, i + BLOCK, &p);
            continue;
        }
        bool hard = false;
        if ((unsigned)__builtin_popcountll(special) > DENSE) {
            i += decode_sparse<V, Write>(win, in + len, BLOCK, special, &p, &hard);
            if (!hard)
                continue;
            commit(o, p.dst, p.made);
            return i;
        }
        size_t at = 0;
        while (special != 0) {
            size_t k = (size_t)__builtin_ctzll(special);
            char decoded = 0;
            int span = win[k] == '\\' ? decode_common_escape(win + k, in + len, &decoded) : 0;
            if (span == 0) {
                if (Write) {
                    copy_short(p.dst, win + at, k - at);
                    p.dst += k - at;
                }
                p.made += k - at;
                at = k;
                hard = true;
                break;
            }
            size_t end = k + (size_t)span;
            special = end < BLOCK ? special & ~0ULL << end : 0;
            if (Write) {
                size_t next = special != 0 ? (size_t)__builtin_ctzll(special) : BLOCK;
                size_t plain_after = next > end ? next - end : 0;
                copy_run(p.dst, win + at, k - at, (ptrdiff_t)(k - at + 1 + plain_after));
                p.dst[k - at] = decoded;
                p.dst += k - at + 1;
            }
            p.made += k - at + 1;
            at = end;
        }
        i += at;
        if (hard) {
            commit(o, p.dst, p.made);
            return i;
        }
    }
    commit(o, p.dst, p.made);
    return i < len ? kel_text_to_raw_kernel<V, Write>(in, len, i, o) : i;
}

/* Runs a kernel in write or measure mode, as the output asks. */
template <size_t (*write)(const char *, size_t, size_t, struct textcodec_output *),
          size_t (*count)(const char *, size_t, size_t, struct textcodec_output *)>
size_t write_or_measure(const char *in, size_t len, size_t i, struct textcodec_output *o)
{
    return o->start != NULL ? write(in, len, i, o) : count(in, len, i, o);
}

template <size_t (*write)(const char *, size_t, struct textcodec_output *),
          size_t (*count)(const char *, size_t, struct textcodec_output *)>
size_t write_or_measure_to_end(const char *in, size_t i, struct textcodec_output *o)
{
    return o->start != NULL ? write(in, i, o) : count(in, i, o);
}

/* The long-text kernels over V, both modes. */
template <class V>
constexpr textcodec_kernel *long_c_text_to_kel = write_or_measure<c_text_to_kel_kernel<V, true>, c_text_to_kel_kernel<V, false>>;
template <class V>
constexpr textcodec_kernel *long_kel_text_to_raw = write_or_measure<kel_text_to_raw_kernel<V, true>, kel_text_to_raw_kernel<V, false>>;
template <class V>
constexpr textcodec_kernel *long_kel_text_to_raw_by_escapes =
    write_or_measure<kel_text_to_raw_by_escapes<V, true>, kel_text_to_raw_by_escapes<V, false>>;
template <class V>
constexpr textcodec_kernel_to_end *long_raw_text_to_kel =
    write_or_measure_to_end<raw_text_to_kel_to_end<V, true>, raw_text_to_kel_to_end<V, false>>;

/*
 * A level's table, built in one place: its name kernels, and its
 * long-text kernels over V, kel_text_to_raw's given where the level
 * decodes its own way.
 */
template <class V>
constexpr struct textcodec_kernels kernels_of(struct textcodec_name_kernel c_text_to_kel,
                                              struct textcodec_name_kernel kel_text_to_raw,
                                              struct textcodec_name_kernel raw_text_to_kel,
                                              textcodec_kernel *kel_text_to_raw_long = long_kel_text_to_raw<V>)
{
    return {c_text_to_kel,       kel_text_to_raw, raw_text_to_kel, long_c_text_to_kel<V>,
            kel_text_to_raw_long, long_raw_text_to_kel<V>};
}

} // namespace

#endif
