// SPDX-License-Identifier: MIT
/*
 * The seam between the codec's exact path and its vector kernels, and the
 * choice of kernels.  Internal: tests and the benchmark include it to pick
 * a level; it is not installed.
 *
 * The words the kernels are written in:
 *   plain      a byte that every converter copies as it is; every other
 *              byte is special (the quote, the slash, the bar, the
 *              backslash, control bytes, bytes from 127 on)
 *   form       what raw_text_to_kel writes a byte as: itself, a letter
 *              escape (\n) or three octal digits (\042)
 *   easy       what a kernel does itself: plain runs, every form, and the
 *              common escapes (a letter, or three octal digits up to 127);
 *              everything else is hard, and left to the exact path
 *   the long way   the exact path, as the converters in
 *              textcodec_convert.h take it
 *   room       how many more characters the caller's buffer takes
 *   made       how many characters a kernel has written, or counted in
 *              measure mode
 *   block      64 bytes of text, as the kernels take it at every width:
 *              in one register or several, with a 64-bit mask of its bytes
 *   name       a short text (up to 127 bytes), which a name kernel takes
 *              whole before the long way is tried
 *   place, slot, spread   the VBMI2 encoder's: the four bytes a form may
 *              have, the output bytes a byte is spread to, and that step
 *   level      one instruction set's kernels: SSE2, AVX2, AVX-512 (F and
 *              BW), AVX-512 with VBMI2
 */
#ifndef TEXTCODEC_KERNELS_H
#define TEXTCODEC_KERNELS_H

#include <limits.h>
#include <stddef.h>

/*
 * Where a converter writes: the caller's buffer of capacity + 1 bytes, or
 * nowhere in measure mode (start is null), and how many characters the
 * text has so far.  next and count advance together.
 */
struct textcodec_output {
    char *start;
    char *next;
    int capacity;
    int count;
};

/*
 * How many more characters the text may take: the room left before the
 * terminator's byte, or in measure mode what an int can still count.  The
 * one place where the room is computed.
 */
static inline size_t textcodec_room(const struct textcodec_output *o)
{
    int limit = o->start != NULL ? o->capacity : INT_MAX;
    return limit > o->count ? (size_t)(limit - o->count) : 0;
}

/*
 * Whether a name kernel's whole result of n characters fits the caller's
 * capacity (always, in measure mode): the one place where it is asked.
 */
static inline bool textcodec_fits(const char *out, int capacity, size_t n)
{
    return out == NULL || (capacity >= 0 && (size_t)capacity >= n);
}

/*
 * A kernel consumes the easy part of a converter's input from in[i] on,
 * among its first len bytes, and returns where the exact path resumes
 * (i itself when nothing at in[i] is easy).  For the bytes it consumes it
 * writes at o->next exactly the characters the exact path would write,
 * and no other byte of the buffer changes; it advances o->next and
 * o->count and never beyond textcodec_room(o).  It never fails and prints
 * nothing: whatever could fail is left to the exact path.  It reads no
 * byte outside in[0] to in[len - 1].
 */
typedef size_t textcodec_kernel(const char *in, size_t len, size_t i, struct textcodec_output *o);

/*
 * A kernel that needs no length: as above, but it consumes in[i] on up to
 * the terminator, which it finds itself, and returns where it stopped (at
 * the terminator when all was easy).  It may read past the terminator,
 * but never past the end of the terminator's page.
 */
typedef size_t textcodec_kernel_to_end(const char *in, size_t i, struct textcodec_output *o);

/*
 * A name kernel, for short texts, tried before anything else: it returns
 * the converter's result for the NUL-terminated text in, having written
 * exactly what the converter writes, or declines with TEXTCODEC_LONG,
 * having written nothing, for a text it leaves to the converter (too
 * long, or anything that could fail).  A complete one never declines: it
 * takes the long way itself where it must, so that its call is the
 * converter's last act.  It may read past the terminator, but never past
 * the end of the terminator's page.
 */
typedef int textcodec_text_kernel(char *out, const char *in, int capacity);
enum { TEXTCODEC_LONG = -2 };

/* A level's name kernel for one converter, and whether it is complete. */
struct textcodec_name_kernel {
    textcodec_text_kernel *run;
    bool complete;
};

/* A block: its bytes are the bits of a 64-bit mask. */
constexpr size_t BLOCK = 64;

/*
 * A name is a text of fewer than NAME_END bytes, so that two blocks hold
 * it and its terminator; the name kernels also give a text's length as
 * NAME_END for "not a name".
 */
constexpr size_t NAME_END = 2 * BLOCK;

/*
 * A name kernel is inlined into its converter, which then enters the
 * long way with its arguments still in their registers.
 */
#define TEXTCODEC_SHORT_TEXT_KERNEL __attribute__((always_inline)) inline int

/*
 * One level's kernels; the exact level's consume nothing.  Each level's
 * table is built by kernels_of (textcodec_long_text.h), the exact level's
 * in textcodec.cpp.
 */
struct textcodec_kernels {
    struct textcodec_name_kernel short_c_text_to_kel;
    struct textcodec_name_kernel short_kel_text_to_raw;
    struct textcodec_name_kernel short_raw_text_to_kel;
    textcodec_kernel *c_text_to_kel;   /* runs of plain bytes */
    textcodec_kernel *kel_text_to_raw; /* plain bytes, letter and three-digit octal escapes */
    textcodec_kernel_to_end *raw_text_to_kel; /* every byte */
};

/* One level's converters, each built over that level's kernels. */
struct textcodec_converters {
    textcodec_text_kernel *c_text_to_kel;
    textcodec_text_kernel *kel_text_to_raw;
    textcodec_text_kernel *raw_text_to_kel;
};

/*
 * The converters in use: the widest level this processor runs, chosen
 * once as the program is loaded (before that, the exact level's), so that
 * a converter call costs no check and no atomic load.
 */
extern struct textcodec_converters textcodec_active;

/* The levels, from the exact path alone up; each needs the ones below it. */
enum textcodec_level {
    TEXTCODEC_EXACT,
    TEXTCODEC_SSE2,
    TEXTCODEC_AVX2,
    TEXTCODEC_AVX512,
    TEXTCODEC_AVX512_VBMI2, /* AVX-512 with the byte permutes and compress */
    TEXTCODEC_LEVELS
};

const char *textcodec_level_name(enum textcodec_level level);

/* Whether a level is compiled in and this processor runs it. */
int textcodec_level_supported(enum textcodec_level level);

/* The widest supported level: what the converters use unless told otherwise. */
enum textcodec_level textcodec_best_level(void);

/*
 * For tests and the benchmark: use this supported level from now on.  Not
 * to be called while another thread converts.
 */
void textcodec_use_level(enum textcodec_level level);
enum textcodec_level textcodec_current_level(void);

/* The converters of each level, where compiled in. */
extern const struct textcodec_converters textcodec_exact_converters;
extern const struct textcodec_converters textcodec_sse2_converters;
extern const struct textcodec_converters textcodec_avx2_converters;
extern const struct textcodec_converters textcodec_avx512_converters;
extern const struct textcodec_converters textcodec_vbmi2_converters;

#endif
