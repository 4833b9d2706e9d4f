// SPDX-License-Identifier: MIT
/*
 * The memory rules of reading past a text, stated once.  The kernels read
 * whole vectors, and some of them past a text's terminator: such a read
 * stays within the page of bytes that belong to the text, so it cannot
 * fault.  Those reads are not instrumented by the sanitizers (they read
 * past the text on purpose, into bytes that may belong to a freed block);
 * AddressSanitizer is asked instead, through unaddressable(), whether the
 * text and its terminator are addressable, and a text that is not takes
 * the long way, whose checked reads report it.
 *
 * Internal linkage, as for everything the kernels share: each level's
 * file has its own copy, compiled for its instruction set.
 */
#ifndef TEXTCODEC_MEMORY_H
#define TEXTCODEC_MEMORY_H

#include <stddef.h>
#include <stdint.h>

#if defined(__SANITIZE_ADDRESS__)
#define TEXTCODEC_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TEXTCODEC_ADDRESS_SANITIZER 1
#endif
#endif
#ifdef TEXTCODEC_ADDRESS_SANITIZER
#include <sanitizer/asan_interface.h>
#endif

/*
 * For a hot function whose reads past a text are not instrumented:
 * always inlined, but never under a sanitizer, where inlining would make
 * its reads its caller's, and instrumented as such.
 */
#if defined(__SANITIZE_THREAD__)
#define TEXTCODEC_THREAD_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define TEXTCODEC_THREAD_SANITIZER 1
#endif
#endif
#if defined(TEXTCODEC_ADDRESS_SANITIZER) || defined(TEXTCODEC_THREAD_SANITIZER)
#define TEXTCODEC_UNCHECKED_INLINE noinline
#else
#define TEXTCODEC_UNCHECKED_INLINE always_inline
#endif

namespace
{

/* The size of a page: no read past a text may leave the page it starts in. */
constexpr size_t PAGE = 4096;

/* The bytes from p to the end of its page: 1 to PAGE. */
inline size_t to_page_end(const void *p)
{
    return PAGE - ((uintptr_t)p & (PAGE - 1));
}

/*
 * Whether AddressSanitizer holds any of the n bytes at p unaddressable;
 * never, in a build without it.
 */
inline bool unaddressable(const char *p, size_t n)
{
#ifdef TEXTCODEC_ADDRESS_SANITIZER
    return __asan_region_is_poisoned(const_cast<char *>(p), n) != nullptr;
#else
    (void)p, (void)n;
    return false;
#endif
}

} // namespace

#endif
