// The column kernels of the fits with covariates and the sieve against their formulas
// written subject by subject: lengths that fill the four lanes or leave a tail of one to
// three subjects, sums that start away from zero (the kernels add to them), posteriors
// under the floor left out, and subjects whose joint weights sum to zero.

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "fit/column_kernels.h"

namespace quillmark {

namespace {

constexpr int kLengths[] = {1, 3, 4, 6, 13};

std::vector<double> uniform(int n, double lo, double hi, std::mt19937& rng) {
  std::uniform_real_distribution<double> draw(lo, hi);
  std::vector<double> v(static_cast<std::size_t>(n));
  for (double& x : v) x = draw(rng);
  return v;
}

std::vector<double> statuses(int n, std::mt19937& rng) {
  std::vector<double> y(static_cast<std::size_t>(n));
  for (double& x : y) x = static_cast<double>(rng() % 2);
  return y;
}

void expect_close(double got, double want, const char* what, int n, int u, int v = -1) {
  EXPECT_NEAR(got, want, 1e-12 * (1.0 + std::fabs(want)))
      << what << " n=" << n << " u=" << u << " v=" << v;
}

// Random inputs of covariate_moments for n subjects, C classes, D disease coefficients and
// a head of H positions (the sums U0 and E0 the kernel adds to start away from zero), and
// the kernel's result against the sums written subject by subject.
struct CovariateInputs {
  CovariateInputs(int n_, int C_, int D_, int H_, std::mt19937& rng) : n(n_), C(C_), D(D_), H(H_) {
    for (int c = 0; c < C * D; ++c) design.push_back(uniform(n, -2.0, 2.0, rng));
    for (int c = 0; c < C; ++c) joint1.push_back(uniform(n, 0.1, 3.0, rng));
    for (int c = 0; c < C; ++c) rho.push_back(uniform(n, 0.0, 1.0, rng));
    joint0 = uniform(C, 0.2, 2.0, rng);
  }
  // The columns as the kernel reads them (total set by the caller).
  CovariateColumns columns(const int* slots) {
    design_p.clear();
    joint1_p.clear();
    rho_p.clear();
    for (const auto& col : design) design_p.push_back(col.data());
    for (const auto& col : joint1) joint1_p.push_back(col.data());
    for (const auto& col : rho) rho_p.push_back(col.data());
    CovariateColumns in;
    in.C = C;
    in.D = D;
    in.H = H;
    in.design = design_p.data();
    in.joint0 = joint0.data();
    in.joint1 = joint1_p.data();
    in.slot = slots;
    in.total = total.data();
    return in;
  }
  // Runs the kernel from U0, E0 and compares with U, E (upper triangle; the lower one must
  // be left as it was).
  void expect_kernel_gives(const CovariateColumns& in, const std::vector<double>& U0,
                           const std::vector<double>& E0, const std::vector<double>& U,
                           const std::vector<double>& E) {
    std::vector<double> Uk = U0, Ek = E0;
    std::vector<double> work(static_cast<std::size_t>(H + 1) * n);
    covariate_moments(in, y.data(), rho_p.data(), n, Uk.data(), Ek.data(), work.data());
    for (int u = 0; u < H; ++u) {
      expect_close(Uk[u], U[u], "U", n, u);
      for (int v = 0; v < H; ++v)
        if (v >= u)
          expect_close(Ek[u * H + v], E[u * H + v], "E", n, u, v);
        else
          EXPECT_EQ(Ek[u * H + v], E0[u * H + v]) << "lower triangle written, n=" << n;
    }
  }

  int n, C, D, H;
  std::vector<std::vector<double>> design, joint1, rho;  // design: column c D + u
  std::vector<double> joint0, total, y;
  std::vector<const double*> design_p, joint1_p, rho_p;
};

TEST(ColumnKernels, ScaleByStatusTimesGivesTheDoublesOfItsTwoPasses) {
  // other * (x * factor of the status) against scale_by_status and the product after it:
  // equal doubles at every tail length, nothing written past the column.
  const StatusPair factor{{1.0 / 0.21, 1.0 / 0.37}};
  for (const int n : kLengths) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(53 + n));
    const std::vector<double> x = uniform(n, 0.0, 1.0, rng);
    const std::vector<double> other = uniform(n, 0.0, 4.0, rng);
    const std::vector<double> y = statuses(n, rng);
    std::vector<double> want = x;
    want.push_back(-7.0);
    scale_by_status(want.data(), y.data(), n, factor);
    for (int a = 0; a < n; ++a) want[a] = other[a] * want[a];
    std::vector<double> got(static_cast<std::size_t>(n) + 1, -7.0);
    scale_by_status_times(got.data(), x.data(), y.data(), n, factor, other.data());
    for (int a = 0; a <= n; ++a) ASSERT_EQ(got[a], want[a]) << "n=" << n << " a=" << a;
  }
}

TEST(ColumnKernels, CovariateMomentsEqualTheSumsSubjectBySubject) {
  // Three classes, two of them with a frequency slot (3 and 4 after three coefficients).
  constexpr int C = 3, D = 3, H = 5;
  const int slots[C] = {-1, 3, 4};
  for (const int n : kLengths) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(7 + n));
    CovariateInputs in(n, C, D, H, rng);
    const auto& design = in.design;
    const auto& joint1 = in.joint1;
    const auto& rho = in.rho;
    const std::vector<double>& joint0 = in.joint0;
    in.total = uniform(n, 1.0, 9.0, rng);
    in.y = statuses(n, rng);
    const std::vector<double>& total = in.total;
    const std::vector<double>& y = in.y;
    const std::vector<double> U0 = uniform(H, -1.0, 1.0, rng);
    const std::vector<double> E0 = uniform(H * H, -1.0, 1.0, rng);

    // The formulas, subject by subject.
    std::vector<double> U = U0, E = E0;
    for (int a = 0; a < n; ++a) {
      std::vector<double> M1(H, 0.0), M2(H * H, 0.0);
      for (int c = 0; c < C; ++c) {
        const double w = joint1[c][a];
        for (int u = 0; u < D; ++u) {
          const double Au = design[c * D + u][a];
          U[u] += y[a] * rho[c][a] * Au;
          M1[u] += w * Au;
          for (int v = u; v < D; ++v) M2[u * H + v] += w * Au * design[c * D + v][a];
          if (slots[c] >= 0) M2[u * H + slots[c]] += w * Au;
        }
        if (slots[c] >= 0) {
          U[slots[c]] += rho[c][a];
          M1[slots[c]] += joint0[c] + w;
          M2[slots[c] * H + slots[c]] += joint0[c] + w;
        }
      }
      for (int u = 0; u < H; ++u) {
        U[u] -= M1[u] / total[a];
        for (int v = u; v < H; ++v)
          E[u * H + v] += M2[u * H + v] / total[a] - M1[u] * M1[v] / (total[a] * total[a]);
      }
    }

    in.expect_kernel_gives(in.columns(slots), U0, E0, U, E);
  }
}

TEST(ColumnKernels, CovariateMomentsOfAlleleClassesEqualTheNormalisedLawSubjectBySubject) {
  // Allele-specific classes (k, l): the B-allele logit's position last (5), frequency slots
  // 3 and 4 for k = 1 and k = 3, k = 2 the reference level; posteriors under the floor.
  constexpr int C = 5, D = 3, H = 6, G = H - 1;
  const int k[C] = {1, 2, 2, 2, 3};
  const int l[C] = {0, 0, 1, 2, 1};
  const int slots[C] = {3, -1, -1, -1, 4};
  const double p_B = 0.37, floor = 0.3;
  double delta[C], binomial[C];
  for (int c = 0; c < C; ++c) {
    delta[c] = l[c] - k[c] * p_B;
    binomial[c] = k[c] * p_B * (1.0 - p_B);
  }
  for (const int n : kLengths) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(11 + n));
    CovariateInputs in(n, C, D, H, rng);
    const auto& design = in.design;
    const auto& joint1 = in.joint1;
    const auto& rho = in.rho;
    const std::vector<double>& joint0 = in.joint0;
    in.y = statuses(n, rng);
    const std::vector<double>& y = in.y;
    in.total.assign(static_cast<std::size_t>(n), 0.0);
    std::vector<double>& total = in.total;
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < C; ++c) total[a] += joint0[c] + joint1[c][a];
    const std::vector<double> U0 = uniform(H, -1.0, 1.0, rng);
    const std::vector<double> E0 = uniform(H * H, -1.0, 1.0, rng);

    // The statistic t(y, c) = (y A(c, z_a), indicator of the slot, delta(c)) under the
    // normalised law P_a(y, c), and the data part of the classes above the floor.
    std::vector<double> U = U0, E = E0;
    const auto statistic = [&](int a, int status, int c) {
      std::vector<double> t(H, 0.0);
      for (int u = 0; u < D; ++u) t[u] = status * design[c * D + u][a];
      if (slots[c] >= 0) t[slots[c]] = 1.0;
      t[G] = delta[c];
      return t;
    };
    for (int a = 0; a < n; ++a) {
      std::vector<double> mean(H, 0.0);
      double mean_k = 0.0;
      for (int c = 0; c < C; ++c)
        for (int status = 0; status < 2; ++status) {
          const double P = (status == 0 ? joint0[c] : joint1[c][a]) / total[a];
          const std::vector<double> t = statistic(a, status, c);
          for (int u = 0; u < H; ++u) {
            U[u] -= P * t[u];
            mean[u] += P * t[u];
            for (int v = u; v < H; ++v) E[u * H + v] += P * t[u] * t[v];
          }
          mean_k += P * k[c];
        }
      for (int u = 0; u < H; ++u)
        for (int v = u; v < H; ++v) E[u * H + v] -= mean[u] * mean[v];
      E[G * H + G] -= p_B * (1.0 - p_B) * mean_k;
      for (int c = 0; c < C; ++c) {
        if (rho[c][a] < floor) continue;
        const std::vector<double> t = statistic(a, static_cast<int>(y[a]), c);
        for (int u = 0; u < H; ++u) U[u] += rho[c][a] * t[u];
        E[G * H + G] += rho[c][a] * binomial[c];
      }
    }

    CovariateColumns columns = in.columns(slots);
    columns.delta = delta;
    columns.binomial = binomial;
    columns.floor = floor;
    in.expect_kernel_gives(columns, U0, E0, U, E);
  }
}

TEST(ColumnKernels, LogisticTermsEqualTheSumsSubjectBySubject) {
  constexpr int D = 3;
  constexpr double kFloor = 0.25;
  for (const int n : kLengths) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(31 + n));
    std::vector<std::vector<double>> design;
    for (int u = 0; u < D; ++u) design.push_back(uniform(n, -2.0, 2.0, rng));
    const std::vector<double> p = uniform(n, 0.01, 0.99, rng);
    const std::vector<double> rho = uniform(n, 0.0, 1.0, rng);  // about a quarter under the floor
    const std::vector<double> y = statuses(n, rng);
    const std::vector<double> U0 = uniform(D, -1.0, 1.0, rng);
    const std::vector<double> E0 = uniform(D * D, -1.0, 1.0, rng);

    std::vector<double> U = U0, E = E0;
    for (int a = 0; a < n; ++a) {
      if (rho[a] < kFloor) continue;
      for (int u = 0; u < D; ++u) {
        U[u] += rho[a] * (y[a] - p[a]) * design[u][a];
        for (int v = u; v < D; ++v)
          E[u * D + v] += rho[a] * p[a] * (1.0 - p[a]) * design[u][a] * design[v][a];
      }
    }

    std::vector<const double*> design_p;
    for (const auto& col : design) design_p.push_back(col.data());
    std::vector<double> Uk = U0, Ek = E0;
    std::vector<double> work(2 * static_cast<std::size_t>(n));
    logistic_terms(design_p.data(), D, p.data(), y.data(), rho.data(), n, kFloor, Uk.data(),
                   Ek.data(), work.data());
    for (int u = 0; u < D; ++u) {
      expect_close(Uk[u], U[u], "U", n, u);
      for (int v = u; v < D; ++v) expect_close(Ek[u * D + v], E[u * D + v], "E", n, u, v);
    }
  }
}

TEST(ColumnKernels, WeightedPosteriorsNormaliseAndFlagSumsThatAreNotPositive) {
  constexpr int C = 2;
  for (const int n : kLengths) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(53 + n));
    std::vector<std::vector<double>> weight, column, out(C, std::vector<double>(n));
    for (int c = 0; c < C; ++c) weight.push_back(uniform(n, 0.1, 2.0, rng));
    for (int c = 0; c < C; ++c) column.push_back(uniform(n, 0.0, 5.0, rng));
    const double* w[C] = {weight[0].data(), weight[1].data()};
    const double* f[C] = {column[0].data(), column[1].data()};
    double* o[C] = {out[0].data(), out[1].data()};
    std::vector<double> sum(static_cast<std::size_t>(n));
    EXPECT_TRUE(weighted_posteriors(o, w, f, C, n, sum.data())) << n;
    for (int a = 0; a < n; ++a) {
      const double s = weight[0][a] * column[0][a] + weight[1][a] * column[1][a];
      EXPECT_EQ(sum[a], s) << n;
      for (int c = 0; c < C; ++c)
        expect_close(out[c][a], weight[c][a] * column[c][a] / s, "posterior", n, c);
    }
    // The last subject (in the tail or a full group of lanes) with no density anywhere.
    column[0][n - 1] = 0.0;
    column[1][n - 1] = 0.0;
    EXPECT_FALSE(weighted_posteriors(o, w, f, C, n, sum.data())) << n;
  }
}

// The sieve's kernels by group: the joint weights are the very doubles of the product taken
// subject by subject (q (d f), summed over the classes in order), and the posteriors' sums
// by group match the sums subject by subject over more groups than one pass holds, one of
// them empty.
TEST(ColumnKernels, GroupedJointAndGroupSumsEqualTheSubjectBySubjectForms) {
  constexpr int C = 3;
  constexpr int G = 6;
  constexpr double kFloor = 0.25;
  for (const int n : kLengths) {
    std::mt19937 rng(static_cast<std::mt19937::result_type>(71 + n));
    std::vector<int> group(static_cast<std::size_t>(n));
    for (int& g : group) g = static_cast<int>(rng() % (G - 1));  // group G - 1 left empty
    const std::vector<double> q = uniform(G * C, 0.0, 1.0, rng);
    const std::vector<double> d = uniform(G * C, 0.01, 0.99, rng);
    std::vector<std::vector<double>> column, joint(C, std::vector<double>(n));
    for (int c = 0; c < C; ++c) column.push_back(uniform(n, 0.0, 3.0, rng));
    const double* f[C] = {column[0].data(), column[1].data(), column[2].data()};
    double* j[C] = {joint[0].data(), joint[1].data(), joint[2].data()};
    std::vector<double> sum(static_cast<std::size_t>(n)), inverse(sum);
    grouped_joint(j, f, C, group.data(), q.data(), d.data(), n, sum.data(), inverse.data());
    for (int a = 0; a < n; ++a) {
      double s = 0.0;
      for (int c = 0; c < C; ++c) {
        const int k = group[a] * C + c;
        const double want = q[k] * (d[k] * column[c][a]);
        EXPECT_EQ(joint[c][a], want) << "n=" << n << " a=" << a << " c=" << c;
        s += want;
      }
      EXPECT_EQ(sum[a], s) << "n=" << n << " a=" << a;
      EXPECT_EQ(inverse[a], 1.0 / s) << "n=" << n << " a=" << a;
    }

    const std::vector<double> rho = uniform(n, 0.0, 1.0, rng);  // about a quarter under the floor
    std::vector<double> group_value(group.begin(), group.end());
    std::vector<double> want(G, 0.0), got(G + 1, -7.0);  // nothing written past G
    for (int a = 0; a < n; ++a)
      if (!(rho[a] < kFloor)) want[group[a]] += rho[a];
    group_weight_sums(group_value.data(), rho.data(), n, kFloor, G, got.data());
    for (int g = 0; g < G; ++g) expect_close(got[g], want[g], "group sum", n, g);
    EXPECT_EQ(got[G - 1], 0.0);
    EXPECT_EQ(got[G], -7.0);
  }
}

}  // namespace

}  // namespace quillmark
