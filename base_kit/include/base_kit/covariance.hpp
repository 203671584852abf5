// The fixed covariances of an odometry message. Pure arithmetic over any 6x6 row-major
// matrix (the message's 36-element array).
#pragma once

#include <vector>

// All 36 entries 0, then the diagonal (0, 7, 14, 21, 28, 35) from the first six of
// `diagonal`, which the start-up checks made sure are there.
template <typename Matrix36>
void FillCovariance(Matrix36& matrix, const std::vector<double>& diagonal) {
  for (int i = 0; i < 36; ++i) matrix[i] = 0;
  for (int i = 0; i < 6; ++i) matrix[i * 7] = diagonal[i];
}
