#pragma once

#include <vector>

namespace colvane
{
// Transform of a short real signal of n points (a power of two, at least 4), computed as an
// n/2-point complex radix-2 transform on split real/imaginary arrays plus one untangling
// pass. The spectrum is kept "packed": bins 0 and n/2 are real, so bin n/2 rides in the
// imaginary slot of bin 0, and every array is exactly n/2 floats long:
//
//     re: [ X0      | Re X1 | Re X2 | ... | Re X(n/2-1) ]
//     im: [ X(n/2)  | Im X1 | Im X2 | ... | Im X(n/2-1) ]
//
// Neither direction scales: inverse (forward (x)) = n x.
struct SmallFft
{
    int size = 0;                // n, real points
    std::vector<int> bitReverse; // of the n/2-point complex transform
    std::vector<float> twiddleRe, twiddleIm; // per stage h = 1, 2, 4, ...: e^{-i pi j / h}, j < h, at offset h - 1
    std::vector<float> untangleRe, untangleIm; // e^{-i 2 pi k / n}, k < n/2

    void init (int n);

    // x: n real samples. re, im: n/2 floats each (packed spectrum). x may not alias re or im.
    void forward (const float* x, float* re, float* im) const noexcept;

    // re, im: packed spectrum, destroyed. x: n real samples out.
    void inverse (float* re, float* im, float* x) const noexcept;

    // In-place unscaled complex transform of n/2 points, e^{-i...} kernel. Swapping the
    // two arrays gives the inverse kernel.
    void complexForward (float* re, float* im) const noexcept;
};
} // namespace colvane
