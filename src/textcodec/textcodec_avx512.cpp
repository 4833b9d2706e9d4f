// SPDX-License-Identifier: MIT
/*
 * The codec's kernels for AVX-512 (F and BW): a block in one register; a
 * name as at the AVX2 level, but for c_text_to_kel's, in one masked load
 * and one masked store.
 */
#include "textcodec_convert.h"
#include "textcodec_names_masked.h"
#include "textcodec_names_unmasked.h"

// Compiled for what cpu_has asks of this level: the AVX2 level's and AVX-512 F and BW.
#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__BMI2__) || !defined(__AVX512F__) ||       \
    !defined(__AVX512BW__)
#error "textcodec_avx512.cpp is built with another level's flags"
#endif

namespace
{

/*
 * The names of the AVX2 level, over its 32-byte vectors: this level's own
 * (masked, plain names only) were slower on names with escapes
 * (docs/codec.md).
 */
constexpr struct textcodec_kernels kernels =
    kernels_of<vec512>({short_c_text_to_kel, false}, {short_kel_text_to_raw_of<vec256>, false},
                       {short_raw_text_to_kel_of<vec256>, false});

} // namespace

const struct textcodec_converters textcodec_avx512_converters = converters_of<kernels>();
