#pragma once
#include <vector>

// Order statistics of a benchmark's samples, by linear interpolation between
// the sorted samples (the usual "type 7" quantile).
double BS_Quantile(std::vector<double> samples, double q);
double BS_Median(const std::vector<double>& samples);
