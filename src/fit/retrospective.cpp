// The retrospective fits of a probe: one engine model over the measurement model (R by
// total class for CN probes, R and B by allele-specific class for SNP probes;
// measurement_models.h) and the class model (given the disease status alone, or status and
// class jointly given covariates independent of the copy number).
//
// Model. Subject i (status y_i, covariate row z_i, intensities) carries a latent class
// c = (k, l) among the modelled classes: k copies, l of them B alleles (l = 0 for a total
// class). e_ref = 1 and e_k = exp(alpha_k) for the levels k; m(c) = 1 for a total class
// and C(k, l) p_B^l (1 - p_B)^(k - l) for an allele-specific one, p_B = 1 / (1 + exp(-gamma));
// A(c) (A(c, z_i) with covariates) the design vector of the disease model.
//   Given status:      P(c | y) = w_y(c) / S_y,  w_y(c) = e_k m(c) exp(y beta'A(c)),
//                      S_y = sum_c w_y(c) (fit/retrospective_classes.h);
//   given covariates:  P_i(y, c) = w_y,i(c) / Z_i,  w_0,i(c) = e_k m(c),
//                      w_1,i(c) = w_0,i(c) exp(beta'A(c, z_i)),  Z_i = sum over y and c, so
//                      the intercept and the covariate main effects are estimated too;
//   f_i(c) the measurement model's density; l(theta) = sum_i log sum_c f_i(c) P(c, y_i).
// theta: beta, alpha (frequency log-ratios; SNP: then gamma), the intensity parameters.
// Iteration (EM with one Newton step). E-step r[i][c] proportional to P(c, y_i) f_i(c). U and
//   E are the score and the negative Hessian of the expected complete-data log-likelihood
//   sum_i sum_c r[i][c] (log P(c, y_i) + log f_i(c)): the data part r t(y_i, c) of the
//   sufficient statistic t (y A(c), the indicator of alpha_k, SNP: l - k p_B), and the
//   normaliser part, the derivatives of -log S_y for every subject of status y or of
//   -log Z_i subject by subject. Newton step theta += delta, E delta = U solved over the
//   free parameters. Stopping rule: no step entry above the step tolerance; the SNP fit
//   without covariates waits, besides, for the log-likelihood's relative change
//   (fit/fit.h). The CN fits fail as soon as the cluster means leave their order; the SNP
//   fits' guarded iteration keeps the clusters where the cluster check accepts them.
// Finish. Louis's correction turns E into the observed information (pooled over the two
//   statuses without covariates, fit/pooled_louis.h); its inverse over the free parameters
//   is the covariance; alpha (and gamma) are reported as frequencies.
//
// Each of the four fits keeps the order of its own floating-point sums (which the results
// files show to ten digits): where two of them add the same terms in different orders,
// or one leaves out the posteriors under the floor where the other keeps them, the code
// below says so and keeps both.

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

#include "checks/cluster_checks.h"
#include "fit/calls_measurement.h"
#include "fit/class_models.h"
#include "fit/cluster_guard.h"
#include "fit/column_kernels.h"
#include "fit/engine.h"
#include "fit/fit.h"
#include "fit/fit_control.h"
#include "fit/information.h"
#include "fit/louis.h"
#include "fit/measurement_models.h"
#include "fit/pooled_louis.h"
#include "fit/retrospective_classes.h"
#include "fit/reused_doubles.h"
#include "numeric/vector_exp.h"

namespace quillmark {

namespace {

// The class model of a retrospective fit.
enum class ClassModel {
  kGivenStatus,      // P(c | y), no covariate
  kGivenCovariates,  // P_i(y, c), independent covariates
};

// One modelled class as the class models read it: its level k, its B alleles l and the
// position of the level's frequency log-ratio (-1 for the reference level).
struct ClassCell {
  int k = 0;
  int l = 0;
  int slot = -1;
};

// The classes of the measurement model M (its classes c = 0 .. C-1 in the same order).
template <typename M>
std::vector<ClassCell> class_cells(const PARA& para) {
  std::vector<ClassCell> cells;
  const auto add = [&](int k, int l) {
    cells.push_back({k, l, k == para.ref_cn_class ? -1 : frequency_slot(para, k)});
  };
  if constexpr (M::kAlleleSpecific)
    for (const AlleleClass& cls : modelled_allele_classes(para)) add(cls.k, cls.l);
  else
    for (const int k : present_cn_classes(para)) add(k, 0);
  return cells;
}

// The shared retrospective class model of the classes, given status.
RetrospectiveClasses status_classes(const PARA& para, const std::vector<ClassCell>& cells) {
  const int D = para.design().num_disease_coefs;
  std::vector<int> slots;
  std::vector<std::vector<double>> design;
  for (const ClassCell& cell : cells) {
    slots.push_back(cell.slot);
    design.emplace_back(static_cast<std::size_t>(D));
    disease_design(design.back().data(), cell.k, cell.l, nullptr, para);
  }
  return RetrospectiveClasses(std::move(slots), std::move(design), D);
}

// A(c, z_i) of every subject (place a) and class, fixed through the fit, by column: entry u
// at [(c D + u) N + a].
void covariate_design(std::vector<double>& columns, const DATA& data, const PARA& para,
                      const std::vector<int>& subjects, const std::vector<ClassCell>& cells) {
  const std::size_t N = subjects.size();
  const std::size_t C = cells.size();
  const std::size_t D = static_cast<std::size_t>(para.design().num_disease_coefs);
  columns.assign(N * C * D, 0.0);
  std::vector<double> row(D, 0.0);
  for (std::size_t a = 0; a < N; ++a)
    for (std::size_t c = 0; c < C; ++c) {
      disease_design(row.data(), cells[c].k, cells[c].l,
                     para.design().num_covariate_columns > 0 ? data.covariates.row(subjects[a])
                                                             : nullptr,
                     para);
      for (std::size_t u = 0; u < D; ++u) columns[(c * D + u) * N + a] = row[u];
    }
}

// The engine's model of a retrospective fit over the measurement model M and class model L.
template <MeasurementModel M, ClassModel L>
class RetrospectiveFit {
  static constexpr bool kAlleles = M::kAlleleSpecific;
  static constexpr bool kByStatus = L == ClassModel::kGivenStatus;
  // The fits given covariates keep their tables by class column (A(c, z_a) too, beside the
  // rows of the statistic) and sum their terms by the column kernels while their head fits
  // them.
  static constexpr bool kCovariateColumns = !kByStatus;

 public:
  // Without covariates the E-step runs over whole class columns and Louis's correction
  // pools over the two statuses; the SNP fits have the guarded iteration.
  static constexpr EngineHooks kHooks{.whole_posteriors = kByStatus || kCovariateColumns,
                                      .pooled_louis = kByStatus,
                                      .column_louis = kCovariateColumns,
                                      .cluster_guard = kAlleles,
                                      .deferred_loglik = kByStatus && !kAlleles,
                                      .closed_form_step = MeasuresCalls<M>};

  RetrospectiveFit(const DATA& data, const PARA& para, std::vector<int> subjects)
      : data_(data),
        para_(para),
        subjects_(std::move(subjects)),
        cells_(class_cells<M>(para)),
        H_(ParamLayout(para).head()),
        D_(para.design().num_disease_coefs),
        t_(static_cast<std::size_t>(H_), 0.0),
        t_case_(t_),
        normaliser_(kAlleles ? H_ : 0),
        head_(kAlleles && !kByStatus ? H_ : 0),
        measurement_(data, para, subjects_) {
    const std::size_t N = subjects_.size();
    const std::size_t C = cells_.size();
    if constexpr (kByStatus) {
      law_ = status_classes(para, cells_);
      for (const int i : subjects_) n_status_[data.disease_status[i]] += 1.0;
    } else {
      // A(c, z_a)[u] at [(c D + u) N + a], w_1,a(c) and w_y_a,a(c) at [c N + a].
      covariate_design(design_columns_, data, para, subjects_, cells_);
      total_.assign(N, 0.0);
      case_joint_.assign(N * C, 0.0);
      own_joint_.assign(N * C, 0.0);
      sum_.assign(N, 0.0);
      M1_.assign(static_cast<std::size_t>(H_), 0.0);
      M2_.assign(static_cast<std::size_t>(H_) * H_, 0.0);
      E_head_.assign(static_cast<std::size_t>(H_) * H_, 0.0);
      row_.assign(static_cast<std::size_t>(D_), 0.0);
    }
    if constexpr (kAlleles || !kByStatus) prior_.assign(C, 0.0);
  }

  int size() const { return para_.num_params; }
  int num_subjects() const { return static_cast<int>(subjects_.size()); }
  int num_classes() const { return static_cast<int>(cells_.size()); }

  // The class model's tables and the densities at theta; l(theta).
  double update(const double* theta) {
    const int C = num_classes();
    if constexpr (kAlleles) {
      p_B_ = 1.0 / (1.0 + std::exp(-theta[ParamLayout(para_).b_allele_logit()]));
      for (int c = 0; c < C; ++c) prior_[c] = binomial_weight(cells_[c].k, cells_[c].l, p_B_, para_);
    }
    if constexpr (kByStatus) {
      law_.update(theta, kAlleles ? prior_.data() : nullptr);
      measurement_.update(theta);
      return with_prior(status_log_likelihood());
    } else {
      for (int c = 0; c < C; ++c) {
        const double e_k = cells_[c].slot < 0 ? 1.0 : std::exp(theta[cells_[c].slot]);
        prior_[c] = kAlleles ? e_k * prior_[c] : e_k;
      }
      measurement_.update(theta);
      return with_prior(covariate_column_log_likelihood(theta));
    }
  }

  // Unnormalised posterior weight of class c for subject a (given status, posteriors()
  // gives the E-step).
  double joint(int a, int c) const {
    const int y = status(a);
    if constexpr (kByStatus) return law_.probability(y, c) * measurement_.density(a, c);
    return own_joint_[static_cast<std::size_t>(c) * subjects_.size() + a] *
           measurement_.density(a, c);
  }

  // The E-step class column by class column: the SNP fit normalises P(c | y_a) f_a(c), the
  // CN fit w_y(c) f_a(c) (S_y cancels). Where the tables' update has already computed them
  // (mixture_sums_ahead), they are handed over.
  void posteriors(Posteriors& r)
    requires kByStatus
  {
    if (ahead_ready_) {
      r.swap_columns(ahead_);
      ahead_ready_ = false;
      return;
    }
    const int C = num_classes();
    double* out[kMaxColumns];
    for (int c = 0; c < C; ++c) out[c] = r.column(c);
    mixture_sums(out);
  }
  // The fits given covariates normalise w_y_a,a(c) f_a(c) (Z_a cancels).
  void posteriors(Posteriors& r)
    requires kCovariateColumns
  {
    const int C = num_classes();
    const int N = num_subjects();
    double* out[kMaxColumns];
    const double* weight[kMaxColumns];
    const double* column[kMaxColumns];
    for (int c = 0; c < C; ++c) {
      out[c] = r.column(c);
      weight[c] = &own_joint_[static_cast<std::size_t>(c) * N];
      column[c] = measurement_.column(c);
    }
    weighted_posteriors(out, weight, column, C, N, sum_.data());
  }

  // The CN fit's stated iteration stops on the step alone: its iterations need the
  // log-likelihood only to know that it is finite, which the E-step's sums tell.
  bool update_tables(const double* theta)
    requires(kByStatus && !kAlleles)
  {
    law_.update(theta, nullptr);
    measurement_.update(theta);
    return mixture_sums_ahead();
  }
  double log_likelihood()
    requires(kByStatus && !kAlleles)
  {
    return with_prior(status_log_likelihood());
  }

  // The CN fits keep the cluster means in order on every step; the SNP fits' stated
  // iteration takes every step, the guarded one (and its safeguarded steps) keeps the
  // clusters where the cluster check accepts them (fit/cluster_guard.h).
  bool plausible(const double* theta) const {
    if constexpr (kAlleles) return guard_.admits(theta, para_);
    return cluster_means_plausible_CN(theta, para_);
  }
  void guard_clusters()
    requires kAlleles
  {
    guard_.engage();
  }

  void accumulate(double* U, Information E, const Posteriors& r) {
    if constexpr (kByStatus) {
      // The SNP fit takes the normaliser part first, the CN fit its closed form last.
      if constexpr (kAlleles) add_status_normaliser(U, E);
      add_status_data_terms(U, E, r);
      if constexpr (!kAlleles) add_status_expected_terms(U, E);
    } else if (H_ <= kMaxKernelHead) {
      add_covariate_columns(U, E, r);
    } else if constexpr (kAlleles) {
      add_covariate_terms_by_subject(U, E, r);
    } else {
      add_covariate_moments(U, E, r);
    }
    if constexpr (MeasuresCalls<M>) measurement_.add_call_terms(U, E, r);
  }

  // With the calls as a measurement, their table's closed-form update after each Newton
  // step (WithCalls::maximise_table).
  void maximise_in_closed_form(double* theta, double* step, const Posteriors& r) const
    requires MeasuresCalls<M>
  {
    measurement_.maximise_table(theta, step, measurement_.call_counts(r));
  }

  Outcome prepare_louis(const Posteriors&) const { return Outcome::kOk; }
  // Louis's correction subject by subject: the head statistic's non-zero entries and the
  // measurement model's score of every class above the floor.
  void complete_scores(int a, Information E, const Posteriors& r, SparseScore& s,
                       LouisCorrection& louis) {
    const int y = status(a);
    const int C = num_classes();
    for (int c = 0; c < C; ++c) {
      const double rho = r(a, c);
      if (rho < kPosteriorFloor) continue;
      s.clear();
      statistic(t_.data(), a, y, c);
      for (int u = 0; u < H_; ++u)
        if (t_[u] != 0.0) s.add(u, t_[u]);
      measurement_.add_score(s, a, c);
      louis.add_class(E, rho, s);
    }
  }

  // Given covariates, Louis's correction over class columns (column_kernels.h
  // covariate_louis): the blocks of the head, the head against the measured positions and
  // the measured positions, summed over the subjects, subtracted from E at their positions.
  // False where the head or the measured scores are too long for the kernel.
  bool louis_columns(Information E, const Posteriors& r)
    requires kCovariateColumns
  {
    constexpr int S = M::kScoreEntries;  // measured entries of a class
    const int N = num_subjects();
    const int C = num_classes();
    const int H = H_;
    if (H > kMaxKernelHead || S > kMaxLouisEntries || C > kMaxColumns) return false;
    // The measured entries of every class over the subjects, 0 under the floor.
    const std::size_t n = static_cast<std::size_t>(N);
    louis_scores_.resize(static_cast<std::size_t>(C) * S * n);
    const double* score[kMaxColumns * kMaxLouisEntries];
    bool by_status = false;
    for (int c = 0; c < C; ++c) {
      double* const g = &louis_scores_[static_cast<std::size_t>(c) * S * n];
      for (int e = 0; e < S; ++e) score[c * S + e] = g + e * n;
      const double* rho = r.column(c);
      double entries[S];
      for (int a = 0; a < N; ++a) {
        if (rho[a] < kPosteriorFloor) {
          for (int e = 0; e < S; ++e) g[e * n + a] = 0.0;
          continue;
        }
        measurement_.class_score(a, c, entries);
        for (int e = 0; e < S; ++e) g[e * n + a] = entries[e];
      }
      if (measurement_.score_positions(0, c) != measurement_.score_positions(1, c))
        by_status = true;
    }
    const double* design[kMaxColumns * kMaxKernelHead];
    const double* rho[kMaxColumns];
    int slot[kMaxColumns];
    double delta[kMaxColumns];
    for (int c = 0; c < C; ++c) {
      for (int u = 0; u < D_; ++u)
        design[c * D_ + u] = &design_columns_[(static_cast<std::size_t>(c) * D_ + u) * n];
      rho[c] = r.column(c);
      slot[c] = cells_[c].k == para_.ref_cn_class ? -1 : cells_[c].slot;
      if constexpr (kAlleles) delta[c] = cells_[c].l - cells_[c].k * p_B_;
    }
    CovariateLouis in;
    in.head.C = C;
    in.head.D = D_;
    in.head.H = H;
    in.head.design = design;
    in.head.slot = slot;
    if constexpr (kAlleles) in.head.delta = delta;
    in.head.floor = kPosteriorFloor;
    in.M = S;
    in.score = score;
    in.by_status = by_status;
    const int statuses = by_status ? 2 : 1;
    const std::size_t x_size = static_cast<std::size_t>(statuses) * C * S * H;
    const std::size_t k_size = static_cast<std::size_t>(statuses) * C * C * S * S;
    louis_sums_.assign(static_cast<std::size_t>(H) * H + x_size + k_size, 0.0);
    double* const V = louis_sums_.data();
    double* const X = V + static_cast<std::size_t>(H) * H;
    double* const K = X + x_size;
    kernel_work_.resize(static_cast<std::size_t>(louis_work_size(in)));
    covariate_louis(in, measurement_.columns().case_.data(), rho, N, V, X, K,
                    kernel_work_.data());
    const auto subtract = [&E](int p, int q, double value) {
      if (p <= q) E(p, q) -= value;
      else E(q, p) -= value;
    };
    for (int u = 0; u < H; ++u)
      for (int v = u; v < H; ++v) E(u, v) -= V[u * H + v];
    for (int y = 0; y < statuses; ++y)
      for (int c = 0; c < C; ++c) {
        const auto P = measurement_.score_positions(y, c);
        for (int e = 0; e < S; ++e) {
          if (P[e] < 0) continue;
          const double* x = X + ((static_cast<std::size_t>(y) * C + c) * S + e) * H;
          for (int u = 0; u < H; ++u) subtract(u, P[e], x[u]);
        }
        // Pairs of classes c <= d: a class's own block is symmetric and goes to the upper
        // triangle once; a pair c < d stands for both orders, so an entry whose two
        // positions coincide (a position the classes share) takes it twice.
        for (int d = c; d < C; ++d) {
          const auto Q = measurement_.score_positions(y, d);
          const double* k = K + ((static_cast<std::size_t>(y) * C + c) * C + d) * S * S;
          for (int e = 0; e < S; ++e)
            for (int f = 0; f < S; ++f) {
              const int p = P[e];
              const int q = Q[f];
              if (p < 0 || q < 0) continue;
              const double value = k[e * S + f];
              if (c == d) {
                if (p <= q) E(p, q) -= value;
              } else {
                subtract(p, q, value);
                if (p == q) subtract(p, q, value);
              }
            }
        }
      }
    return true;
  }

  // Louis's correction pooled over the subjects of each status (fit/pooled_louis.h): the
  // head is where the statistic of (y, c) lies.
  LouisGroups louis_groups() const
    requires kByStatus
  {
    return status_groups(H_, statuses());
  }
  void head_score(int y, int c, double* h) const
    requires kByStatus
  {
    statistic(h, 0, y, c);
  }
  static constexpr int kIntensityEntries = M::kScoreEntries;
  auto intensity_positions(int y, int c) const
    requires kByStatus
  {
    return measurement_.score_positions(y, c);
  }
  void intensity_score(int a, int c, double* g) const
    requires kByStatus
  {
    measurement_.class_score(a, c, g);
  }

  // Once Louis's correction has made E the observed information: inversion over the free
  // parameters, hand-over, the frequency log-ratios of the present non-reference classes
  // reported as frequencies and, for allele-specific classes, the B-allele-frequency logit
  // as the frequency p_B with standard error p_B (1 - p_B) se(gamma).
  Outcome finish(FitResult& result, Matrix& E, Matrix& V, FitReport* report) const {
    const Outcome inverted = invert_observed_information(E, V, para_.num_params, para_.free_params);
    if (inverted != Outcome::kOk) return inverted;
    hand_over(result, E, V, para_.num_params, para_.free_params, para_, report);
    std::vector<int> slots;
    for (const int k : present_cn_classes(para_))
      if (k != para_.ref_cn_class) slots.push_back(frequency_slot(para_, k));
    back_transform_frequencies(result.estimates.data(), result.std_errors.data(), V,
                               slots.data(), static_cast<int>(slots.size()));
    if constexpr (kAlleles) {
      const int gamma = ParamLayout(para_).b_allele_logit();
      const double p_B = 1.0 / (1.0 + std::exp(-result.estimates[gamma]));
      result.std_errors[gamma] *= p_B * (1.0 - p_B);
      result.estimates[gamma] = p_B;
    }
    return Outcome::kOk;
  }

 private:
  // The log-likelihood with the measurement model's penalty, where it has one.
  double with_prior(double ell) const {
    if constexpr (MeasuresCalls<M>) return ell + measurement_.log_prior();
    return ell;
  }
  int status(int a) const { return measurement_.columns().status[a]; }
  const int* statuses() const { return measurement_.columns().status.data(); }
  // Entry u of A(c), or of A(c, z_a) with covariates (read across the columns).
  double design_at(int a, int c, int u) const {
    if constexpr (kByStatus) return law_.design(c)[u];
    return design_columns_[(static_cast<std::size_t>(c) * D_ + u) * subjects_.size() + a];
  }

  // The sufficient statistic t(y, c) of subject a over the head positions: y A(c), the
  // indicator of alpha_k and, for allele-specific classes, delta(c) = l - k p_B.
  void statistic(double* t, int a, int y, int c) const {
    const ClassCell& cell = cells_[c];
    for (int u = 0; u < H_; ++u) t[u] = 0.0;
    for (int u = 0; u < D_; ++u) t[u] = y * design_at(a, c, u);
    if (cell.slot >= 0) t[cell.slot] = 1.0;
    if constexpr (kAlleles) t[H_ - 1] = cell.l - cell.k * p_B_;
  }

  // Given status: the sums over the classes of the joint weights of every subject, P(c | y_a)
  // f_a(c) (SNP) or w_y(c) f_a(c) (CN), into sum_, and the posteriors into out when it is
  // set; whether every sum is positive and finite.
  bool mixture_sums(double* const* out)
    requires kByStatus
  {
    const int N = num_subjects();
    const int C = num_classes();
    const double* column[kMaxColumns];
    StatusPair weight[kMaxColumns];
    for (int c = 0; c < C; ++c) {
      column[c] = measurement_.column(c);
      weight[c] = kAlleles ? StatusPair{{law_.probability(0, c), law_.probability(1, c)}}
                           : StatusPair{{law_.weight(0, c), law_.weight(1, c)}};
    }
    sum_.resize(static_cast<std::size_t>(N));
    return mixture_posteriors(out, column, weight, C, measurement_.columns().case_.data(), N,
                              sum_.data());
  }

  // mixture_sums with the posteriors into ahead_, for the E-step at these tables to take
  // (posteriors): the sums that the update needs and the posteriors come from one pass over
  // the class columns.
  bool mixture_sums_ahead()
    requires kByStatus
  {
    const std::size_t N = subjects_.size();
    const int C = num_classes();
    ahead_.resize(N * static_cast<std::size_t>(C));
    double* out[kMaxColumns];
    for (int c = 0; c < C; ++c) out[c] = &ahead_[static_cast<std::size_t>(c) * N];
    ahead_ready_ = true;
    return mixture_sums(out);
  }

  // Given status: sum_a log sum_c P(c | y_a) f_a(c), class column by class column. The SNP
  // fit sums P(c | y_a) f_a(c) as its E-step does; the CN fit sums f_a(c) w_y(c) / S_y.
  double status_log_likelihood() {
    const int N = num_subjects();
    if constexpr (kAlleles) {
      mixture_sums_ahead();
    } else {
      ahead_ready_ = false;
      const int C = num_classes();
      const int* y = statuses();
      sum_.assign(static_cast<std::size_t>(N), 0.0);
      for (int c = 0; c < C; ++c) {
        const double* f = measurement_.column(c);
        const double w[2] = {law_.weight(0, c), law_.weight(1, c)};
        const double W[2] = {law_.total(0), law_.total(1)};
        for (int a = 0; a < N; ++a) sum_[a] += f[a] * w[y[a]] / W[y[a]];
      }
    }
    double ell = 0.0;
    for (int a = 0; a < N; ++a) ell += std::log(sum_[a]);
    return ell;
  }

  // Given covariates, class column by class column: eta = beta'A(c, z_a),
  // w_1,a(c) = e_k exp(eta), Z_a, w_y_a,a(c); sum_a log(sum_c w_y_a,a(c) f_a(c) / Z_a).
  double covariate_column_log_likelihood(const double* theta)
    requires kCovariateColumns
  {
    const std::size_t N = subjects_.size();
    const int C = num_classes();
    const double* case_ = measurement_.columns().case_.data();
    double* const Z = total_.data();
    double* const sum = sum_.data();
    for (std::size_t a = 0; a < N; ++a) {
      Z[a] = 0.0;
      sum[a] = 0.0;
    }
    for (int c = 0; c < C; ++c) {
      double* const w1 = &case_joint_[c * N];
      double* const own = &own_joint_[c * N];
      for (std::size_t a = 0; a < N; ++a) w1[a] = 0.0;
      for (int u = 0; u < D_; ++u) {
        const double* A = &design_columns_[(static_cast<std::size_t>(c) * D_ + u) * N];
        const double b = theta[u];
        for (std::size_t a = 0; a < N; ++a) w1[a] += b * A[a];
      }
      // exp over the column by the density loops' route (numeric/vector_exp.h).
      exp_array(w1, static_cast<int>(N), density_exp_route());
      const double w0 = prior_[c];
      const double* f = measurement_.column(c);
      for (std::size_t a = 0; a < N; ++a) {
        w1[a] = w0 * w1[a];
        Z[a] += w0 + w1[a];
        own[a] = case_[a] != 0.0 ? w1[a] : w0;
        sum[a] += own[a] * f[a];
      }
    }
    double ell = 0.0;
    for (std::size_t a = 0; a < N; ++a) ell += std::log(sum[a] / Z[a]);
    return ell;
  }

  // Given status, the data part class column by class column: r t(y_a, c) over the head
  // positions (and gamma's complete-data information r k p_B (1 - p_B)) and the measurement
  // model's terms, posteriors under the floor left out.
  void add_status_data_terms(double* U, Information E, const Posteriors& r) {
    const int N = num_subjects();
    const int C = num_classes();
    const int H = H_;
    const int gamma = H - 1;
    const double binomial_var = p_B_ * (1.0 - p_B_);
    const double* case_ = measurement_.columns().case_.data();
    for (int c = 0; c < C; ++c) {
      const double* rho = r.column(c);
      // The measurement terms first (their positions are apart from the head's): where
      // they were summed from moments, those give the posteriors' sums by status too.
      const ClassWeightSums found = measurement_.add_class_terms(U, E, c, rho, kPosteriorFloor);
      // t(y, c) is the same for every subject of status y: the posteriors' sums by status
      // times it.
      const StatusPair w = found.summed ? found.w : weight_sums(case_, rho, N, kPosteriorFloor);
      statistic(t_.data(), 0, 0, c);
      statistic(t_case_.data(), 0, 1, c);
      for (int u = 0; u < H; ++u) U[u] += w.v[0] * t_[u] + w.v[1] * t_case_[u];
      if constexpr (kAlleles) E(gamma, gamma) += (w.v[0] + w.v[1]) * cells_[c].k * binomial_var;
    }
  }

  // Given status, the SNP fit's normaliser part: -n_y log S_y for each status, with the
  // exact probabilities P(c | y) over the modelled classes (fit/class_models.h
  // NormaliserTerms).
  void add_status_normaliser(double* U, Information E) {
    const int C = num_classes();
    for (int y = 0; y < 2; ++y) {
      normaliser_.begin();
      for (int c = 0; c < C; ++c) {
        statistic(t_.data(), 0, y, c);
        normaliser_.add(U, E, n_status_[y], law_.probability(y, c), t_.data(), cells_[c].k);
      }
      normaliser_.end(E, n_status_[y], H_ - 1, p_B_);
    }
  }

  // Given status, the CN fit's normaliser part in closed form: with F = sum_c P(c | 1) A(c),
  // G_k = P(k | 1) and H_k = P(k | 0), the derivatives of -n_0 log S_0 - n_1 log S_1.
  void add_status_expected_terms(double* U, Information E) {
    const int ref = para_.ref_cn_class;
    const double n_case = n_status_[1];
    const double n_ctrl = n_status_[0];
    std::vector<double>& F = F_;
    F.assign(static_cast<std::size_t>(D_), 0.0);
    double G[3] = {};
    double Hk[3] = {};
    const int C = num_classes();
    for (int c = 0; c < C; ++c) {
      const int k = cells_[c].k;
      const double* ak = law_.design(c).data();
      const int j = cells_[c].slot;
      const double pi = law_.probability(0, c);  // class frequency (H)
      const double g = law_.probability(1, c);   // class probability among cases (G)
      if (k != ref) {
        Hk[k] = pi;
        E(j, j) += n_ctrl * pi;
        G[k] = g;
        E(j, j) += n_case * g;
      }
      for (int u = 0; u < D_; ++u) {
        F[u] += g * ak[u];
        for (int v = u; v < D_; ++v) E(u, v) += n_case * g * ak[u] * ak[v];
        if (k != ref) E(u, j) += n_case * g * ak[u];
      }
    }
    for (int u = 0; u < D_; ++u) {
      U[u] -= n_case * F[u];
      for (int v = u; v < D_; ++v) E(u, v) -= n_case * F[u] * F[v];
      for (const ClassCell& cell : cells_)
        if (cell.k != ref) E(u, cell.slot) -= n_case * F[u] * G[cell.k];
    }
    for (const ClassCell& cell : cells_) {
      if (cell.k == ref) continue;
      const int j = cell.slot;
      U[j] -= n_ctrl * Hk[cell.k] + n_case * G[cell.k];
      for (const ClassCell& other : cells_) {
        if (other.k == ref) continue;
        const int jj = other.slot;
        if (jj >= j) E(j, jj) -= n_ctrl * Hk[cell.k] * Hk[other.k] + n_case * G[cell.k] * G[other.k];
      }
    }
  }

  // Given covariates, the SNP fit subject by subject (heads too long for the kernel): the
  // normaliser part -log Z_i over (y, c), with P_i(y, c) = w_y,i(c) / Z_i, into the head
  // block, then the data part and the measurement model's terms of the classes above the
  // floor.
  void add_covariate_terms_by_subject(double* U, Information E, const Posteriors& r)
    requires kAlleles
  {
    const int N = num_subjects();
    const int C = num_classes();
    const std::size_t n = subjects_.size();
    const int gamma = H_ - 1;
    const double binomial_var = p_B_ * (1.0 - p_B_);
    measurement_.begin_terms(U, E);
    // Every addition to the head block goes to head_ until it is stored back.
    HeadBlock& head = head_;
    head.load(E);
    for (int a = 0; a < N; ++a) {
      const int y_a = status(a);
      normaliser_.begin();
      const double Z = total_[a];
      for (int c = 0; c < C; ++c)
        for (int y = 0; y < 2; ++y) {
          const double w = y == 0 ? prior_[c] : case_joint_[c * n + a];
          statistic(t_.data(), a, y, c);
          normaliser_.add(U, head, 1.0, w / Z, t_.data(), cells_[c].k);
        }
      normaliser_.end(head, 1.0, gamma, p_B_);
      for (int c = 0; c < C; ++c) {
        const double rho = r(a, c);
        if (rho < kPosteriorFloor) continue;
        statistic(t_.data(), a, y_a, c);
        for (int u = 0; u < H_; ++u) U[u] += rho * t_[u];
        head(gamma, gamma) += rho * cells_[c].k * binomial_var;
        measurement_.add_subject_terms(U, E, a, c, rho);
      }
    }
    head.store(E);
    measurement_.end_terms(U, E);
  }

  // Given covariates, over class columns (column_kernels.h covariate_moments): the terms of
  // add_covariate_moments (CN) or add_covariate_terms_by_subject (SNP) below, summed in
  // four lanes.
  void add_covariate_columns(double* U, Information E, const Posteriors& r) {
    const int N = num_subjects();
    const int C = num_classes();
    const int B = H_;
    std::fill(E_head_.begin(), E_head_.end(), 0.0);
    const double* design[kMaxColumns * kMaxKernelHead];
    const double* joint1[kMaxColumns];
    const double* rho[kMaxColumns];
    int slot[kMaxColumns];
    for (int c = 0; c < C; ++c) {
      for (int u = 0; u < D_; ++u)
        design[c * D_ + u] = &design_columns_[(static_cast<std::size_t>(c) * D_ + u) * N];
      joint1[c] = &case_joint_[static_cast<std::size_t>(c) * N];
      rho[c] = r.column(c);
      slot[c] = cells_[c].k == para_.ref_cn_class ? -1 : cells_[c].slot;
    }
    CovariateColumns in;
    in.C = C;
    in.D = D_;
    in.H = B;
    in.design = design;
    in.joint0 = prior_.data();
    in.joint1 = joint1;
    in.slot = slot;
    in.total = total_.data();
    double delta[kMaxColumns];
    double binomial[kMaxColumns];
    if constexpr (kAlleles) {
      const double binomial_var = p_B_ * (1.0 - p_B_);
      for (int c = 0; c < C; ++c) {
        delta[c] = cells_[c].l - cells_[c].k * p_B_;
        binomial[c] = cells_[c].k * binomial_var;
      }
      in.delta = delta;
      in.binomial = binomial;
      in.floor = kPosteriorFloor;
    }
    kernel_work_.resize(static_cast<std::size_t>(B + 1) * N);
    covariate_moments(in, measurement_.columns().case_.data(), rho, N, U, E_head_.data(),
                      kernel_work_.data());
    for (int u = 0; u < B; ++u)
      for (int v = u; v < B; ++v) E(u, v) += E_head_[static_cast<std::size_t>(u) * B + v];
    // The CN fit keeps every posterior, the SNP fit leaves those under the floor out.
    const double floor = kAlleles ? kPosteriorFloor : 0.0;
    for (int c = 0; c < C; ++c) measurement_.add_class_terms(U, E, c, r.column(c), floor);
  }

  // Given covariates, the CN fit subject by subject (heads too long for the kernel): the data part and the first and second
  // moments of (Y A(K, z_i), indicator of K) under the joint law, unnormalised, divided by
  // Z_i at the end; then the measurement terms class after class. No posterior is left
  // out under the floor here.
  void add_covariate_moments(double* U, Information E, const Posteriors& r)
    requires(!kAlleles)
  {
    const int ref = para_.ref_cn_class;
    const int B = H_;
    std::fill(E_head_.begin(), E_head_.end(), 0.0);
    const int N = num_subjects();
    const int C = num_classes();
    // Locals, so that the compiler keeps them out of the stores of the inner loops.
    double* const M1 = M1_.data();
    double* const M2 = M2_.data();
    double* const E_head = E_head_.data();
    const std::size_t m2_size = M2_.size();
    for (int a = 0; a < N; ++a) {
      const int y = status(a);
      for (int u = 0; u < B; ++u) M1[u] = 0.0;
      for (std::size_t u = 0; u < m2_size; ++u) M2[u] = 0.0;
      for (int c = 0; c < C; ++c) {
        const int k = cells_[c].k;
        double* const ak = row_.data();
        for (int u = 0; u < D_; ++u) ak[u] = design_at(a, c, u);
        const double e_k = prior_[c];
        const double wik = case_joint_[static_cast<std::size_t>(c) * N + a];
        const double rho = r(a, c);
        const int j = cells_[c].slot;
        for (int u = 0; u < D_; ++u) {
          U[u] += y * rho * ak[u];
          M1[u] += wik * ak[u];
          for (int v = u; v < D_; ++v)
            M2[static_cast<std::size_t>(u) * B + v] += wik * ak[u] * ak[v];
          if (k != ref) M2[static_cast<std::size_t>(u) * B + j] += wik * ak[u];
        }
        if (k != ref) {
          U[j] += rho;
          M1[j] += e_k + wik;
          M2[static_cast<std::size_t>(j) * B + j] += e_k + wik;
        }
      }
      const double inv_h = 1.0 / total_[a];
      for (int u = 0; u < B; ++u) {
        const double m1 = M1[u] * inv_h;
        U[u] -= m1;
        for (int v = u; v < B; ++v)
          E_head[static_cast<std::size_t>(u) * B + v] +=
              M2[static_cast<std::size_t>(u) * B + v] * inv_h - m1 * (M1[v] * inv_h);
      }
    }
    for (int u = 0; u < B; ++u)
      for (int v = u; v < B; ++v) E(u, v) += E_head[static_cast<std::size_t>(u) * B + v];
    for (int c = 0; c < C; ++c) measurement_.add_class_terms(U, E, c, r.column(c), 0.0);
  }

  const DATA& data_;
  const PARA& para_;
  std::vector<int> subjects_;
  std::vector<ClassCell> cells_;
  int H_;  // head positions: disease coefficients, frequency log-ratios (SNP: and gamma)
  int D_;  // disease coefficients
  ClusterGuard guard_{true};
  double p_B_ = 0.5;
  std::vector<double> prior_;   // m(c); with covariates e_k m(c)
  std::vector<double> t_;
  std::vector<double> t_case_;  // the statistic of a case, beside t_ for a control
  NormaliserTerms normaliser_;  // SNP fits
  // Given status.
  RetrospectiveClasses law_{{}, {}, 0};
  double n_status_[2] = {0.0, 0.0};
  ReusedDoubles sum_;  // per subject: the log-likelihood's sum, the E-step's normaliser
  // Given status: the posteriors at the current tables, laid out as Posteriors, when
  // ahead_ready_ (the update computed them with its sums; the next E-step takes them).
  ReusedDoubles ahead_;
  bool ahead_ready_ = false;
  std::vector<double> F_;
  // Given covariates.
  // A(c, z_a)[u] at [(c D + u) N + a]; w_1,a(c) and w_y_a,a(c) at [c N + a].
  ReusedDoubles design_columns_, case_joint_, own_joint_;
  ReusedDoubles kernel_work_;  // the column kernels' lane sums
  ReusedDoubles louis_scores_, louis_sums_;  // Louis's correction over class columns
  std::vector<double> total_;      // Z_a
  std::vector<double> M1_, M2_, E_head_;  // the CN fit's per-subject moments
  std::vector<double> row_;  // A(c, z_a) of one subject, for the CN fit by subject
  HeadBlock head_;  // SNP fit given covariates, heads too long for the kernel
  // Last, so that its subject columns are allocated after the small tables above.
  M measurement_;
};
static_assert(EngineModel<RetrospectiveFit<TotalClassMeasurement, ClassModel::kGivenStatus>>);
static_assert(EngineModel<RetrospectiveFit<TotalClassMeasurement, ClassModel::kGivenCovariates>>);
static_assert(EngineModel<RetrospectiveFit<AlleleClassMeasurement, ClassModel::kGivenStatus>>);
static_assert(EngineModel<RetrospectiveFit<AlleleClassMeasurement, ClassModel::kGivenCovariates>>);

// The set-up every retrospective fit shares, then the fit under `rule`.
template <MeasurementModel M, ClassModel L>
FitResult fit_retrospective(const double* start, const DATA& data, const PARA& para,
                            const FitControl& control, StoppingRule rule) {
  std::vector<int> subjects;
  const ReferenceLevel reference =
      M::kAlleleSpecific ? ReferenceLevel::kAlleleClasses : ReferenceLevel::kTotalClasses;
  if (const Outcome prepared = prepare_fit(data, para, reference, subjects);
      prepared != Outcome::kOk)
    return failed_fit(prepared);
  if constexpr (!MeasuresCalls<M>)
    if (para.call_table.enabled) {
      RetrospectiveFit<WithCalls<M>, L> model(data, para, std::move(subjects));
      return run_engine(model, start, para, control, rule);
    }
  RetrospectiveFit<M, L> model(data, para, std::move(subjects));
  return run_engine(model, start, para, control, rule);
}

}  // namespace

FitResult fit_retro_K(const double* start, const DATA& data, const PARA& para,
                      const FitControl& control) {
  return fit_retrospective<TotalClassMeasurement, ClassModel::kGivenStatus>(
      start, data, para, control, StoppingRule::kLargestStep);
}

FitResult fit_retro_KZ(const double* start, const DATA& data, const PARA& para,
                       const FitControl& control) {
  return fit_retrospective<TotalClassMeasurement, ClassModel::kGivenCovariates>(
      start, data, para, control, StoppingRule::kLargestStep);
}

FitResult fit_retro_KL(const double* start, const DATA& data, const PARA& para,
                       const FitControl& control) {
  return fit_retrospective<AlleleClassMeasurement, ClassModel::kGivenStatus>(
      start, data, para, control, StoppingRule::kRelativeLoglikAndStep);
}

FitResult fit_retro_KLZ(const double* start, const DATA& data, const PARA& para,
                        const FitControl& control) {
  return fit_retrospective<AlleleClassMeasurement, ClassModel::kGivenCovariates>(
      start, data, para, control, StoppingRule::kLargestStep);
}

FitResult fit_retro_K(const double* start, const DATA& data, const PARA& para) {
  return fit_retro_K(start, data, para, FitControl{});
}
FitResult fit_retro_KZ(const double* start, const DATA& data, const PARA& para) {
  return fit_retro_KZ(start, data, para, FitControl{});
}
FitResult fit_retro_KL(const double* start, const DATA& data, const PARA& para) {
  return fit_retro_KL(start, data, para, retro_KL_control());
}
FitResult fit_retro_KLZ(const double* start, const DATA& data, const PARA& para) {
  return fit_retro_KLZ(start, data, para, FitControl{});
}

}  // namespace quillmark
