#pragma once
// Where the misclassification table of the calls sits in the parameter vector, for a run
// that takes the called copy number as a measurement of the latent class. Row k of the
// table of measurement group g holds P(call j | level k) as multinomial logits against the
// diagonal: P(j | k) = exp(eta_gkj) / (1 + sum_{j' != k} exp(eta_gkj')), eta_gkk = 0. The
// logits follow the intensity parameters, group by group, row by row, one position per
// off-diagonal call level. A cell whose call level no included subject has is held at
// P = 0, out of the row's normaliser; its position stays in the vector, fixed, as do the
// rows of levels the model leaves out.

#include <vector>

namespace quillmark {

struct CallTableLayout {
  static constexpr int kLevels = 3;  // call levels 0, 1 and 2 (two or more copies)
  static constexpr int kCellsPerRow = kLevels - 1;
  bool enabled = false;  // the calls are a measurement of the class
  int start = 0;         // position of the first logit
  int groups = 0;        // measurement groups: 1, or 2 with differential errors
  // Per call level: 1 when some included subject has that call (its cells are modelled).
  std::vector<int> level_observed;

  // Position of the logit of call j (j != k) in row k of group g.
  int cell(int g, int k, int j) const {
    return start + (g * kLevels + k) * kCellsPerRow + (j < k ? j : j - 1);
  }
  // Positions the table takes.
  int size() const { return enabled ? groups * kLevels * kCellsPerRow : 0; }
  bool observed(int j) const {
    return j >= 0 && j < static_cast<int>(level_observed.size()) && level_observed[j] != 0;
  }
};

// The pseudo-count added to every modelled cell of every modelled row: the penalised
// log-likelihood adds kCallPseudoCount * sum log P(j | k), a Dirichlet-type prior that keeps
// the rows off the boundary where no subject of a class is miscalled.
inline constexpr double kCallPseudoCount = 0.5;

}  // namespace quillmark
