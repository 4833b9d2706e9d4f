// SPDX-License-Identifier: MIT
/*
 * The kernels, written once over a vector of W bytes (V), which provides
 * a few primitives:
 *
 *   V::W                  the bytes of a vector, at most 64
 *   V::load(p)            the W bytes at p
 *   V::load_aligned(p)    the W bytes at p, W-aligned, unchecked by
 *                         AddressSanitizer and ThreadSanitizer
 *   V::load_unchecked(p)  the same, unaligned, for the short-text kernels
 *                         (textcodec_names_unmasked.h) of SSE2 and AVX2
 *   V::store(p, v)        all W bytes of v to p
 *   V::store_in_page(p, v)  the same where they lie within one page (the
 *                         AVX-512 store splits one that does not)
 *   V::copy(dst, src, k)  k < W bytes from src to dst, and nothing else
 *   V::to_bits(m)         a mask as a bit for each byte
 *   V::nibble_lookup      whether the width looks bytes up by nibble:
 *                         then V::by_nibbles(v, low, high) gives the
 *                         bytes whose nibbles' entries in two tables of
 *                         16 share a bit; else it compares, with
 *   V::eq(v, c)           a mask of the bytes of v equal to c
 *   V::printable(v)       a mask of the bytes of v from 0x20 to 0x7e
 *   V::or_(a, b), V::andnot(a, b)   a | b, a & ~b of two masks
 *   V::narrower           the vector for the last bytes, or void
 *
 * A mask stays in the vector unit (a vector of 0 and 0xff bytes, or an
 * AVX-512 mask register) until the one move to bits.
 *
 * From these the class of special bytes (those that are not plain) is
 * written once, below, from the rules' list.  A kernel takes its input a
 * block of W bytes at a time: a block with no special byte is stored
 * whole; a sparse one is copied run by run between its special bytes; a
 * dense one is encoded through the table without a branch per byte.  At
 * anything that is not easy it returns, and the exact path takes over
 * there.  A kernel given len reads whole vectors only where all of their
 * bytes lie before len, so it never reads past its input; it leaves the
 * last bytes of a text to a narrower vector, and does the last bytes of
 * the text or of the room one at a time.  raw_text_to_kel's kernel, which
 * finds the terminator itself, reads aligned vectors instead, which may
 * go past the terminator but never past its page.  No kernel reads its
 * output back: a store in flight would stall the load.
 *
 * Included by one source file per instruction set, each compiled for it;
 * everything here has internal linkage, so no function compiled for a
 * wider set can be linked in for a narrower one.
 */
#ifndef TEXTCODEC_LONG_TEXT_H
#define TEXTCODEC_LONG_TEXT_H

#include "textcodec_kernels.h"
#include "textcodec_memory.h"
#include "textcodec_tables.h"
#include "textcodec_vec128.h"

#include <stdint.h>
#include <string.h>

#include <type_traits>
#include <utility>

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

/* The vector for the last bytes of a text: V::narrower, or none. */
template <class V> constexpr bool has_narrower()
{
    return !std::is_void<typename V::narrower>::value;
}

template <class V> struct narrower {
    typedef typename std::conditional<has_narrower<V>(), typename V::narrower, V>::type type;
};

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

/* Stores four plain blocks at p's output, which has room for them, and counts them. */
template <class V, bool Write>
inline void put_four_blocks(progress *p, typename V::vec a, typename V::vec b, typename V::vec c, typename V::vec d)
{
    if (Write) {
        // One look at the page for the four stores.
        if (to_page_end(p->dst) >= 4 * V::W) {
            V::store_in_page(p->dst, a);
            V::store_in_page(p->dst + V::W, b);
            V::store_in_page(p->dst + 2 * V::W, c);
            V::store_in_page(p->dst + 3 * V::W, d);
        } else {
            V::store(p->dst, a);
            V::store(p->dst + V::W, b);
            V::store(p->dst + 2 * V::W, c);
            V::store(p->dst + 3 * V::W, d);
        }
        p->dst += 4 * V::W;
    }
    p->made += 4 * V::W;
}

/*
 * Copies in[i..) four blocks at a time while none of them holds a special
 * byte and they fit both the input (len) and the room; returns where the
 * run ends.  Four blocks are classified together, so that a long plain
 * text costs one branch per 4W bytes.
 */
template <class V, bool Write>
inline size_t copy_plain_run(const char *in, size_t len, size_t i, progress *p)
{
    while (len - i >= 4 * V::W && p->left() >= 4 * V::W) {
        typename V::vec a = V::load(in + i), b = V::load(in + i + V::W);
        typename V::vec c = V::load(in + i + 2 * V::W), d = V::load(in + i + 3 * V::W);
        if ((special_bytes<V>(a) | special_bytes<V>(b) | special_bytes<V>(c) | special_bytes<V>(d)) != 0)
            break;
        put_four_blocks<V, Write>(p, a, b, c, d);
        i += 4 * V::W;
    }
    return i;
}

/*
 * copy_plain_run for a text of unknown length, from the aligned block at
 * `block` on, which holds bytes of the text: four blocks at a time while
 * none holds a special byte (the terminator is one) and the room holds
 * them.  Adds what it copied to *i and returns the first block it did not
 * copy.  A block is loaded only once the one before it is known to hold
 * no terminator, so that every load holds bytes of the text: aligned, it
 * never leaves their page, and memcheck takes it for a partial load.  The
 * loads may read past the terminator, so the sanitizers are told not to
 * look at them; AddressSanitizer is asked instead whether the four blocks
 * are addressable, and where they are not, the caller's look at each
 * block takes them.
 */
template <class V, bool Write>
__attribute__((no_sanitize("address"))) inline const char *copy_plain_blocks(const char *block, progress *p, size_t *i)
{
    while (p->left() >= 4 * V::W) {
        if (unaddressable(block, 4 * V::W))
            break;
        typename V::vec a = V::load_aligned(block);
        if (special_bytes<V>(a) != 0)
            break;
        typename V::vec b = V::load_aligned(block + V::W);
        if (special_bytes<V>(b) != 0)
            break;
        typename V::vec c = V::load_aligned(block + 2 * V::W);
        if (special_bytes<V>(c) != 0)
            break;
        typename V::vec d = V::load_aligned(block + 3 * V::W);
        if (special_bytes<V>(d) != 0)
            break;
        put_four_blocks<V, Write>(p, a, b, c, d);
        *i += 4 * V::W;
        block += 4 * V::W;
    }
    return block;
}

/* ---- raw_text_to_kel -------------------------------------------------- */

/*
 * A block of n bytes with s special bytes becomes at most n + 3s
 * characters (a form has at most 4).  The dense strategy stores 4 bytes
 * per byte, the form's and up to 3 after it that the next forms write
 * over (the last three forms are written exactly), so it needs 4n bytes
 * of room.
 */
template <class V> constexpr unsigned dense_block()
{
    return (unsigned)V::W / 8;
}

template <class V, bool Write> void encode_dense(const char *block, size_t n, progress *p)
{
    // A form stored as 4 bytes stays within the text while at least 3 more
    // characters follow it: so do all but the last three forms.
    static_assert(V::W >= 4, "a dense block has more than three forms");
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
 * raw_text_to_kel from in[i] to the terminator, in one read: the
 * terminator is found in the same loads that classify the bytes.  The
 * loads are aligned, so that none crosses a page: the first one takes
 * the block that holds in[i] and leaves the bytes before it aside.  Each
 * loads bytes past the terminator on purpose, within its page, so the
 * sanitizers are told not to look at the loads (bytes past the text may
 * belong to a freed block), and AddressSanitizer is asked instead,
 * block by block, whether the bytes of the text and its terminator are
 * addressable; at a block that is not, the kernel stops, and the exact
 * path's checked reads report it.  A block without special bytes is
 * stored whole, and the plain blocks after it four at a time.  Returns
 * where it stopped: at the terminator, or where the room ends within a
 * block.
 */
template <class V, bool Write>
__attribute__((no_sanitize("address"))) size_t raw_text_to_kel_to_end(const char *in, size_t i,
                                                                      struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    const char *at = in + i;
    size_t skip = (size_t)((uintptr_t)at & (V::W - 1));
    const char *block = at - skip;
    for (;;) {
        typename V::vec v = V::load_aligned(block);
        // The terminator is a special byte too: a block with none has no
        // terminator either, and is not compared with it.
        static_assert(!is_plain(0), "the terminator is not plain");
        uint64_t special = special_bytes<V>(v) >> skip;
        uint64_t nul = special != 0 ? V::to_bits(V::eq(v, '\0')) >> skip : 0;
        size_t n = nul != 0 ? (size_t)__builtin_ctzll(nul) : V::W - skip;
        if (unaddressable(at, n + (nul != 0 ? 1 : 0)))
            break;
        special &= n < 64 ? (1ULL << n) - 1 : ~0ULL;
        if (special == 0) {
            if (p.left() < n)
                break;
            if (Write) {
                if (n == V::W)
                    V::store(p.dst, v);
                else
                    V::copy(p.dst, at, n);
                p.dst += n;
            }
            p.made += n;
        } else {
            unsigned specials = (unsigned)__builtin_popcountll(special);
            if (p.left() < n + 3 * (size_t)specials)
                break;
            if (specials > dense_block<V>() && p.left() >= 4 * n)
                encode_dense<V, Write>(at, n, &p);
            else
                encode_sparse<V, Write>(at, n, special, &p);
        }
        i += n;
        if (nul != 0)
            break;
        block += V::W;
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
    bool hard = false;
    // A block of n bytes never gives more than n characters.
    while (len - i >= V::W && p.left() >= V::W) {
        typename V::vec v = V::load(in + i);
        uint64_t special = special_bytes<V>(v);
        if (special == 0) {
            if (Write) {
                V::store(p.dst, v);
                p.dst += V::W;
            }
            p.made += V::W;
            i = copy_plain_run<V, Write>(in, len, i + V::W, &p);
            continue;
        }
        i += decode_sparse<V, Write>(in + i, in + len, V::W, special, &p, &hard);
        if (hard)
            break;
    }
    if (!hard && has_narrower<V>() && i < len && len - i < V::W) {
        commit(o, p.dst, p.made);
        return kel_text_to_raw_kernel<typename narrower<V>::type, Write>(in, len, i, o);
    }
    // The last bytes of the text or of the room, one by one.
    while (!hard && i < len && p.made < p.room) {
        char ch = in[i];
        char decoded = ch;
        int span = is_plain((unsigned char)ch) ? 1 : 0;
        if (ch == '\\')
            span = decode_common_escape(in + i, in + len, &decoded);
        if (span == 0)
            break;
        if (Write)
            *p.dst++ = decoded;
        p.made += 1;
        i += (size_t)span;
    }
    commit(o, p.dst, p.made);
    return i;
}

/* ---- c_text_to_kel: runs of plain bytes only -------------------------- */

template <class V, bool Write>
size_t c_text_to_kel_kernel(const char *in, size_t len, size_t i, struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    bool stopped = false;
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
        stopped = k < V::W;
        if (stopped)
            break;
    }
    if (!stopped && has_narrower<V>() && i < len && len - i < V::W) {
        commit(o, p.dst, p.made);
        return c_text_to_kel_kernel<typename narrower<V>::type, Write>(in, len, i, o);
    }
    // The last bytes of the text or of the room, one by one.
    for (; !stopped && i < len && p.made < p.room && is_plain((unsigned char)in[i]); i++) {
        if (Write)
            *p.dst++ = in[i];
        p.made++;
    }
    commit(o, p.dst, p.made);
    return i;
}

/* ---- kel_text_to_raw from escape to escape ----------------------------- */

/* The special bytes of the 64 at p, as bits. */
template <class V, size_t... k> inline uint64_t specials_of_64(const char *p, std::index_sequence<k...>)
{
    return ((special_bytes<V>(V::load(p + k * V::W)) << (k * V::W)) | ...);
}

/* The vector decode_sparse takes for a window of 64 bytes, whose runs copy_exact copies. */
struct text_runs {
    static void copy(char *dst, const char *src, size_t k)
    {
        copy_exact(dst, src, k);
    }
};

/*
 * Copies a run of k bytes, of a text whose next `certain` bytes from src
 * on are written at dst whatever follows (the run, an easy escape's
 * character, and the plain bytes after it): where those cover a move of
 * 16, 32 or 64 bytes, one move copies the run and some of what follows,
 * which is then written again; else the run exactly.
 */
template <class V> inline void copy_run_within(char *dst, const char *src, size_t k, size_t certain)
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

/*
 * kel_text_to_raw's kernel for the widths without masked stores: the
 * text is taken 64 bytes at a time from wherever the last escape ended,
 * so that the run after an escape is copied with the bytes before the
 * next one, and a run is copied by copy_run_within against the plain
 * bytes after its escape, which are written whatever comes next: the
 * exact path, or the next run, writes them, unless the room ends first,
 * and the window never reaches past the room.  A window without special
 * bytes is stored whole, then a plain run four vectors at a time; a dense
 * one, whose runs are too short for a spare move, is decoded as a block.
 * At an escape that is not easy the run before it is copied exactly and
 * the kernel returns; the last bytes of the text or of the room are the
 * block kernel's.
 */
template <class V, bool Write>
size_t kel_text_to_raw_by_escapes(const char *in, size_t len, size_t i, struct textcodec_output *o)
{
    progress p = {o->next, 0, textcodec_room(o)};
    // A window of 64 bytes never gives more than 64 characters.
    while (len - i >= 64 && p.left() >= 64) {
        const char *win = in + i;
        uint64_t special = specials_of_64<V>(win, std::make_index_sequence<64 / V::W>());
        if (special == 0) {
            if (Write) {
                memcpy(p.dst, win, 64);
                p.dst += 64;
            }
            p.made += 64;
            i = copy_plain_run<V, Write>(in, len, i + 64, &p);
            continue;
        }
        bool hard = false;
        if (__builtin_popcountll(special) > 8) {
            i += decode_sparse<text_runs, Write>(win, in + len, 64, special, &p, &hard);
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
            special = end < 64 ? special & ~0ULL << end : 0;
            if (Write) {
                size_t next = special != 0 ? (size_t)__builtin_ctzll(special) : 64;
                size_t plain_after = next > end ? next - end : 0;
                copy_run_within<V>(p.dst, win + at, k - at, k - at + 1 + plain_after);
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
