// The measurement terms summed apart from U and E against add_terms straight into U and E,
// on simulated SNP probes whose classes share R positions ('I' arrays) or not ('A'), with
// one measurement group or one per status: subject after subject into held sums, the same
// doubles bit for bit (the same additions in the same order); class after class from the
// weighted moments of each intensity by status, the same sums up to rounding.

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "core/para.h"
#include "fit/class_models.h"
#include "fit/engine.h"
#include "fit/information.h"
#include "fit/measurement_models.h"
#include "numeric/matrix.h"
#include "sim/simulate.h"
#include "snp_fixture.h"

namespace quillmark {

namespace {

// U (size n) and E (n x n) that start from the same random entries, so that a store of
// an entry that was never loaded would show.
struct Accumulators {
  std::vector<double> U;
  Matrix E;
  Accumulators(int n, std::uint64_t seed) : U(static_cast<std::size_t>(n)), E(n, n) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(seed));
    std::uniform_real_distribution<double> unit(-1.0, 1.0);
    for (double& u : U) u = unit(rng);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) E(i, j) = unit(rng);
  }
  void expect_equal(const Accumulators& other, int n, const char* what) const {
    for (int u = 0; u < n; ++u) ASSERT_EQ(U[u], other.U[u]) << what << " U " << u;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) ASSERT_EQ(E(i, j), other.E(i, j)) << what << " E " << i << "," << j;
  }
  // Within rounding: a relative 1e-11 of the entry, or of 1 where it is smaller.
  void expect_near(const Accumulators& other, int n, const char* what) const {
    const auto close = [](double a, double b) {
      return std::fabs(a - b) <= 1e-11 * std::max(1.0, std::fabs(b));
    };
    for (int u = 0; u < n; ++u) ASSERT_TRUE(close(U[u], other.U[u])) << what << " U " << u;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j)
        ASSERT_TRUE(close(E(i, j), other.E(i, j))) << what << " E " << i << "," << j;
  }
};

TEST(MeasurementTermSums, EqualAddingStraightIntoTheInformation) {
  for (const ArrayType array_type : {ArrayType::kLrrBaf, ArrayType::kAlleleSpecificR})
    for (const bool differential : {false, true}) {
      SimSettings settings;
      settings.num_subjects = 300;
      settings.freq0 = 0.05;
      settings.freq1 = 0.2;
      settings.differential = differential;
      settings.seed = differential ? 5 : 7;
      const SimSubjects subjects = make_subjects(settings);
      const SimProbe probe = make_probe(settings, subjects, 0);
      const SnpProbeCase pc = make_snp_case(settings, subjects, probe, {0, {}, 1, array_type});
      std::vector<int> included;
      ASSERT_EQ(select_fit_subjects(pc.data, included), Outcome::kOk);
      AlleleClassMeasurement m(pc.data, pc.para, included);
      m.update(pc.start.data());
      const int n = pc.para.num_params;
      const int N = static_cast<int>(included.size());
      const int C = m.num_classes();
      ASSERT_GE(C, 3);

      // Posteriors with some below the floor and some exactly at it.
      std::mt19937 rng(11);
      std::uniform_real_distribution<double> unit(0.0, 1.0);
      Posteriors r;
      r.resize(N, C);
      for (int c = 0; c < C; ++c)
        for (int a = 0; a < N; ++a) {
          const double u = unit(rng);
          r(a, c) = u < 0.2 ? 1e-9 : u < 0.25 ? kPosteriorFloor : u;
        }

      // Class after class.
      Accumulators expected(n, 3), summed(n, 3);
      for (int c = 0; c < C; ++c)
        for (int a = 0; a < N; ++a)
          if (!(r(a, c) < kPosteriorFloor))
            m.add_terms(expected.U.data(), Information(expected.E), a, c, r(a, c));
      for (int c = 0; c < C; ++c)
        m.add_class_terms(summed.U.data(), Information(summed.E), c, r.column(c), kPosteriorFloor);
      summed.expect_near(expected, n, "class after class");

      // Subject after subject.
      Accumulators expected2(n, 4), summed2(n, 4);
      m.begin_terms(summed2.U.data(), Information(summed2.E));
      for (int a = 0; a < N; ++a)
        for (int c = 0; c < C; ++c) {
          if (r(a, c) < kPosteriorFloor) continue;
          m.add_terms(expected2.U.data(), Information(expected2.E), a, c, r(a, c));
          m.add_subject_terms(summed2.U.data(), Information(summed2.E), a, c, r(a, c));
        }
      m.end_terms(summed2.U.data(), Information(summed2.E));
      summed2.expect_equal(expected2, n, "subject after subject");
    }
}

// The same for total classes (CN probes): R parameters shared by the two statuses or one
// set per status, classes 0 to 2 or 1 and 2, posteriors under, at and above the floor,
// and the floor 0 that the fits with covariates take.
TEST(MeasurementTermSums, TotalClassesEqualAddingStraightIntoTheInformation) {
  std::mt19937 rng(29);
  std::uniform_real_distribution<double> unit(0.0, 1.0);
  std::normal_distribution<double> lrr(-0.3, 0.6);
  for (const int differential : {0, 1})
    for (const std::vector<int>& present : {std::vector<int>{1, 1, 1}, std::vector<int>{0, 1, 1}})
      for (const double floor : {kPosteriorFloor, 0.0}) {
        PARA para;
        para.num_cn_classes = 3;
        para.cn_class_present = present;
        para.differential_measurement_errors = differential;
        para.r_mean_start = 2;
        para.r_logvar_start = 2 + 3 * (1 + differential);
        para.num_params = para.r_logvar_start + 3 * (1 + differential);
        std::vector<double> theta(static_cast<std::size_t>(para.num_params));
        for (double& t : theta) t = 3.0 * unit(rng) - 2.5;
        DATA data;
        const int N = 203;  // not a multiple of the four lanes
        data.num_subjects = N;
        for (int i = 0; i < N; ++i) {
          data.excluded.push_back(0);
          data.disease_status.push_back(unit(rng) < 0.4 ? 1 : 0);
          data.intensity_r.push_back(lrr(rng));
        }
        std::vector<int> subjects;
        for (int i = 0; i < N; ++i) subjects.push_back(i);
        TotalClassMeasurement m(data, para, subjects);
        m.update(theta.data());
        const int n = para.num_params;
        const int C = m.num_classes();
        Posteriors r;
        r.resize(N, C);
        for (int c = 0; c < C; ++c)
          for (int a = 0; a < N; ++a) {
            const double u = unit(rng);
            r(a, c) = u < 0.2 ? 1e-9 : u < 0.25 ? kPosteriorFloor : u;
          }
        Accumulators expected(n, 5), summed(n, 5);
        for (int c = 0; c < C; ++c)
          for (int a = 0; a < N; ++a)
            if (!(r(a, c) < floor))
              m.add_terms(expected.U.data(), Information(expected.E), a, c, r(a, c));
        for (int c = 0; c < C; ++c)
          m.add_class_terms(summed.U.data(), Information(summed.E), c, r.column(c), floor);
        summed.expect_near(expected, n, differential ? "one set per status" : "shared");
      }
}

}  // namespace

}  // namespace quillmark
