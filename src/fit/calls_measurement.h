#pragma once
// The calls as a third measurement of the latent class. A subject's called copy number
// (capped at two, as the classes are) is a measurement of its level k with the probe's own
// misclassification table P(call j | level k) per measurement group (core/call_table.h),
// independent of the intensities given the class: the density of subject a in class c
// becomes f_a(c) P_g(a)(call_a | k(c)). A subject without a call (below 0) takes no factor.
//
// Each row of the table is a multinomial logit against its diagonal, so the identity table
// is the boundary of the parameter space, and the common case: no miscalled subject in a
// class pushes the row's logits to -infinity, where the fit is irregular and the
// information singular. The likelihood is therefore penalised by a Dirichlet-type
// pseudo-count kCallPseudoCount on every modelled cell of every modelled row,
//   l_pen(theta) = l(theta) + kCallPseudoCount sum_g sum_k sum_j log P_g(j | k),
// which keeps every row inside. Its derivatives do not depend on the data, so Louis's
// correction is unchanged by it; the fits add its value through log_prior() and its
// derivatives with the table's terms through add_call_terms().
//
// Complete-data terms of row (g, k) for a subject with call j and weight rho: score
// rho ([j = j'] - P_j') at the logit of each modelled cell j' != k, information
// rho (P_j' [j' = j''] - P_j' P_j''). WithCalls<M> wraps a measurement model M (the R, or R
// and B, intensities): its densities carry the table's factor and its complete-data scores
// for Louis's correction the table's entries, so every fit over M takes the calls as it
// takes the intensities.

#include <array>
#include <cassert>
#include <cmath>
#include <vector>

#include "core/call_table.h"
#include "core/data.h"
#include "core/layout.h"
#include "core/para.h"
#include "fit/information.h"
#include "fit/louis.h"
#include "fit/measurement_models.h"

namespace quillmark {

// The call of subject i as a level of the table: capped at two; -1 for no call.
inline int call_level(const DATA& data, int i) {
  const int call = data.called_cn[static_cast<std::size_t>(i)];
  if (call < 0) return -1;
  return call < CallTableLayout::kLevels ? call : CallTableLayout::kLevels - 1;
}

// The table of one probe at theta: P_g(j | k) of every group, row and call level, and the
// logit positions of the modelled cells.
class CallTable {
 public:
  static constexpr int L = CallTableLayout::kLevels;
  static constexpr int kCells = CallTableLayout::kCellsPerRow;

  // Rows `rows` (levels the model has) of the layout in `para`.
  CallTable(const PARA& para, const std::vector<int>& rows) : layout_(para.call_table) {
    for (const int k : rows) row_modelled_[k] = 1;
    for (int g = 0; g < 2; ++g)
      for (int k = 0; k < L; ++k) {
        int m = 0;
        for (int j = 0; j < L; ++j) {
          if (j == k) continue;
          const bool modelled = row_modelled_[k] != 0 && g < layout_.groups && layout_.observed(j);
          position_[g][k][m] = modelled ? layout_.cell(g, k, j) : -1;
          level_[g][k][m] = j;
          ++m;
        }
      }
  }

  // The table at theta, and the prior's value there.
  void update(const double* theta) {
    log_prior_ = 0.0;
    for (int g = 0; g < layout_.groups; ++g)
      for (int k = 0; k < L; ++k) {
        double e[L] = {};
        double sum = 1.0;
        e[k] = 1.0;
        for (int m = 0; m < kCells; ++m) {
          const int p = position_[g][k][m];
          if (p < 0) continue;
          e[level_[g][k][m]] = std::exp(theta[p]);
          sum += e[level_[g][k][m]];
        }
        for (int j = 0; j < L; ++j) P_[g][k][j] = e[j] / sum;
        if (row_modelled_[k] == 0) continue;
        for (int j = 0; j < L; ++j)
          if (j == k || layout_.observed(j)) log_prior_ += kCallPseudoCount * std::log(P_[g][k][j]);
      }
  }

  double probability(int g, int k, int j) const { return P_[g][k][j]; }
  double log_prior() const { return log_prior_; }
  // The logit positions of row (g, k), -1 for a cell held at 0.
  const std::array<int, kCells>& positions(int g, int k) const { return position_[g][k]; }

  // The complete-data score of row (g, k) for call j into s[0 .. kCells-1] (0 where the
  // cell is held).
  void score(int g, int k, int j, double* s) const {
    for (int m = 0; m < kCells; ++m) {
      const int jm = level_[g][k][m];
      s[m] = position_[g][k][m] < 0 ? 0.0 : (j == jm ? 1.0 : 0.0) - P_[g][k][jm];
    }
  }

  // Adds the complete-data score and information of row (g, k) for counts n[j] of calls
  // (weights summed over subjects) to U and E.
  void add_counts(double* U, Information E, int g, int k, const double* n) const {
    double total = 0.0;
    for (int j = 0; j < L; ++j) total += n[j];
    add_row(U, E, g, k, n, total);
  }

  // The closed-form maximiser of the expected complete-data penalised log-likelihood over
  // the table, with n[g][k][j] the posterior counts of calls j among the level-k subjects
  // of group g: P_g(j | k) = (n_gkj + a) / (sum_j' n_gkj' + a cells) over the modelled
  // cells (a = kCallPseudoCount), written as logits against the diagonal into theta; for
  // each position written, step takes the change from theta - step, the iterate the step
  // was taken from.
  void maximise_rows(double* theta, double* step, const double (&n)[2][L][L]) const {
    for (int g = 0; g < layout_.groups; ++g)
      for (int k = 0; k < L; ++k) {
        if (row_modelled_[k] == 0) continue;
        const double diagonal = n[g][k][k] + kCallPseudoCount;
        for (int m = 0; m < kCells; ++m) {
          const int p = position_[g][k][m];
          if (p < 0) continue;
          const double logit = std::log((n[g][k][level_[g][k][m]] + kCallPseudoCount) / diagonal);
          step[p] += logit - theta[p];
          theta[p] = logit;
        }
      }
  }

  // The prior's score and negative Hessian added to U and E.
  void add_prior_terms(double* U, Information E) const {
    for (int g = 0; g < layout_.groups; ++g)
      for (int k = 0; k < L; ++k) {
        if (row_modelled_[k] == 0) continue;
        double n[L] = {};
        double total = 0.0;
        for (int j = 0; j < L; ++j)
          if (j == k || layout_.observed(j)) {
            n[j] = kCallPseudoCount;
            total += kCallPseudoCount;
          }
        add_row(U, E, g, k, n, total);
      }
  }

 private:
  void add_row(double* U, Information E, int g, int k, const double* n, double total) const {
    const std::array<int, kCells>& pos = position_[g][k];
    for (int m = 0; m < kCells; ++m) {
      const int p = pos[m];
      if (p < 0) continue;
      const double Pm = P_[g][k][level_[g][k][m]];
      U[p] += n[level_[g][k][m]] - total * Pm;
      for (int m2 = 0; m2 < kCells; ++m2) {
        const int q = pos[m2];
        if (q < p) continue;
        const double Pq = P_[g][k][level_[g][k][m2]];
        E(p, q) += total * ((m == m2 ? Pm : 0.0) - Pm * Pq);
      }
    }
  }

  CallTableLayout layout_;
  int row_modelled_[L] = {};
  std::array<int, kCells> position_[2][L] = {};
  int level_[2][L][kCells] = {};
  double P_[2][L][L] = {};
  double log_prior_ = 0.0;
};

// The measurement model M with the calls as a further measurement of the class.
template <MeasurementModel M>
class WithCalls {
 public:
  static constexpr bool kAlleleSpecific = M::kAlleleSpecific;
  static constexpr bool kTermsBySubject = M::kTermsBySubject;
  static constexpr int kCells = CallTable::kCells;
  static constexpr int kScoreEntries = M::kScoreEntries + kCells;
  static constexpr int kMaxCallClasses = 8;  // the SNP fits have six classes

  WithCalls(const DATA& data, const PARA& para, const std::vector<int>& subjects)
      : inner_(data, para, subjects), table_(para, rows_of(inner_)) {
    const int n = static_cast<int>(subjects.size());
    n_ = n;
    differential_ = para.differential_measurement_errors;
    call_.resize(static_cast<std::size_t>(n));
    group_.resize(static_cast<std::size_t>(n));
    for (int a = 0; a < n; ++a) {
      call_[a] = call_level(data, subjects[a]);
      group_[a] = data.disease_status[subjects[a]] * para.differential_measurement_errors;
    }
    for (int c = 0; c < inner_.num_classes(); ++c) level_.push_back(inner_.design_k(c));
    assert(inner_.num_classes() <= kMaxCallClasses);
  }

  int num_classes() const { return inner_.num_classes(); }
  int num_kinds() const { return inner_.num_kinds(); }
  int ref_kind() const { return inner_.ref_kind(); }
  int kind(int c) const { return inner_.kind(c); }
  int design_k(int c) const { return inner_.design_k(c); }
  int design_l(int c) const { return inner_.design_l(c); }
  const SubjectColumns& columns() const { return inner_.columns(); }

  void update(const double* theta) {
    inner_.update(theta);
    table_.update(theta);
    const int C = num_classes();
    f_.resize(static_cast<std::size_t>(C) * n_);
    for (int c = 0; c < C; ++c) {
      const int k = level_[c];
      const double factor[2][CallTable::L + 1] = {
          {1.0, table_.probability(0, k, 0), table_.probability(0, k, 1), table_.probability(0, k, 2)},
          {1.0, table_.probability(1, k, 0), table_.probability(1, k, 1), table_.probability(1, k, 2)}};
      const double* inner = inner_.column(c);
      double* out = &f_[static_cast<std::size_t>(c) * n_];
      for (int a = 0; a < n_; ++a) out[a] = inner[a] * factor[group_[a]][call_[a] + 1];
    }
  }
  double density(int a, int c) const { return f_[static_cast<std::size_t>(c) * n_ + a]; }
  const double* column(int c) const { return &f_[static_cast<std::size_t>(c) * n_]; }

  // The intensities' terms; the table's come from add_call_terms, once per accumulation.
  void add_terms(double* U, Information E, int a, int c, double rho) const {
    inner_.add_terms(U, E, a, c, rho);
  }
  ClassWeightSums add_class_terms(double* U, Information E, int c, const double* rho,
                                  double floor) const {
    return inner_.add_class_terms(U, E, c, rho, floor);
  }
  void begin_terms(const double* U, Information E)
    requires M::kTermsBySubject
  {
    inner_.begin_terms(U, E);
  }
  void add_subject_terms(double* U, Information E, int a, int c, double rho)
    requires M::kTermsBySubject
  {
    inner_.add_subject_terms(U, E, a, c, rho);
  }
  void end_terms(double* U, Information E) const
    requires M::kTermsBySubject
  {
    inner_.end_terms(U, E);
  }

  void add_score(SparseScore& s, int a, int c) const {
    inner_.add_score(s, a, c);
    if (call_[a] < 0) return;
    double g[kCells];
    table_.score(group_[a], level_[c], call_[a], g);
    const std::array<int, kCells>& pos = table_.positions(group_[a], level_[c]);
    for (int m = 0; m < kCells; ++m)
      if (pos[m] >= 0) s.add(pos[m], g[m]);
  }
  std::array<int, kScoreEntries> score_positions(int y, int c) const {
    const auto inner = inner_.score_positions(y, c);
    std::array<int, kScoreEntries> out{};
    for (int e = 0; e < M::kScoreEntries; ++e) out[e] = inner[e];
    const int g = y * differential_;
    const std::array<int, kCells>& pos = table_.positions(g, level_[c]);
    for (int m = 0; m < kCells; ++m) out[M::kScoreEntries + m] = pos[m];
    return out;
  }
  void class_score(int a, int c, double* g) const {
    inner_.class_score(a, c, g);
    double* t = g + M::kScoreEntries;
    if (call_[a] < 0) {
      for (int m = 0; m < kCells; ++m) t[m] = 0.0;
      return;
    }
    table_.score(group_[a], level_[c], call_[a], t);
  }

  // The penalty's value (see the top of this file).
  double log_prior() const { return table_.log_prior(); }

  // The posterior counts of the calls: n[c][g][j], the sum of the posteriors r of class c
  // (r.column(c) over the subjects) over the subjects of measurement group g called j.
  // Every posterior counts, however small: the table's score is then the exact gradient
  // of the penalised log-likelihood (the certificate asks for it to 1e-8 on the Newton
  // finish, and the many subjects called two copies would each leave out a little).
  struct CallCounts {
    double n[kMaxCallClasses][2][CallTable::L] = {};
  };
  template <typename Posteriors>
  CallCounts call_counts(const Posteriors& r) const {
    CallCounts counts;
    const int C = num_classes();
    for (int c = 0; c < C; ++c) {
      const double* rho = r.column(c);
      double (&n)[2][CallTable::L] = counts.n[c];
      for (int a = 0; a < n_; ++a)
        if (call_[a] >= 0) n[group_[a]][call_[a]] += rho[a];
    }
    return counts;
  }

  // The table's complete-data score and information, class by class from the counts, and
  // the penalty's derivatives.
  void add_call_terms(double* U, Information E, const CallCounts& counts) const {
    const int C = num_classes();
    for (int c = 0; c < C; ++c)
      for (int g = 0; g < 2; ++g) table_.add_counts(U, E, g, level_[c], counts.n[c][g]);
    table_.add_prior_terms(U, E);
  }
  template <typename Posteriors>
  void add_call_terms(double* U, Information E, const Posteriors& r) const {
    add_call_terms(U, E, call_counts(r));
  }

  // The table's closed-form update after a Newton step of the other parameters, from the
  // counts of the E-step the step was taken at (CallTable::maximise_rows): the
  // complete-data log-likelihood has no term that joins the table to the other
  // parameters, so the Newton step of the others is the same with the table held, and the
  // two together are a conditional maximisation step whose table is at the maximum of
  // the expected penalised log-likelihood. A Newton step on the logits instead moves a
  // row whose cell has few calls by at most about one unit of logit per iteration
  // towards its maximum near the identity, so that the stopping rule can end the fit
  // well short of it.
  void maximise_table(double* theta, double* step, const CallCounts& counts) const {
    double n[2][CallTable::L][CallTable::L] = {};
    for (int c = 0; c < num_classes(); ++c)
      for (int g = 0; g < 2; ++g)
        for (int j = 0; j < CallTable::L; ++j) n[g][level_[c]][j] += counts.n[c][g][j];
    table_.maximise_rows(theta, step, n);
  }

 private:
  static std::vector<int> rows_of(const M& inner) {
    std::vector<int> rows;
    for (int c = 0; c < inner.num_classes(); ++c) rows.push_back(inner.design_k(c));
    return rows;
  }

  M inner_;
  CallTable table_;
  int n_ = 0;
  int differential_ = 0;
  std::vector<int> call_;   // call level of subject a, -1 for none
  std::vector<int> group_;  // measurement group of subject a
  std::vector<int> level_;  // level k of class c
  std::vector<double> f_;   // f_a(c) P(call_a | k(c)) at [c n + a]
};
static_assert(MeasurementModel<WithCalls<TotalClassMeasurement>>);
static_assert(MeasurementModel<WithCalls<AlleleClassMeasurement>>);

// A measurement model with the calls (WithCalls), whose fits add its penalty to the
// log-likelihood (log_prior) and its table's terms once per accumulation (add_call_terms).
template <typename M>
concept MeasuresCalls = requires(const M& m) {
  { m.log_prior() } -> std::same_as<double>;
};

// Lays out the table after the intensity parameters of a started probe (para, its start
// vector and its reference; `excluded` the start's selection) and starts it from the calls
// against the start's classes: the posteriors of the classes given the intensities at the
// start, with the shares of the calls as class probabilities, crossed with the calls, plus
// the pseudo-counts. `snp` chooses the allele-specific classes.
void add_call_table(PARA& para, std::vector<double>& start, std::vector<double>& reference,
                    const DATA& data, const std::vector<int>& excluded, bool snp);

}  // namespace quillmark
