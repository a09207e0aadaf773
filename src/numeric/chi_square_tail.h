#pragma once

namespace quillmark {
// The chi-square upper tail through the regularised incomplete gamma function Q(a, x):
// gammq's series (gser) below x = a + 1 and continued fraction (gcf) above it, evaluated
// once for the tail and for its logarithm. The tail is the printed p-value; the logarithm
// stays exact far below the smallest double, where the tail underflows to 0 (a statistic
// of 2000 on 1 degree of freedom has a p-value near 1e-437).

// The tail at one statistic.
struct ChiSquareTail {
  // P(X > statistic), as gammq gives it (ln Gamma by the six-term Lanczos series); 0 where
  // it underflows.
  double p = 1.0;
  // Its natural logarithm (ln Gamma from std::lgamma), finite wherever the statistic is.
  double log_p = 0.0;
  // -log10 of the tail, the LOG10P of association tables (never "-0").
  double minus_log10_p() const;
};

// The tail of the chi-square distribution with `degrees_of_freedom` degrees of freedom at
// `statistic`, as Q(degrees_of_freedom / 2, statistic / 2): {1, 0} at 0, {0, -infinity} at
// infinity. A statistic that is negative or not a number, or fewer than one degree of
// freedom, raises the numerical stop (nrerror, "Invalid arguments in routine gammq").
ChiSquareTail chi_square_tail(double statistic, int degrees_of_freedom);

// The median of the chi-square distribution with `degrees_of_freedom` degrees of freedom
// (0.454936... for one), the denominator of the genomic-control lambda.
double chi_square_median(int degrees_of_freedom);

}  // namespace quillmark
