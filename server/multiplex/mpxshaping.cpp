// SPDX-FileCopyrightText: The Polyband Client developers
// SPDX-License-Identifier: GPL-3.0-or-later

#include "mpxshaping.h"

#include <algorithm>
#include <cmath>

namespace Mpx {

double shapingResponse(double u)
{
    // The inverse transform of cos(pi f td / 4) over |f| <= 2/td, with t = u td:
    // 8 cos(4 pi u) / (pi (1 - 64 u^2)), whose limit at u = 1/8 is 2.
    const double d = 1 - 64 * u * u;
    if (std::fabs(d) < 1e-9)
        return 2.0;
    return 8 * std::cos(4 * Pi * u) / (Pi * d);
}

namespace {

// Flat out to half the width, then a half cosine down to zero.
double taper(double u)
{
    const double a = std::fabs(u) / PulseHalfWidth;
    if (a >= 1)
        return 0;
    if (a <= 0.5)
        return 1;
    const double c = std::cos(Pi * (a - 0.5));
    return c * c;
}

} // namespace

double taperedShaping(double u)
{
    return taper(u) * shapingResponse(u);
}

double symbolResponse(double u)
{
    return taperedShaping(u) - taperedShaping(u - 0.5);
}

double symbolScale()
{
    static const double scale = []() {
        // The worst case: every symbol's sign lines up with its pulse's.
        double peak = 0;
        constexpr int steps = 4096;
        for (int i = 0; i < steps; ++i) {
            const double u = double(i) / steps;
            double sum = 0;
            for (int k = -PulseHalfWidth - 1; k <= PulseHalfWidth + 1; ++k)
                sum += std::fabs(symbolResponse(u - k));
            peak = std::max(peak, sum);
        }
        return 1.0 / peak;
    }();
    return scale;
}

} // namespace Mpx
