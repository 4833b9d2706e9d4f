// SPDX-License-Identifier: MIT
/*
 * What the kernels take from the rules (textcodec_rules.h), built at
 * compile time and checked there against the rules: the class of special
 * bytes, written once for every vector width (a list of compares, or two
 * nibble tables), the forms that raw_text_to_kel gives each byte, and
 * the VBMI2 level's look-up tables: each byte's letter value, second
 * place, classes and octal digits, and the spread of a byte to its slots.
 *
 * Internal linkage, as for everything the kernels share.
 */
#ifndef TEXTCODEC_TABLES_H
#define TEXTCODEC_TABLES_H

#include "textcodec_rules.h"

#include <stddef.h>
#include <stdint.h>

#include <utility>

namespace
{

/* ---- The class of special bytes, once for every width ----------------- */

/* Bits 0 to W - 1 set. */
template <class V> constexpr uint64_t all_bytes()
{
    static_assert(V::W >= 1 && V::W <= 64, "one bit per byte in a 64-bit mask");
    return V::W == 64 ? ~0ULL : (1ULL << V::W) - 1;
}

/*
 * A bit for each byte of v that is one of the list's, the compares
 * unrolled with the bytes as constants.
 */
template <class V, const byte_list &list, size_t first, size_t... rest>
constexpr typename V::mask any_of(typename V::vec v, std::index_sequence<first, rest...>)
{
    typename V::mask m = V::eq(v, list.of[first]);
    ((m = V::or_(m, V::eq(v, list.of[rest]))), ...);
    return m;
}

template <class V, const byte_list &list> constexpr typename V::mask any_of(typename V::vec v)
{
    static_assert(list.n >= 1 && list.n <= (int)sizeof list.of, "a list of 1 to 16 bytes");
    return any_of<V, list>(v, std::make_index_sequence<(size_t)list.n>());
}

/*
 * The same class as two tables of 16, for the widths that look bytes up
 * by nibble: a byte is special when the entries of its low and its high
 * nibble share a bit.  Each bit stands for a set of low nibbles that
 * makes a byte special under the high nibbles that have it; built from
 * the rules at compile time.
 */
struct nibble_tables {
    // Repeated for each 16-byte lane of the widest vector, which shuffles lane by lane.
    alignas(64) unsigned char low[64];
    alignas(64) unsigned char high[64];
    int classes;
};

constexpr nibble_tables make_nibble_tables()
{
    nibble_tables t{};
    unsigned sets[16] = {};
    for (int high = 0; high < 16; high++) {
        unsigned set = 0;
        for (int low = 0; low < 16; low++) {
            if (!is_plain((unsigned char)(high << 4 | low)))
                set |= 1u << low;
        }
        if (set == 0)
            continue;
        int c = 0;
        while (c < t.classes && sets[c] != set)
            c++;
        if (c == t.classes)
            sets[t.classes++] = set;
        t.high[high] = (unsigned char)(1u << c);
        for (int low = 0; low < 16; low++) {
            if (set & (1u << low))
                t.low[low] |= (unsigned char)(1u << c);
        }
    }
    for (int k = 16; k < 64; k++) {
        t.low[k] = t.low[k % 16];
        t.high[k] = t.high[k % 16];
    }
    return t;
}

constexpr nibble_tables special_nibbles = make_nibble_tables();
static_assert(special_nibbles.classes <= 8, "one bit of a byte for each set of low nibbles");

/*
 * A bit for each byte of v that is not plain: unprintable, or one of the
 * printable specials; by nibble look-ups where the width has them, else
 * by compares.
 */
template <class V> constexpr uint64_t special_bytes(typename V::vec v)
{
    if constexpr (V::nibble_lookup)
        return V::to_bits(V::by_nibbles(v, special_nibbles.low, special_nibbles.high));
    else
        return ~V::to_bits(V::andnot(V::printable(v), any_of<V, printable_specials>(v))) &
               all_bytes<V>();
}

/* One byte as a vector, so that the class above is checked against the rules at compile time. */
template <bool Nibbles> struct byte_vec {
    typedef unsigned char vec;
    typedef bool mask;
    static constexpr size_t W = 1;
    static constexpr bool nibble_lookup = Nibbles;
    static constexpr mask by_nibbles(vec v, const unsigned char *low, const unsigned char *high)
    {
        return (low[v & 15] & high[v >> 4]) != 0;
    }
    static constexpr mask eq(vec v, char c)
    {
        return v == (unsigned char)c;
    }
    static constexpr mask printable(vec v)
    {
        return is_printable((char)v);
    }
    static constexpr mask or_(mask a, mask b)
    {
        return a || b;
    }
    static constexpr mask andnot(mask a, mask b)
    {
        return a && !b;
    }
    static constexpr uint64_t to_bits(mask m)
    {
        return m ? 1 : 0;
    }
};

constexpr bool special_class_is_the_rules()
{
    for (int code = 0; code < 256; code++) {
        bool plain = is_plain((unsigned char)code);
        if ((special_bytes<byte_vec<false>>((unsigned char)code) != 0) == plain ||
            (special_bytes<byte_vec<true>>((unsigned char)code) != 0) == plain)
            return false;
    }
    return true;
}
static_assert(special_class_is_the_rules(), "the special bytes are exactly those that are not plain");

/* ---- What the kernels know beyond the rules --------------------------- */

/*
 * How raw_text_to_kel writes each byte: its KEL escape, else its C escape,
 * else the byte itself.  Built at compile time from the encoders.
 */
struct byte_form {
    char text[4]; // the form, padded with NULs
    int len;      // 1, 2 or 4
};

struct byte_forms {
    byte_form of[256];
};

constexpr byte_forms make_kel_forms()
{
    byte_forms forms{};
    for (int code = 0; code < 256; code++) {
        char text[ESCAPE_BUFFER] = {};
        int len = kel_escape((char)code, text);
        if (len == 0)
            len = c_escape((char)code, text);
        if (len == 0) {
            text[0] = (char)code;
            len = 1;
        }
        for (int k = 0; k < 4; k++)
            forms.of[code].text[k] = text[k];
        forms.of[code].len = len;
    }
    return forms;
}

constexpr byte_forms kel_forms = make_kel_forms();

static_assert(kel_forms.of[(unsigned char)'A'].len == 1 && kel_forms.of[(unsigned char)'"'].len == 4 &&
                  kel_forms.of[(unsigned char)'\n'].len == 2,
              "a quote is a KEL special first, a newline a letter escape");

/* The plain bytes are exactly those that raw_text_to_kel writes as they are. */
constexpr bool plain_is_unchanged()
{
    for (int code = 0; code < 256; code++) {
        if (is_plain((unsigned char)code) != (kel_forms.of[code].len == 1))
            return false;
    }
    return true;
}
static_assert(plain_is_unchanged(), "plain bytes and one-byte forms must agree");

/* ---- The VBMI2 level's look-up tables ---------------------------------- */

/* For each byte below 128: the character its letter escape stands for, or 0 for none. */
struct byte_table {
    alignas(64) char of[128];
};

constexpr byte_table make_byte_table()
{
    byte_table t{};
    for (int k = 0; k < (int)sizeof c_escape_letters; k++)
        t.of[(unsigned char)c_escape_letters[k]] = c_escape_chars[k];
    return t;
}

constexpr byte_table letters = make_byte_table();
static_assert(letters.of[(unsigned char)'n'] == '\n' && letters.of[(unsigned char)'\\'] == '\\' &&
                  letters.of[(unsigned char)'e'] == 0,
              "ten letters, none of them NUL");

/*
 * For each byte below 128, the second place of the form raw_text_to_kel
 * gives it: 0 for a plain byte, which has none, the letter of a letter
 * escape, or the first digit of an octal one ('0' or '1' below 128).
 */
constexpr byte_table make_second_places()
{
    byte_table t{};
    for (int code = 0; code < 128; code++) {
        if (kel_forms.of[code].len > 1)
            t.of[code] = kel_forms.of[code].text[1];
    }
    return t;
}

constexpr byte_table second_places = make_second_places();
static_assert(second_places.of[(unsigned char)'\n'] == 'n' && second_places.of[(unsigned char)'"'] == '0' &&
                  second_places.of[(unsigned char)'A'] == 0,
              "a newline a letter escape, a quote in octal, a letter plain");

/* The bits that neither first digit below 128 has: every letter has one of them. */
constexpr char NOT_A_FIRST_DIGIT = (char)~('0' | '1');

constexpr bool letters_apart_from_digits()
{
    for (int code = 0; code < 128; code++) {
        bool letter = kel_forms.of[code].len == 2, octal = kel_forms.of[code].len == 4;
        if ((letter && (second_places.of[code] & NOT_A_FIRST_DIGIT) == 0) ||
            (octal && (second_places.of[code] & NOT_A_FIRST_DIGIT) != 0))
            return false;
    }
    return true;
}
static_assert(letters_apart_from_digits(), "one test tells a letter escape from an octal one");

/* For each byte, as the low 6 bits of a permute's index: its second and third octal digit. */
struct digit_tables {
    alignas(64) char second[64];
    alignas(64) char third[64];
};

constexpr digit_tables make_digit_tables()
{
    digit_tables t{};
    for (int code = 0; code < 64; code++) {
        t.second[code] = (char)('0' + ((code >> 3) & 7));
        t.third[code] = (char)('0' + (code & 7));
    }
    return t;
}

constexpr digit_tables digits = make_digit_tables();

/*
 * The permute indices that spread 64 / Slots bytes to Slots slots each:
 * byte j's slots take index j, then 64 + j (its first place and its
 * second, or with four slots, its third and fourth from the other pair of
 * vectors), repeated.
 */
template <int Slots> struct spread_table {
    alignas(64) char of[64];
};

template <int Slots> constexpr spread_table<Slots> make_spread_table()
{
    spread_table<Slots> t{};
    for (int slot = 0; slot < 64; slot++)
        t.of[slot] = (char)(slot / Slots + (slot % 2 == 0 ? 0 : 64));
    return t;
}

template <int Slots> constexpr spread_table<Slots> spread = make_spread_table<Slots>();
static_assert(spread<4>.of[0] == 0 && spread<4>.of[3] == 64 && spread<4>.of[4] == 1 && spread<2>.of[2] == 1 &&
                  spread<2>.of[63] == 64 + 31,
              "four slots a byte from two pairs of vectors, or two from one");

/*
 * For each byte below 128, what decoding a name at once asks of it; a
 * special byte's class has the top bit, as a byte from 128 on has.
 */
enum : unsigned char { TEXT_SPECIAL = 0x80, ESCAPE_LETTER = 2, FIRST_OCTAL_DIGIT = 4, OCTAL_DIGIT = 8 };

constexpr byte_table make_text_classes()
{
    byte_table t{};
    for (int code = 0; code < 128; code++) {
        int c = 0;
        if (!is_plain((unsigned char)code))
            c |= TEXT_SPECIAL;
        if (letters.of[code] != 0)
            c |= ESCAPE_LETTER;
        if (code == '0' || code == '1')
            c |= FIRST_OCTAL_DIGIT;
        if (octal_digit_value((char)code) >= 0)
            c |= OCTAL_DIGIT;
        t.of[code] = (char)c;
    }
    return t;
}

constexpr byte_table text_classes = make_text_classes();
static_assert(text_classes.of[(unsigned char)'\\'] == (char)(TEXT_SPECIAL | ESCAPE_LETTER) &&
                  text_classes.of[(unsigned char)'1'] == (FIRST_OCTAL_DIGIT | OCTAL_DIGIT) &&
                  text_classes.of[(unsigned char)'7'] == OCTAL_DIGIT && text_classes.of[(unsigned char)'z'] == 0,
              "the backslash special and a letter, 1 a first digit, 7 a digit, z nothing");

/* A byte is special exactly where its class (of its low 7 bits) or the byte itself has the top bit. */
constexpr bool text_classes_mark_the_specials()
{
    for (int code = 0; code < 256; code++) {
        bool top = ((text_classes.of[code & 127] | code) & 0x80) != 0;
        if (top == is_plain((unsigned char)code))
            return false;
    }
    return true;
}
static_assert(text_classes_mark_the_specials(), "one look-up finds the special bytes");

} // namespace

#endif
