#pragma once
// The chi-square upper tail through the regularised incomplete gamma function. The tail
// and its logarithm come from one series and one continued fraction; the logarithm stays
// exact far below the smallest double (numeric/log_tail.h).

// P(X > statistic) for X chi-square with `degrees_of_freedom` degrees of freedom, as
// Q(degrees_of_freedom / 2, statistic / 2). A negative statistic or fewer than one degree
// of freedom raises the numerical stop (nrerror, "Invalid arguments in routine gammq").
double chi_square_upper_tail(double statistic, int degrees_of_freedom);

// Natural logarithm of the regularised upper incomplete gamma Q(a, x) for a > 0: 0 where x
// is not above 0, minus infinity where x is infinite.
double log_gamma_upper(double a, double x);
