// Which fit a probe gets: the probe type and the run's model family choose it, the
// probe's attempt chooses its iteration and the run its convergence.

#include "core/model_family.h"
#include "fit/fit.h"
#include "fit/fit_control.h"

namespace quillmark {

// Only SNP probes and every probe under the prospective sieve family have a guarded iteration; in
// other cases a guarded attempt runs as a plain one.
bool has_guarded_iteration(bool snp_probe, const PARA& para) {
  return snp_probe || para.design().model_family == ModelFamily::kProspectiveSieve;
}

FitResult fit_probe(bool snp_probe, const double* start, const DATA& data, const PARA& para,
                    FitIteration iteration, FitConvergence convergence) {
  const auto converging = [convergence](const FitControl& control) {
    return convergence == FitConvergence::kNewtonFinish ? with_newton_finish(control) : control;
  };
  // Guarding needs both the attempt and the probe's fit: for example, a non-SNP probe under the
  // retrospective family gets guard_clusters false even on kGuarded.
  const bool guarded = iteration == FitIteration::kGuarded && has_guarded_iteration(snp_probe, para);
  const auto guarding = [guarded](FitControl control) {
    control.guard_clusters = guarded;
    return control;
  };
  // The non-SNP retrospective fits take a default control with only the convergence applied, never
  // the guard; the sieve family leaves the switch and is handled below.
  switch (para.design().model_family) {
    case ModelFamily::kRetrospective:
      return snp_probe ? fit_retro_KL(start, data, para, guarding(converging(retro_KL_control())))
                       : fit_retro_K(start, data, para, converging(FitControl{}));
    case ModelFamily::kRetrospectiveWithCovariates:
      return snp_probe ? fit_retro_KLZ(start, data, para, guarding(converging(FitControl{})))
                       : fit_retro_KZ(start, data, para, converging(FitControl{}));
    case ModelFamily::kProspectiveSieve:
      break;
  }
  if (snp_probe)
    return fit_pro_KLZ_sieve(start, data, para, guarding(converging(FitControl{})));
  // For a non-SNP sieve probe the guarded attempt also turns on sieve_from_calls, so both flags
  // follow the same choice.
  FitControl control = guarding(converging(FitControl{}));
  control.sieve_from_calls = guarded;
  return fit_pro_KZ_sieve(start, data, para, control);
}

}  // namespace quillmark
