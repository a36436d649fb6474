#pragma once
#include "image.h"

namespace hinto::capture {

enum class ScalerPath {
  Fastest,   // vector code when the processor has it
  Portable,  // plain C++ with the same fixed-point arithmetic (bit-identical results)
};

// Resamples src to outWidth × outHeight with a Lanczos filter of radius 3, applied separably
// (rows, then columns). When shrinking, the kernel is stretched by the scale factor so every
// source pixel contributes. Edge windows are clipped to the picture and renormalised.
RgbImage resizeLanczos3(const PixelView& src, int outWidth, int outHeight,
                        ScalerPath path = ScalerPath::Fastest);

// The kernel itself: sinc(x) · sinc(x / 3) for |x| < 3, else 0.
double lanczos3(double x);

}  // namespace hinto::capture
