#include "numeric/log_tail.h"

#include <cmath>

double log_chi_square_tail(double statistic, int degrees_of_freedom) {
  return log_gamma_upper(0.5 * degrees_of_freedom, 0.5 * statistic);
}

double minus_log10_chi_square_tail(double statistic, int degrees_of_freedom) {
  const double value = -log_chi_square_tail(statistic, degrees_of_freedom) / std::log(10.0);
  return value == 0.0 ? 0.0 : value;  // no "-0"
}

double chi_square_median(int degrees_of_freedom) {
  // The tail falls from 1 to 0 as the statistic grows; bisect where it is one half.
  double low = 0.0;
  double high = degrees_of_freedom + 10.0;
  const double log_half = std::log(0.5);
  for (int step = 0; step < 200; ++step) {
    const double mid = 0.5 * (low + high);
    if (log_chi_square_tail(mid, degrees_of_freedom) > log_half) low = mid;
    else high = mid;
  }
  return 0.5 * (low + high);
}
