// The chi-square tail and its logarithm, from one evaluation, against closed forms: erfc
// for 1 degree of freedom (and its asymptotic series where erfc underflows), e^(-x/2) for
// 2, e^(-x/2) (1 + x/2) for 4, and the tail itself elsewhere.
#include "numeric/chi_square_tail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>
#include <vector>

namespace quillmark {

namespace {
// ln erfc(z) for large z: -z^2 - ln(z sqrt(pi)) + ln(1 - 1/(2z^2) + 3/(4z^4) - 15/(8z^6)
// + 105/(16z^8)); the first omitted term is below 1e-12 of the sum for z above 20.
double log_erfc_asymptotic(double z) {
  const double u = 1.0 / (2.0 * z * z);
  const double series = 1.0 - u + 3.0 * u * u - 15.0 * u * u * u + 105.0 * u * u * u * u;
  return -z * z - std::log(z * std::sqrt(std::numbers::pi)) + std::log(series);
}
}  // namespace

TEST(LogChiSquareTail, OneDegreeOfFreedomIsErfc) {
  for (double x : {1e-6, 0.01, 0.4549364, 1.0, 3.841459, 10.0, 29.7, 80.0, 300.0, 1400.0}) {
    const double closed = std::log(std::erfc(std::sqrt(x / 2.0)));
    EXPECT_NEAR(chi_square_tail(x, 1).log_p, closed, 1e-12 * std::max(1.0, std::fabs(closed))) << x;
  }
  // 3.841459 is the 5% point.
  EXPECT_NEAR(chi_square_tail(3.841459, 1).minus_log10_p(), -std::log10(0.05), 1e-6);
}

TEST(LogChiSquareTail, ExactWhereThePValueUnderflows) {
  // erfc is 0 in double beyond z = 27.3 (x = 1490); the log tail keeps going.
  for (double x : {1600.0, 2009.0, 5000.0, 1e5, 1e7}) {
    EXPECT_EQ(std::erfc(std::sqrt(x / 2.0)), 0.0);
    const double closed = log_erfc_asymptotic(std::sqrt(x / 2.0));
    EXPECT_NEAR(chi_square_tail(x, 1).log_p, closed, 1e-12 * std::fabs(closed)) << x;
    EXPECT_NEAR(chi_square_tail(x, 1).minus_log10_p(), -closed / std::log(10.0),
                1e-12 * std::fabs(closed))
        << x;
  }
  // Chi-square 2009 on 1 df: -log10 p = 1004.5 log10(e) + log10(sqrt(1004.5 pi)) + ... = 437.9986.
  EXPECT_NEAR(chi_square_tail(2009.0, 1).minus_log10_p(), 437.9986, 1e-4);
  // Two degrees of freedom: the tail is e^(-x/2) exactly, at any size.
  for (double x : {0.5, 3.0, 40.0, 2000.0, 1e6})
    EXPECT_NEAR(chi_square_tail(x, 2).log_p, -x / 2.0, 1e-12 * x) << x;
}

TEST(LogChiSquareTail, AgreesWithThePlainTailOnMoreDegreesOfFreedom) {
  for (int df : {3, 4, 7, 12}) {
    for (double x : {0.2, 1.0, df - 0.5, df + 2.0, 3.0 * df, 60.0, 200.0}) {
      const double plain = chi_square_tail(x, df).p;
      EXPECT_NEAR(std::exp(chi_square_tail(x, df).log_p), plain, 1e-10 * plain) << df << " " << x;
    }
  }
  EXPECT_EQ(chi_square_tail(0.0, 1).log_p, 0.0);
  EXPECT_EQ(chi_square_tail(0.0, 3).minus_log10_p(), 0.0);
}

TEST(ChiSquareMedian, KnownValues) {
  EXPECT_NEAR(chi_square_median(1), 0.454936423119572, 1e-12);
  EXPECT_NEAR(chi_square_median(2), 2.0 * std::log(2.0), 1e-12);
  for (int df : {3, 5, 10, 40}) EXPECT_NEAR(std::exp(chi_square_tail(chi_square_median(df), df).log_p), 0.5, 1e-12);
}

// One table across the range, each row a closed form of ln Q: the tail P where it is a
// double (to the six-term Lanczos series' 1e-10), 0 where it underflows, and its logarithm
// and LOG10P exact throughout, far beyond the smallest double.
TEST(ChiSquareTail, TailAndLogarithmMatchClosedFormsAcrossTheRange) {
  struct Case {
    double statistic;
    int df;
    double log_q;
  };
  const auto erfc_form = [](double x) {
    const double z = std::sqrt(x / 2.0);
    return z < 20.0 ? std::log(std::erfc(z)) : log_erfc_asymptotic(z);
  };
  const auto four_form = [](double x) { return -x / 2.0 + std::log1p(x / 2.0); };
  std::vector<Case> cases;
  for (const double x : {1e-8, 0.3, 3.841459, 40.0, 700.0, 1400.0, 1600.0, 3000.0, 1e6})
    cases.push_back({x, 1, erfc_form(x)});
  for (const double x : {1e-8, 1.0, 5.991465, 100.0, 1400.0, 1500.0, 2000.0, 1e8})
    cases.push_back({x, 2, -x / 2.0});
  for (const double x : {0.5, 4.0, 9.487729, 150.0, 1450.0, 1600.0, 5000.0})
    cases.push_back({x, 4, four_form(x)});
  const double smallest = std::numeric_limits<double>::min();
  for (const Case& c : cases) {
    const ChiSquareTail tail = chi_square_tail(c.statistic, c.df);
    const double scale = std::max(1.0, std::fabs(c.log_q));
    EXPECT_NEAR(tail.log_p, c.log_q, 1e-12 * scale) << c.df << " " << c.statistic;
    EXPECT_NEAR(tail.minus_log10_p(), -c.log_q / std::numbers::ln10, 1e-12 * scale)
        << c.df << " " << c.statistic;
    const double q = std::exp(c.log_q);
    if (q >= smallest) {
      EXPECT_NEAR(tail.p, q, 1e-9 * q) << c.df << " " << c.statistic;
    } else if (q == 0.0) {
      EXPECT_EQ(tail.p, 0.0) << c.df << " " << c.statistic;
    }
  }
  // The ends of the range, and no "-0" for LOG10P.
  const ChiSquareTail zero = chi_square_tail(0.0, 2);
  EXPECT_EQ(zero.p, 1.0);
  EXPECT_EQ(zero.log_p, 0.0);
  EXPECT_FALSE(std::signbit(zero.minus_log10_p()));
  const ChiSquareTail infinite = chi_square_tail(std::numeric_limits<double>::infinity(), 3);
  EXPECT_EQ(infinite.p, 0.0);
  EXPECT_EQ(infinite.log_p, -std::numeric_limits<double>::infinity());
}

}  // namespace quillmark
