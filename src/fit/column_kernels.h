#pragma once

namespace quillmark {
// The loops over one class column of subjects that the E-step and the sums of every fit
// run: the exponents of a normal kernel, a factor per status, the posteriors of a mixture
// and the weighted moments of an intensity by status. Each selects its per-status
// constants with a mask (never a branch on the status) and keeps its sums in four lanes,
// so that GCC compiles them four doubles at a time on AVX2 (a clone chosen when the
// program loads) and two at a time elsewhere. The lanes are the same on every route and
// neither clone fuses a multiply with an add, so every value is the same double on both.
//
// The divisions of the stated formulas are taken once per class or once per subject, as
// reciprocals the loops multiply by: the values differ from dividing in each term only in
// rounding.

// Per-status constants of one normal kernel: status 0 (controls) at [0], 1 (cases) at [1].
struct StatusPair {
  double v[2] = {0.0, 0.0};
};

// out[a] = -(v[a] - mu)^2 * h for the subject's status, h = 1 / (2 sigma^2) given as
// half_inv_s2.
void normal_exponents(double* out, const double* v, const double* case_, int n,
                      const StatusPair& mu, const StatusPair& half_inv_s2);

// out[a] *= factor of the subject's status.
void scale_by_status(double* out, const double* case_, int n, const StatusPair& factor);

// The posteriors of a mixture over classes c = 0 .. C-1 (C at most kMaxColumns): with the
// joint weight of subject a in class c given as weight[c] (per status) times column[c][a]
// (or times 1 where column[c] is null), sum[a] the sum over the classes in order, and
// out[c][a] = (weight times column) / sum[a] (out null: the sums alone). Returns whether
// every sum is positive and finite (the log-likelihood of the mixture finite).
inline constexpr int kMaxColumns = 16;
bool mixture_posteriors(double* const* out, const double* const* column,
                        const StatusPair* weight, int C, const double* case_, int n, double* sum);

// out[a] = joint[a] / sum[a] for a precomputed sum.
void divide_by_sums(double* out, const double* joint, const double* sum, int n);

// The weighted moments of one intensity in one class by status: with w = rho[a] (0 where
// rho[a] is below the floor, or where `inside` is set and the intensity v[a] is not
// strictly inside (lower, upper)) and e = v[a] - mu of the status, the sums of w, w e and
// w e^2 over the subjects of each status.
struct StatusMoments {
  double w[2] = {0.0, 0.0};
  double we[2] = {0.0, 0.0};
  double wee[2] = {0.0, 0.0};
};
struct InsideBounds {
  bool applies = false;
  double lower = 0.0;
  double upper = 0.0;
};
StatusMoments weighted_moments(const double* v, const double* case_, const double* rho, int n,
                               double floor, const StatusPair& mu, const InsideBounds& inside);

// The sum of rho[a] over the subjects of each status, rho under the floor left out.
StatusPair weight_sums(const double* case_, const double* rho, int n, double floor);

}  // namespace quillmark
