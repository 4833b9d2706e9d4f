// SPDX-License-Identifier: MIT
// The codec's kernels for SSE2, the x86-64 baseline: a block in four
// registers; a short text in two blocks of plain loads.
#include "textcodec_convert.h"
#include "textcodec_names_unmasked.h"
#include "textcodec_vec128.h"

// Compiled for SSE2 and nothing VEX-encoded, as cpu_has asks of this level.
#if !defined(__SSE2__) || defined(__AVX__) || defined(__BMI__) || defined(__BMI2__)
#error "textcodec_sse2.cpp is built with another level's flags"
#endif

namespace
{
constexpr struct textcodec_kernels kernels = unmasked_kernels<vec128>();
} // namespace

const struct textcodec_converters textcodec_sse2_converters = converters_of<kernels>();
