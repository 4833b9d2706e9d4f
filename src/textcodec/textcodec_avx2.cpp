// SPDX-License-Identifier: MIT
// The codec's kernels for AVX2: a block in two registers; a short text in
// two blocks of plain loads.
#include "textcodec_convert.h"
#include "textcodec_names_unmasked.h"
#include "textcodec_vec256.h"

// Compiled for AVX2, BMI and BMI2 and no AVX-512, as cpu_has asks of this level.
#if !defined(__AVX2__) || !defined(__BMI__) || !defined(__BMI2__) || defined(__AVX512F__)
#error "textcodec_avx2.cpp is built with another level's flags"
#endif

namespace
{
constexpr struct textcodec_kernels kernels = unmasked_kernels<vec256>();
} // namespace

const struct textcodec_converters textcodec_avx2_converters = converters_of<kernels>();
