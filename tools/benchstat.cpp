/*
 * Sorts its own copy of the samples, so the caller's order survives, and returns NaN when there
 * are none.
 */
#include "tools/benchstat.h"

#include <algorithm>
#include <cmath>

double BS_Quantile(std::vector<double> samples, double q)
{
    if (samples.empty()) {
        return std::nan("");
    }
    std::sort(samples.begin(), samples.end());
    // q must lie in 0 to 1. For samples 1, 2, 3, 4 and q 0.5 the position is 1.5 and the result
    // 2.5.
    const double position = q * static_cast<double>(samples.size() - 1);
    const auto below = static_cast<size_t>(std::floor(position));
    // At q 1 the position is the last sample, which has no neighbour above.
    const size_t above = std::min(below + 1, samples.size() - 1);
    const double fraction = position - static_cast<double>(below);
    return samples[below] + (samples[above] - samples[below]) * fraction;
}

double BS_Median(const std::vector<double>& samples)
{
    return BS_Quantile(samples, 0.5);
}
