// Cluster-mean plausibility of CN and SNP parameter vectors.

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

#include "checks/cluster_checks.h"

namespace quillmark {

namespace {

// A CN layout with the intensity blocks at the head of the vector.
PARA cn_para(int dme, std::vector<int> present) {
  // The layout holds dme + 1 groups of three CN classes: all R means first, then all R log
  // variances from 3 * (dme + 1), 6 * (dme + 1) parameters in all. For two groups the log
  // variances start at 6 and there are 12 parameters, the length cn_vector writes.
  PARA p;
  p.num_cn_classes = 3;
  p.differential_measurement_errors = dme;
  p.cn_class_present = std::move(present);
  p.r_mean_start = 0;
  p.r_logvar_start = 3 * (dme + 1);
  p.num_params = 6 * (dme + 1);
  return p;
}

// Means and standard deviations per group, classes 0, 1, 2.
std::vector<double> cn_vector(const std::vector<std::vector<double>>& means,
                              const std::vector<std::vector<double>>& sds) {
  // Group g puts its three means at 3 * g + k and its three log variances at 3 * groups + 3 * g +
  // k. Each sd is stored as log(sd * sd), so sd 0.2 becomes log 0.04.
  const std::size_t groups = means.size();
  std::vector<double> v(6 * groups);
  for (std::size_t g = 0; g < groups; ++g)
    for (int k = 0; k < 3; ++k) {
      v[3 * g + k] = means[g][k];
      v[3 * groups + 3 * g + k] = std::log(sds[g][k] * sds[g][k]);
    }
  return v;
}

// Each case gives the classes present, the per-group means and sds of classes 0, 1, 2, and whether
// rejection is expected. In 'lower limit of class 1 above that of class 2' the means still rise,
// but sd 0.5 lets class 2 reach further down than class 1 with sd 0.1.
TEST(ClusterChecksCN, Cases) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<int> present;
    std::vector<std::vector<double>> means, sds;
    bool rejected;
  };
  const std::vector<Case> cases = {
      {"rising lower limits", {1, 1, 1}, {{-2.0, -0.5, 0.0}}, {{0.3, 0.6, 0.2}}, 0},
      {"lower limit of class 1 above that of class 2",
       {1, 1, 1},
       {{-2.0, -0.5, 0.0}},
       {{0.3, 0.1, 0.5}},
       1},
      {"equal means", {1, 1, 1}, {{-2.0, -0.5, -0.5}}, {{0.3, 0.2, 0.2}}, 0},
      {"reversed means", {1, 1, 1}, {{-2.0, 0.1, 0.0}}, {{0.3, 0.2, 0.2}}, 1},
      {"class 1 absent breaks the chain", {1, 0, 1}, {{0.5, -0.5, 0.0}}, {{0.1, 0.2, 0.2}}, 0},
      {"class 0 absent", {0, 1, 1}, {{5.0, -0.5, 0.0}}, {{0.1, 0.2, 0.2}}, 0},
      {"NaN mean never rejects", {1, 1, 1}, {{-2.0, nan, 0.0}}, {{0.3, 0.2, 0.2}}, 0},
      {"reversal in the cases alone",
       {1, 1, 1},
       {{-2.0, -0.5, 0.0}, {-2.0, 0.1, 0.0}},
       {{0.3, 0.2, 0.2}, {0.3, 0.2, 0.2}},
       1},
      {"two groups in order",
       {1, 1, 1},
       {{-2.0, -0.5, 0.0}, {-1.9, -0.45, 0.05}},
       {{0.3, 0.2, 0.2}, {0.3, 0.2, 0.2}},
       0},
  };
  for (const Case& c : cases) {
    // The group count fixes the differential-measurement-error count, one group giving 0 and two
    // giving 1, so the PARA layout matches the vector's length.
    const PARA p = cn_para(static_cast<int>(c.means.size()) - 1, c.present);
    // The check returns true for plausible means, so its negation is compared with the expected
    // rejection.
    EXPECT_EQ(!cluster_means_plausible_CN(cn_vector(c.means, c.sds).data(), p), c.rejected)
        << c.name;
  }
}

// SNP layout: R blocks by total class ('I') or allele-specific class ('A'), then B blocks.
PARA snp_para(ArrayType type, std::vector<int> cn_present, std::vector<int> allele_present) {
  // With r = 3, R takes parameters 0 to 5, B means 6 to 11 and B log variances 12 to 17, 18 in
  // all. The allele-specific layout has r = 6, giving R 0 to 11, B means 12 to 17 and B log
  // variances 18 to 23, 24 in all.
  PARA p;
  p.array_type = type;
  p.num_cn_classes = 3;
  p.num_allele_classes = 6;
  p.differential_measurement_errors = 0;
  p.cn_class_present = std::move(cn_present);
  p.allele_class_present = std::move(allele_present);
  const int r = type == ArrayType::kAlleleSpecificR ? 6 : 3;
  p.r_mean_start = 0;
  p.r_logvar_start = r;
  p.b_mean_start = 2 * r;
  p.b_logvar_start = 2 * r + 6;
  p.num_params = 2 * r + 12;
  return p;
}

// A plausible 'I' vector: R means -2, -0.5, 0 (sd 0.3, 0.2, 0.15); B means by class.
std::vector<double> snp_vector_I() {
  // Indices 0-2 are R means, 3-5 R log variances, 6-11 the B means of the six allele classes and
  // 12-17 their log variances, every B sd being 0.05.
  std::vector<double> v(18);
  const double r_mean[3] = {-2.0, -0.5, 0.0};
  const double r_sd[3] = {0.3, 0.2, 0.15};
  const double b_mean[6] = {0.5, 0.0, 1.0, 0.0, 0.5, 1.0};
  for (int k = 0; k < 3; ++k) {
    v[k] = r_mean[k];
    v[3 + k] = std::log(r_sd[k] * r_sd[k]);
  }
  for (int c = 0; c < 6; ++c) {
    v[6 + c] = b_mean[c];
    v[12 + c] = std::log(0.05 * 0.05);
  }
  return v;
}

TEST(ClusterChecksSNP, IlluminaCases) {
  const std::vector<int> all_cn = {1, 1, 1};
  const std::vector<int> all_alleles = {1, 1, 1, 1, 1, 1};
  struct Case {
    const char* name;
    std::vector<int> cn_present;
    // This is a plain function pointer, so each case's lambda must capture nothing.
    void (*change)(std::vector<double>&);
    bool rejected;
  };
  const std::vector<Case> cases = {
      {"plausible", all_cn, [](std::vector<double>&) {}, 0},
      {"zero-copy mean -1.3", all_cn,
       [](std::vector<double>& v) {
         v[0] = -1.3;
         v[1] = -0.5;
       },
       0},
      {"zero-copy mean -1.29", all_cn, [](std::vector<double>& v) { v[0] = -1.29; }, 1},
      {"zero-copy mean -1.29, class absent",
       {0, 1, 1},
       [](std::vector<double>& v) { v[0] = -1.29; },
       0},
      {"R sd 0.39 in class 1", all_cn,
       [](std::vector<double>& v) {
         v[4] = std::log(0.39 * 0.39);
         v[1] = -0.9;
       },
       0},
      {"R sd 0.41 in class 1", all_cn,
       [](std::vector<double>& v) {
         v[4] = std::log(0.41 * 0.41);
         v[1] = -0.9;
       },
       1},
      {"R sd 0.41 in class 0", all_cn, [](std::vector<double>& v) { v[3] = std::log(0.41 * 0.41); },
       0},
      {"B sd 0.24", all_cn, [](std::vector<double>& v) { v[12 + 4] = std::log(0.24 * 0.24); }, 0},
      {"B sd 0.26", all_cn, [](std::vector<double>& v) { v[12 + 2] = std::log(0.26 * 0.26); }, 1},
      {"one sd of clearance", all_cn,
       [](std::vector<double>& v) {
         // Class 1 sd is 0.2 and class 2 sd 0.25, and the means -0.5 and 0 lie 0.5 apart, more
         // than 0.2 + 0.25 = 0.45. In the next case sd 0.35 makes 0.2 + 0.35 = 0.55 exceed the
         // gap, and rejection is expected.
         v[4] = std::log(0.04);
         v[5] = std::log(0.25 * 0.25);
       },
       0},
      {"overlap of one and two copies", all_cn,
       [](std::vector<double>& v) {
         v[4] = std::log(0.04);
         v[5] = std::log(0.35 * 0.35);
       },
       1},
      {"B mean of AB below AA", all_cn, [](std::vector<double>& v) { v[6 + 4] = -0.1; }, 1},
      {"R means reversed", all_cn,
       [](std::vector<double>& v) {
         v[1] = 0.1;
         v[2] = 0.05;
       },
       1},
  };
  // Each case starts from the plausible vector, so the single change it makes is what moves the
  // result.
  for (const Case& c : cases) {
    std::vector<double> v = snp_vector_I();
    c.change(v);
    // Only CN presence varies between cases; every allele class stays present.
    const PARA p = snp_para(ArrayType::kLrrBaf, c.cn_present, all_alleles);
    EXPECT_EQ(!cluster_means_plausible_SNP(v.data(), p), c.rejected)
        << c.name;
  }
}

TEST(ClusterChecksSNP, AffymetrixCases) {
  // R blocks by allele-specific class; means 99, 150, 150, 200, 200, 200 with variance 0.1.
  std::vector<double> v(24);
  // The class 0 R mean starts at 99 against 150 and 200 for the others. The test then finds 100
  // accepted and 100.5 rejected, bracketing where the check turns.
  const double r_mean[6] = {99.0, 150.0, 150.0, 200.0, 200.0, 200.0};
  const double b_mean[6] = {0.5, 0.0, 1.0, 0.0, 0.5, 1.0};
  for (int c = 0; c < 6; ++c) {
    v[c] = r_mean[c];
    v[6 + c] = std::log(0.1);
    v[12 + c] = b_mean[c];
    v[18 + c] = std::log(0.01);
  }
  const PARA p = snp_para(ArrayType::kAlleleSpecificR, {1, 1, 1}, {1, 1, 1, 1, 1, 1});
  EXPECT_TRUE(cluster_means_plausible_SNP(v.data(), p));
  v[0] = 100.0;
  EXPECT_TRUE(cluster_means_plausible_SNP(v.data(), p));
  v[0] = 100.5;
  EXPECT_FALSE(cluster_means_plausible_SNP(v.data(), p));
  // Class 0 is restored first, so the later rejection comes from the B mean alone.
  v[0] = 99.0;
  v[12 + 4] = -0.1;  // B mean of (2,1) below (2,0)
  EXPECT_FALSE(cluster_means_plausible_SNP(v.data(), p));
}

}  // namespace

}  // namespace quillmark
