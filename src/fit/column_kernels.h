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

// out[a] = other[a] * (x[a] * factor of the subject's status): scale_by_status and a
// product by another column in one pass (the same doubles as the two).
void scale_by_status_times(double* out, const double* x, const double* case_, int n,
                           const StatusPair& factor, const double* other);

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

// The posteriors of a mixture whose joint weight of subject a in class c is
// weight[c][a] * column[c][a]: sum[a] the sum over the classes in order and
// out[c][a] = joint / sum[a]. Returns whether every sum is positive and finite.
bool weighted_posteriors(double* const* out, const double* const* weight,
                         const double* const* column, int C, int n, double* sum);

// The fits given covariates, per subject a: the data part y_a sum_c rho A(c, z_a) (and
// rho for the frequency slot of c) and the first and second moments M1, M2 of the head
// statistic (y A(c, z_a), indicator of the slot of c) under the unnormalised joint law
// (w_0,a(c) = joint0[c] for every subject, w_1,a(c) = joint1[c][a]), taken as
// U -= M1 / Z_a and E += M2 / Z_a - (M1 / Z_a)(M1 / Z_a)'. U (head positions) and E (the
// upper triangle of an H x H row-major block) are added to; the subjects' terms are summed
// in four lanes. work: (H + 1) n doubles the kernel may write.
//
// With allele-specific classes (delta set) the statistic's last position H - 1 holds
// delta(c) = l - k p_B for both statuses: the data part adds rho delta(c) to U and
// rho binomial[c] to that position's information, the normaliser part takes it into M1
// and M2 and subtracts binomial[c] times the class's probability (binomial[c] =
// k p_B (1 - p_B), the complete-data information of the B-allele logit). Posteriors below
// `floor` are left out of the data part.
inline constexpr int kMaxKernelHead = 16;
struct CovariateColumns {
  int C = 0;
  int D = 0;  // disease coefficients
  int H = 0;  // head positions, at most kMaxKernelHead
  const double* const* design = nullptr;  // A(c, z)[u] over the subjects at [c D + u]
  const double* joint0 = nullptr;         // w_0(c)
  const double* const* joint1 = nullptr;  // w_1,a(c) over the subjects
  const int* slot = nullptr;              // the frequency slot of class c, -1 for none
  const double* total = nullptr;          // Z_a
  const double* delta = nullptr;          // delta(c), or null: no such position
  const double* binomial = nullptr;       // k p_B (1 - p_B) of class c, with delta
  double floor = 0.0;
};
void covariate_moments(const CovariateColumns& in, const double* case_,
                       const double* const* rho, int n, double* U, double* E, double* work);

// Louis's correction of the fits given covariates over class columns. With the
// complete-data score of subject a in class c s_c = (t(y_a, c) over the head positions as
// covariate_moments has it, g_c(a) the measurement model's M entries), r_c = rho[c][a] (0
// below the floor) and T = sum_c r_c s_c, the blocks of sum_c r_c s_c s_c' - T T' summed
// over the subjects in four lanes:
//   head x head:      V[u H + v] += sum_c r_c t_cu t_cv - T_u T_v (u <= v);
//   head x measured:  X[((y C + c) M + e) H + u] += r_c g_ce (t_cu - T_u);
//   measured pairs:   K[(((y C + c) C + d) M + e) M + f] += r_c g_ce (delta_cd g_df - r_d g_df)
//                     for c <= d;
// y the subject's status where by_status is set (the measured positions differ by status),
// else 0 for every subject. The head's sizes, design, slots, deltas and floor are read
// from `head` (its weights, totals and binomials are not). score[c M + e] is g_ce over the
// subjects, 0 wherever r_c is under the floor. work: louis_work_size doubles.
inline constexpr int kMaxLouisEntries = 8;  // M at most
struct CovariateLouis {
  CovariateColumns head;
  int M = 0;
  const double* const* score = nullptr;
  bool by_status = false;
};
int louis_work_size(const CovariateLouis& in);
void covariate_louis(const CovariateLouis& in, const double* case_, const double* const* rho,
                     int n, double* V, double* X, double* K, double* work);

// The logistic disease model's terms of one class column: with w = rho[a] (0 where it is
// below the floor) and y_a the subject's status, U[u] += sum_a w (y_a - p[a]) A_u[a] and
// E[u D + v] += sum_a w p[a] (1 - p[a]) A_u[a] A_v[a] for u <= v < D (D at most
// kMaxKernelHead; design[u] the column A_u over the subjects), summed in four lanes.
// work: 2 n doubles the kernel may write.
void logistic_terms(const double* const* design, int D, const double* p, const double* case_,
                    const double* rho, int n, double floor, double* U, double* E,
                    double* work);

// The sieve's joint weights when the disease factor and the class probability depend on
// the subject only through its group (status, stratum and covariate row): for the classes
// c = 0 .. C-1, joint[c][a] = q[g C + c] * (d[g C + c] * column[c][a]) with g = group[a]
// (the same doubles as the product taken subject by subject), sum[a] their sum over the
// classes in order and inverse[a] = 1 / sum[a].
void grouped_joint(double* const* joint, const double* const* column, int C, const int* group,
                   const double* q, const double* d, int n, double* sum, double* inverse);

// The sums of rho[a] (0 where it is below the floor) over the subjects of each group
// g = 0 .. G-1, group_value[a] holding the subject's group as a double: out[g], each
// summed in four lanes.
void group_weight_sums(const double* group_value, const double* rho, int n, double floor,
                       int G, double* out);

}  // namespace quillmark
