/*
 * Takes the Newton steps of a fit and turns its observed information into a covariance.
 * newton_step mirrors the information and solves it against the score over the free parameters. It
 * then adds the step to the estimates. invert_observed_information inverts the mirrored
 * information over the free positions and rejects a singular result or improper variances.
 * hand_over then copies the information and covariance into an optional report and takes the
 * standard errors and the disease block from the covariance.
 */
#include "fit/engine.h"

#include <cmath>
#include <span>
#include <vector>

#include "fit/information.h"

namespace quillmark {

Outcome newton_step(double* theta, double* delta, const double* U, Matrix& E, const PARA& para) {
  const int P = para.num_params;
  // The information arrives with its upper triangle filled (u <= v, as the kernels add it); the
  // solver needs the whole matrix.
  mirror_upper(E, P);
  const std::span<double> step(delta, static_cast<std::size_t>(P));
  // An undefined step would leave undefined estimates that no later test rejects.
  switch (solve_over_positions(step, E, std::span<const double>(U, static_cast<std::size_t>(P)),
                               para.free_params)) {
    case SolveOutcome::kSolved:
      break;
    case SolveOutcome::kSingular:
      return Outcome::kFitSingularInformation;
    case SolveOutcome::kNonFinite:
      return Outcome::kFitNonFiniteStep;
  }
  // The estimates change only when the solve succeeds; on either failure they are left as they
  // were.
  for (int u = 0; u < P; ++u) theta[u] += delta[u];
  return Outcome::kOk;
}

Outcome invert_observed_information(Matrix& E, Matrix& V, int n,
                                    const std::vector<int>& free_positions) {
  mirror_upper(E, n);
  // Singularity is tested before the variances, since an improper check only means something on a
  // proper inverse.
  if (!invert_over_positions(V, E, free_positions, n)) return Outcome::kFitSingularInformation;
  if (variances_improper(V, n)) return Outcome::kFitImproperVariance;
  return Outcome::kOk;
}

void hand_over(FitResult& result, const Matrix& E, const Matrix& V, int n,
               const std::vector<int>& free_positions, const PARA& para, FitReport* report) {
  if (report != nullptr) {
    report->size = n;
    report->information = E;
    report->covariance = V;
    report->free_positions = free_positions;
  }
  const int P = para.num_params;
  // Standard errors are the square roots of V's diagonal, so V should have passed the variance
  // check above.
  for (int u = 0; u < P; ++u) result.std_errors[u] = std::sqrt(V(u, u));
  const int D = para.design().num_disease_coefs;
  // The disease coefficients are the first D parameters, so their covariance is the leading D x D
  // block of V.
  result.disease_covariance.resize(D, D);
  for (int u = 0; u < D; ++u)
    for (int v = 0; v < D; ++v) result.disease_covariance(u, v) = V(u, v);
}

}  // namespace quillmark
