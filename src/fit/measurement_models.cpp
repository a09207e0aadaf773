#include "fit/measurement_models.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "numeric/vector_exp.h"

namespace quillmark {

Cluster cluster_of(const double* theta, const AlleleClass& cls, int y) {
  Cluster cl;
  cl.mu_r = theta[cls.r_mean[y]];
  cl.s2_r = std::exp(theta[cls.r_logvar[y]]);
  cl.mu_b = theta[cls.b_mean[y]];
  cl.s2_b = std::exp(theta[cls.b_logvar[y]]);
  return cl;
}

BFactor b_factor(double b, const AlleleClass& cls, const Cluster& cl, ArrayType array_type) {
  BFactor f;
  if (b_kernel_applies(b, cls, array_type)) {
    f.value = normal_density(b, cl.mu_b, cl.s2_b);
    f.kernel = true;
    return f;
  }
  // A homozygous class with the B intensity at or beyond a bound: the point mass on its
  // own side, nothing on the other side or exactly at a bound.
  if ((b < kBLowerBound && cls.l == 0) || (b > kBUpperBound && cls.l == cls.k)) f.value = 0.5;
  return f;
}

SubjectColumns::SubjectColumns(const DATA& data, const std::vector<int>& subjects) {
  const std::size_t n = subjects.size();
  x.resize(n);
  b.resize(n);
  status.resize(n);
  case_.resize(n);
  const bool has_b = !data.intensity_b.empty();
  for (std::size_t a = 0; a < n; ++a) {
    const int i = subjects[a];
    x[a] = data.intensity_r[i];
    b[a] = has_b ? data.intensity_b[i] : 0.0;
    status[a] = data.disease_status[i];
    case_[a] = status[a] == 1 ? 1.0 : 0.0;
  }
}

KernelByStatus normal_kernel(const double (&mu)[2], const double (&s2)[2]) {
  KernelByStatus kernel;
  for (int y = 0; y < 2; ++y) {
    kernel.mu.v[y] = mu[y];
    kernel.half_inv_s2.v[y] = 1.0 / (2.0 * s2[y]);
    kernel.inv_sd.v[y] = 1.0 / std::sqrt(s2[y]);
  }
  return kernel;
}

void exp_in_place(double* out, int n) {
  const ExpRoute route = density_exp_route();
  if (route == ExpRoute::kScalar)
    exp_array_scalar(out, n);
  else
    exp_array(out, n, route);
}

namespace {

// Subjects per block of the density loops: every pass over a block stays in the cache.
constexpr int kBlock = 256;

}  // namespace

void IntensityTables::update(const double* theta, const PARA& para, const SubjectColumns& columns,
                             const std::vector<int>& classes) {
  for (int y = 0; y < 2; ++y)
    for (int k = 0; k < 3; ++k) {
      slot[y][k] = r_slot(para, y, k);
      mu[y][k] = theta[slot[y][k].mean];
      s2[y][k] = std::exp(theta[slot[y][k].logvar]);
    }
  n = columns.size();
  phi.resize(static_cast<std::size_t>(n) * classes.size());
  for (std::size_t c = 0; c < classes.size(); ++c) {
    const int k = classes[c];
    const KernelByStatus kernel = normal_kernel({mu[0][k], mu[1][k]}, {s2[0][k], s2[1][k]});
    for (int a0 = 0; a0 < n; a0 += kBlock) {
      const int m = std::min(kBlock, n - a0);
      const double* case_ = columns.case_.data() + a0;
      double* out = &phi[c * static_cast<std::size_t>(n) + a0];
      normal_exponents(out, columns.x.data() + a0, case_, m, kernel.mu, kernel.half_inv_s2);
      exp_in_place(out, m);
      scale_by_status(out, case_, m, kernel.inv_sd);
    }
  }
}

ClassDensities::ClassDensities(const std::vector<AlleleClass>& classes,
                               const SubjectColumns& columns)
    : n_(columns.size()) {
  const std::size_t C = classes.size();
  const std::size_t n = static_cast<std::size_t>(n_);
  for (std::size_t c = 0; c < C; ++c) {
    int group = -1;
    for (std::size_t g = 0; g < r_first_.size(); ++g) {
      const AlleleClass& first = classes[static_cast<std::size_t>(r_first_[g])];
      bool same = true;
      for (int y = 0; y < 2; ++y)
        same = same && first.r_mean[y] == classes[c].r_mean[y] &&
               first.r_logvar[y] == classes[c].r_logvar[y];
      if (same) group = static_cast<int>(g);
    }
    if (group < 0) {
      group = static_cast<int>(r_first_.size());
      r_first_.push_back(static_cast<int>(c));
    }
    r_group_.push_back(group);
  }
  r_kernel_.assign(r_first_.size(), KernelByStatus{});
  b_kernel_.assign(C, KernelByStatus{});
  r_.assign(r_first_.size() * kBlock, 0.0);
  f_.assign(C * n, 0.0);
  scratch_.assign(kBlock, 0.0);
}

void ClassDensities::update(const std::vector<Cluster> (&cluster)[2],
                            const std::vector<AlleleClass>& classes,
                            const SubjectColumns& columns, ArrayType array_type) {
  const int n = n_;
  const std::size_t stride = static_cast<std::size_t>(n);
  // The R kernels, one per group of classes sharing their R parameters, and the B kernels.
  for (std::size_t g = 0; g < r_first_.size(); ++g) {
    const std::size_t first = static_cast<std::size_t>(r_first_[g]);
    r_kernel_[g] = normal_kernel({cluster[0][first].mu_r, cluster[1][first].mu_r},
                                 {cluster[0][first].s2_r, cluster[1][first].s2_r});
  }
  for (std::size_t c = 0; c < classes.size(); ++c)
    b_kernel_[c] = normal_kernel({cluster[0][c].mu_b, cluster[1][c].mu_b},
                                 {cluster[0][c].s2_b, cluster[1][c].s2_b});
  for (int a0 = 0; a0 < n; a0 += kBlock) {
    const int m = std::min(kBlock, n - a0);
    const double* case_ = columns.case_.data() + a0;
    const double* b = columns.b.data() + a0;
    for (std::size_t g = 0; g < r_first_.size(); ++g) {
      const KernelByStatus& kernel = r_kernel_[g];
      double* out = &r_[g * kBlock];
      normal_exponents(out, columns.x.data() + a0, case_, m, kernel.mu, kernel.half_inv_s2);
      exp_in_place(out, m);
      scale_by_status(out, case_, m, kernel.inv_sd);
    }
    // The B factors, times the R kernel of the class.
    for (std::size_t c = 0; c < classes.size(); ++c) {
      const AlleleClass& cls = classes[c];
      const KernelByStatus& kernel = b_kernel_[c];
      double* B = scratch_.data();
      normal_exponents(B, b, case_, m, kernel.mu, kernel.half_inv_s2);
      exp_in_place(B, m);
      const double* R = &r_[static_cast<std::size_t>(r_group_[c]) * kBlock];
      double* out = &f_[c * stride + a0];
      if (!(array_type == ArrayType::kLrrBaf && cls.homozygous)) {
        // The kernel's scaling and the product by the R kernel in one pass.
        scale_by_status_times(out, B, case_, m, kernel.inv_sd, R);
        continue;
      }
      scale_by_status(B, case_, m, kernel.inv_sd);
      // Beyond the bounds: the point mass on the class's own side, else nothing; the
      // kernel only strictly inside (a select per subject, the kernel taken everywhere);
      // times the R kernel in the same loop.
      const double below = cls.l == 0 ? 0.5 : 0.0;
      const double above = cls.l == cls.k ? 0.5 : 0.0;
      for (int a = 0; a < m; ++a) {
        const double outside = b[a] < kBLowerBound ? below : (b[a] > kBUpperBound ? above : 0.0);
        out[a] = R[a] * (kBLowerBound < b[a] && b[a] < kBUpperBound ? B[a] : outside);
      }
    }
  }
}

void add_intensity_terms(double* U, Information E, const AlleleClass& cls, const Cluster& cl,
                         int y, double x, double b, ArrayType array_type, double rho) {
  add_normal_terms(U, E, cls.r_mean[y], cls.r_logvar[y], rho, x - cl.mu_r, cl.s2_r);
  if (!b_kernel_applies(b, cls, array_type)) return;
  if (array_type == ArrayType::kLrrBaf && cls.homozygous)
    add_logvar_terms(U, E, cls.b_logvar[y], rho, b - cl.mu_b, cl.s2_b);
  else
    add_normal_terms(U, E, cls.b_mean[y], cls.b_logvar[y], rho, b - cl.mu_b, cl.s2_b);
}

void add_intensity_score(SparseScore& s, const AlleleClass& cls, const Cluster& cl, int y,
                         double x, double b, ArrayType array_type) {
  const NormalTerms r = normal_terms(1.0, x - cl.mu_r, cl.s2_r);
  s.add(cls.r_mean[y], r.mean_score);
  s.add(cls.r_logvar[y], r.logvar_score);
  if (!b_kernel_applies(b, cls, array_type)) return;
  const NormalTerms t = normal_terms(1.0, b - cl.mu_b, cl.s2_b);
  if (!(array_type == ArrayType::kLrrBaf && cls.homozygous)) s.add(cls.b_mean[y], t.mean_score);
  s.add(cls.b_logvar[y], t.logvar_score);
}

namespace {

// Whether two statuses' positions coincide (one measurement group), are apart (one group
// per status), or neither, which the layout never gives and which is summed subject by
// subject.
enum class StatusPositions { kShared, kApart, kMixed };

StatusPositions status_positions(const int (&mean)[2], const int (&logvar)[2]) {
  if (mean[0] == mean[1] && logvar[0] == logvar[1]) return StatusPositions::kShared;
  if (mean[0] != mean[1] && logvar[0] != logvar[1] && mean[0] != logvar[1] &&
      mean[1] != logvar[0])
    return StatusPositions::kApart;
  return StatusPositions::kMixed;
}

// Sums add(sums, a, y, rho[a]) over the subjects a in order whose rho is at least the
// floor, into the sums of the positions of their status.
template <typename Add>
void sum_over_subjects(double* U, Information E, const int (&mean)[2], const int (&logvar)[2],
                       const SubjectColumns& columns, const double* rho, double floor,
                       Add add) {
  const int n = columns.size();
  const int* status = columns.status.data();
  NormalTermSums sums[2];
  switch (status_positions(mean, logvar)) {
    case StatusPositions::kShared:
      sums[0].load(U, E, mean[0], logvar[0]);
      for (int a = 0; a < n; ++a)
        if (!(rho[a] < floor)) add(sums[0], a, status[a], rho[a]);
      sums[0].store(U, E);
      return;
    case StatusPositions::kApart:
      for (int y = 0; y < 2; ++y) sums[y].load(U, E, mean[y], logvar[y]);
      for (int a = 0; a < n; ++a)
        if (!(rho[a] < floor)) add(sums[status[a]], a, status[a], rho[a]);
      for (int y = 0; y < 2; ++y) sums[y].store(U, E);
      return;
    case StatusPositions::kMixed:
      break;
  }
  for (int a = 0; a < n; ++a) {
    if (rho[a] < floor) continue;
    const int y = status[a];
    sums[0].load(U, E, mean[y], logvar[y]);
    add(sums[0], a, y, rho[a]);
    sums[0].store(U, E);
  }
}

// The terms of add_normal_terms (add_logvar_terms where the mean is fixed) summed over
// subjects from their weighted moments: with w, w e and w e^2 summed, the mean score is
// sum w e / s2, the log-variance score -(sum w - sum w e^2 / s2) / 2, the informations
// sum w / s2, sum w e / s2 and sum w e^2 / (2 s2).
void add_moment_terms(double* U, Information E, int m, int q, double w, double we, double wee,
                      double s2, bool mean_fixed) {
  const double inv_s2 = 1.0 / s2;
  const double wee_s2 = wee * inv_s2;
  U[q] += -0.5 * (w - wee_s2);
  E(q, q) += 0.5 * wee_s2;
  if (mean_fixed) return;
  const double we_s2 = we * inv_s2;
  U[m] += we_s2;
  E(m, m) += w * inv_s2;
  if (m < q)
    E(m, q) += we_s2;
  else
    E(q, m) += we_s2;
}

// The moments of one intensity by status into the positions of each status: one sum
// where both statuses share their positions (then they share the mean and variance), one
// each where they are apart.
void add_status_moment_terms(double* U, Information E, const int (&mean)[2],
                             const int (&logvar)[2], StatusPositions positions,
                             const StatusMoments& moments, const double (&s2)[2],
                             bool mean_fixed) {
  if (positions == StatusPositions::kShared) {
    add_moment_terms(U, E, mean[0], logvar[0], moments.w[0] + moments.w[1],
                     moments.we[0] + moments.we[1], moments.wee[0] + moments.wee[1], s2[0],
                     mean_fixed);
    return;
  }
  for (int y = 0; y < 2; ++y)
    add_moment_terms(U, E, mean[y], logvar[y], moments.w[y], moments.we[y], moments.wee[y],
                     s2[y], mean_fixed);
}

}  // namespace

ClassWeightSums TotalClassMeasurement::add_class_terms(double* U, Information E, int c,
                                                       const double* rho, double floor) const {
  const int k = classes_[c];
  const int mean[2] = {R_.slot[0][k].mean, R_.slot[1][k].mean};
  const int logvar[2] = {R_.slot[0][k].logvar, R_.slot[1][k].logvar};
  const StatusPositions positions = status_positions(mean, logvar);
  if (positions == StatusPositions::kMixed) {
    const double* x = columns_.x.data();
    sum_over_subjects(U, E, mean, logvar, columns_, rho, floor,
                      [&](NormalTermSums& sums, int a, int y, double w) {
                        sums.add(w, x[a] - R_.mu[y][k], R_.s2[y][k]);
                      });
    return {};
  }
  const StatusPair mu{{R_.mu[0][k], R_.mu[1][k]}};
  const StatusMoments moments = weighted_moments(columns_.x.data(), columns_.case_.data(), rho,
                                                 columns_.size(), floor, mu, InsideBounds{});
  add_status_moment_terms(U, E, mean, logvar, positions, moments, {R_.s2[0][k], R_.s2[1][k]},
                          false);
  return {true, StatusPair{{moments.w[0], moments.w[1]}}};
}

ClassWeightSums AlleleClassMeasurement::add_class_terms(double* U, Information E, int c,
                                                        const double* rho, double floor) const {
  const AlleleClass& cls = classes_[c];
  const int n = columns_.size();
  const StatusPositions r_positions = status_positions(cls.r_mean, cls.r_logvar);
  const StatusPositions b_positions = status_positions(cls.b_mean, cls.b_logvar);
  if (r_positions == StatusPositions::kMixed || b_positions == StatusPositions::kMixed) {
    for (int a = 0; a < n; ++a)
      if (!(rho[a] < floor)) add_terms(U, E, a, c, rho[a]);
    return {};
  }
  const double* case_ = columns_.case_.data();
  const StatusMoments r_moments =
      weighted_moments(columns_.x.data(), case_, rho, n, floor,
                       StatusPair{{cluster_[0][c].mu_r, cluster_[1][c].mu_r}}, InsideBounds{});
  add_status_moment_terms(U, E, cls.r_mean, cls.r_logvar, r_positions, r_moments,
                          {cluster_[0][c].s2_r, cluster_[1][c].s2_r}, false);
  // The B kernel enters only where it gives the B factor (b_kernel_applies).
  const ArrayType array_type = para_.array_type;
  const bool bounded = array_type == ArrayType::kLrrBaf && cls.homozygous;
  const InsideBounds inside{bounded, kBLowerBound, kBUpperBound};
  const StatusMoments b_moments =
      weighted_moments(columns_.b.data(), case_, rho, n, floor,
                       StatusPair{{cluster_[0][c].mu_b, cluster_[1][c].mu_b}}, inside);
  add_status_moment_terms(U, E, cls.b_mean, cls.b_logvar, b_positions, b_moments,
                          {cluster_[0][c].s2_b, cluster_[1][c].s2_b}, bounded);
  // The R moments keep every subject, so their weights are the class's.
  return {true, StatusPair{{r_moments.w[0], r_moments.w[1]}}};
}

void AlleleClassMeasurement::begin_terms(const double* U, Information E) {
  if (sums_.empty()) {
    // One sum per distinct (mean, log-variance) pair: classes and statuses that share
    // positions share their sum, so every entry takes its additions in order.
    std::vector<std::pair<int, int>> pairs;
    const auto index_of = [&pairs](int mean, int logvar) {
      for (std::size_t p = 0; p < pairs.size(); ++p)
        if (pairs[p].first == mean && pairs[p].second == logvar) return static_cast<int>(p);
      pairs.emplace_back(mean, logvar);
      return static_cast<int>(pairs.size()) - 1;
    };
    for (const AlleleClass& cls : classes_)
      for (int y = 0; y < 2; ++y) {
        r_sums_.push_back(index_of(cls.r_mean[y], cls.r_logvar[y]));
        b_sums_.push_back(index_of(cls.b_mean[y], cls.b_logvar[y]));
      }
    for (std::size_t p = 0; p < pairs.size(); ++p)
      for (std::size_t o = 0; o < p; ++o)
        direct_ = direct_ || pairs[o].first == pairs[p].first ||
                  pairs[o].second == pairs[p].second || pairs[o].first == pairs[p].second ||
                  pairs[o].second == pairs[p].first;
    sums_.resize(pairs.size());
    for (std::size_t p = 0; p < pairs.size(); ++p) {
      sums_[p].m = pairs[p].first;
      sums_[p].q = pairs[p].second;
    }
  }
  if (direct_) return;
  for (NormalTermSums& sums : sums_) sums.load(U, E, sums.m, sums.q);
}

}  // namespace quillmark
