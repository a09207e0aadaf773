#include "fit/column_kernels.h"

#include <cstring>
#include <limits>

namespace quillmark {

// Each loop works on four doubles as one GCC vector: four AVX2 lanes in the clone chosen
// on processors with AVX2, two SSE2 halves in the default clone, the same operations in
// the same lanes either way.
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
#define QUILLMARK_LANE_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define QUILLMARK_LANE_CLONES
#endif

namespace {

typedef double Lanes __attribute__((vector_size(32)));
typedef long long LaneMask __attribute__((vector_size(32)));
// Four doubles read where they lie (no alignment beyond a double's), in one load.
typedef double LanesAt __attribute__((vector_size(32), aligned(8), may_alias));
constexpr int kLanes = 4;

// Helpers and loop bodies take their vectors by reference and are always inlined, so no
// vector crosses a call (whose convention would differ between the two clones).
#define QUILLMARK_LANES_INLINE inline __attribute__((always_inline))

// Four subjects from a (m < 4: the last m, beside zeros).
QUILLMARK_LANES_INLINE void load(Lanes& v, const double* p, int m = kLanes) {
  if (m == kLanes) {
    v = *reinterpret_cast<const LanesAt*>(p);
    return;
  }
  double tail[kLanes] = {0.0, 0.0, 0.0, 0.0};
  for (int t = 0; t < m; ++t) tail[t] = p[t];
  std::memcpy(&v, tail, sizeof v);
}
// As load, the lanes past the last m set to fill.
QUILLMARK_LANES_INLINE void load_filled(Lanes& v, const double* p, int m, double fill) {
  if (m == kLanes) {
    std::memcpy(&v, p, sizeof v);
    return;
  }
  double tail[kLanes] = {fill, fill, fill, fill};
  for (int t = 0; t < m; ++t) tail[t] = p[t];
  std::memcpy(&v, tail, sizeof v);
}
QUILLMARK_LANES_INLINE void store(double* p, const Lanes& v, int m = kLanes) {
  if (m == kLanes) {
    std::memcpy(p, &v, sizeof v);
    return;
  }
  double tail[kLanes];
  std::memcpy(tail, &v, sizeof v);
  for (int t = 0; t < m; ++t) p[t] = tail[t];
}
QUILLMARK_LANES_INLINE void splat(Lanes& v, double x) { v = Lanes{x, x, x, x}; }
// The value of status 1 where case_ is set, else the value of status 0.
QUILLMARK_LANES_INLINE void select(Lanes& v, const Lanes& case_, const StatusPair& pair) {
  Lanes one, zero;
  splat(one, pair.v[1]);
  splat(zero, pair.v[0]);
  v = case_ != 0.0 ? one : zero;
}
QUILLMARK_LANES_INLINE double lane_sum(const Lanes& v) { return (v[0] + v[1]) + (v[2] + v[3]); }

// The bodies of the loops below, for four subjects from a (m of them at the end).
QUILLMARK_LANES_INLINE void exponents_at(double* out, const double* v, const double* case_, int a,
                                         int m, const StatusPair& mu,
                                         const StatusPair& half_inv_s2) {
  Lanes x, status, mean, h;
  load(x, v + a, m);
  load(status, case_ + a, m);
  select(mean, status, mu);
  select(h, status, half_inv_s2);
  const Lanes e = x - mean;
  const Lanes result = -(e * e) * h;
  store(out + a, result, m);
}

QUILLMARK_LANES_INLINE void scale_at(double* out, const double* case_, int a, int m,
                                     const StatusPair& factor) {
  Lanes x, status, f;
  load(x, out + a, m);
  load(status, case_ + a, m);
  select(f, status, factor);
  const Lanes result = x * f;
  store(out + a, result, m);
}

QUILLMARK_LANES_INLINE void scale_times_at(double* out, const double* x, const double* case_,
                                           int a, int m, const StatusPair& factor,
                                           const double* other) {
  Lanes v, status, f, o;
  load(v, x + a, m);
  load(status, case_ + a, m);
  load(o, other + a, m);
  select(f, status, factor);
  const Lanes result = o * (v * f);
  store(out + a, result, m);
}

// The tail of both posterior loops, for the sums s of the joint weights over the classes:
// whether every sum is positive and finite (into bad), the sums stored, and out[c] =
// joint[c] / s (out null: the sums alone).
QUILLMARK_LANES_INLINE void normalise_at(double* const* out, const Lanes* joint, int C,
                                         const Lanes& s, double* sum, int a, int m,
                                         LaneMask& bad) {
  // Positive and finite, a NaN failing both tests; the padded lanes of the tail hold
  // zeros and are not asked.
  Lanes largest;
  splat(largest, std::numeric_limits<double>::max());
  LaneMask fails = ~((s > 0.0) & (s <= largest));
  for (int t = m; t < kLanes; ++t) fails[t] = 0;
  bad |= fails;
  store(sum + a, s, m);
  if (out == nullptr) return;
  const Lanes inv = 1.0 / s;
  for (int c = 0; c < C; ++c) {
    const Lanes r = joint[c] * inv;
    store(out[c] + a, r, m);
  }
}

QUILLMARK_LANES_INLINE void posteriors_at(double* const* out, const double* const* column,
                                          const StatusPair* weight, int C,
                                          const double* case_, double* sum, int a, int m,
                                          LaneMask& bad) {
  Lanes status, s, joint[kMaxColumns];
  load(status, case_ + a, m);
  splat(s, 0.0);
  for (int c = 0; c < C; ++c) {
    select(joint[c], status, weight[c]);
    if (column[c] != nullptr) {
      Lanes f;
      load(f, column[c] + a, m);
      joint[c] *= f;
    }
    s += joint[c];
  }
  normalise_at(out, joint, C, s, sum, a, m, bad);
}

struct MomentLanes {
  Lanes w[2], we[2], wee[2];
};

QUILLMARK_LANES_INLINE void moments_at(MomentLanes& sums, const double* v, const double* case_,
                                       const double* rho, int a, int m, double floor,
                                       const StatusPair& mu, const InsideBounds& inside) {
  Lanes x, status, r, zero, mean;
  load(x, v + a, m);
  load(status, case_ + a, m);
  load(r, rho + a, m);
  splat(zero, 0.0);
  Lanes w = r < floor ? zero : r;
  if (inside.applies) w = (inside.lower < x && x < inside.upper) ? w : zero;
  // Exact splits: w or 0 for the cases, w less that for the controls.
  const Lanes w1 = status != 0.0 ? w : zero;
  const Lanes w0 = w - w1;
  select(mean, status, mu);
  const Lanes e = x - mean;
  const Lanes e0 = w0 * e;
  const Lanes e1 = w1 * e;
  sums.w[0] += w0;
  sums.w[1] += w1;
  sums.we[0] += e0;
  sums.we[1] += e1;
  sums.wee[0] += e0 * e;
  sums.wee[1] += e1 * e;
}

QUILLMARK_LANES_INLINE void weights_at(Lanes (&sums)[2], const double* case_, const double* rho,
                                       int a, int m, double floor) {
  Lanes status, r, zero;
  load(status, case_ + a, m);
  load(r, rho + a, m);
  splat(zero, 0.0);
  const Lanes w = r < floor ? zero : r;
  const Lanes w1 = status != 0.0 ? w : zero;
  sums[0] += w - w1;
  sums[1] += w1;
}


QUILLMARK_LANES_INLINE void weighted_posteriors_at(double* const* out,
                                                   const double* const* weight,
                                                   const double* const* column, int C,
                                                   double* sum, int a, int m, LaneMask& bad) {
  Lanes s, joint[kMaxColumns];
  splat(s, 0.0);
  for (int c = 0; c < C; ++c) {
    Lanes w, f;
    load(w, weight[c] + a, m);
    load(f, column[c] + a, m);
    joint[c] = w * f;
    s += joint[c];
  }
  normalise_at(out, joint, C, s, sum, a, m, bad);
}


// The sums of covariate_moments in lanes: the score's head at [u], the information's
// upper triangle at [u H + v].
struct CovariateLanes {
  Lanes U[kMaxKernelHead];
  Lanes E[kMaxKernelHead * kMaxKernelHead];
};

// The head statistic's first and second moments of one class, added for four subjects:
// weight w (status 1, where the statistic's disease part is A) and t (both statuses, the
// weight of the class's slot and delta positions), with delta d and the binomial kv of
// the class (zero where it has none).
template <int kD, int kH>
QUILLMARK_LANES_INLINE void add_head_moments(Lanes* M1, Lanes* M2, const Lanes* A, int D,
                                             int H, const Lanes& w, const Lanes& t, int j,
                                             bool delta, const Lanes& d, const Lanes& kv) {
  const int g = H - 1;  // delta's position, where delta is set
  for (int u = 0; u < D; ++u) {
    const Lanes wa = w * A[u];
    M1[u] += wa;
    for (int v = u; v < D; ++v) M2[u * H + v] += wa * A[v];
    if (j >= 0) M2[u * H + j] += wa;
    if (delta) M2[u * H + g] += wa * d;
  }
  if (j >= 0) {
    M1[j] += t;
    M2[j * H + j] += t;
    if (delta) M2[j * H + g] += t * d;
  }
  if (delta) {
    const Lanes td = t * d;
    M1[g] += td;
    M2[g * H + g] += td * d - t * kv;
  }
}

// kD, kH: the numbers of disease coefficients and head positions where known when the
// program is compiled (0: read from `in`), so that the loops over head positions unroll.
template <int kD, int kH>
QUILLMARK_LANES_INLINE void covariate_at(CovariateLanes& sums, const CovariateColumns& in,
                                         const double* case_, const double* const* rho, int a,
                                         int m) {
  const int C = in.C;
  const int D = kD > 0 ? kD : in.D;
  const int H = kH > 0 ? kH : in.H;
  constexpr int kCap = kH > 0 ? kH : kMaxKernelHead;
  Lanes M1[kCap], M2[kCap * kCap];
  for (int u = 0; u < H; ++u) {
    splat(M1[u], 0.0);
    for (int v = u; v < H; ++v) splat(M2[u * H + v], 0.0);
  }
  Lanes y, zero;
  load(y, case_ + a, m);
  splat(zero, 0.0);
  const int g = H - 1;  // delta's position, where delta is set
  for (int c = 0; c < C; ++c) {
    Lanes A[kCap], w, r;
    for (int u = 0; u < D; ++u) load(A[u], in.design[c * D + u] + a, m);
    load(w, in.joint1[c] + a, m);
    load(r, rho[c] + a, m);
    r = r < in.floor ? zero : r;
    const int j = in.slot[c];
    const Lanes yr = y * r;
    for (int u = 0; u < D; ++u) sums.U[u] += yr * A[u];
    Lanes d, kv, e0;
    splat(d, in.delta ? in.delta[c] : 0.0);
    splat(kv, in.delta ? in.binomial[c] : 0.0);
    splat(e0, in.joint0[c]);
    const Lanes t = e0 + w;
    add_head_moments<kD, kH>(M1, M2, A, D, H, w, t, j, in.delta != nullptr, d, kv);
    if (j >= 0) sums.U[j] += r;
    if (in.delta) {
      sums.U[g] += r * d;
      sums.E[g * H + g] += r * kv;
    }
  }
  // Past the last subject Z is infinite, so that the padded lanes add nothing.
  Lanes total;
  load_filled(total, in.total + a, m, std::numeric_limits<double>::infinity());
  const Lanes inv = 1.0 / total;
  for (int u = 0; u < H; ++u) {
    const Lanes m1 = M1[u] * inv;
    sums.U[u] -= m1;
    for (int v = u; v < H; ++v) sums.E[u * H + v] += M2[u * H + v] * inv - m1 * (M1[v] * inv);
  }
}

// covariate_moments over the subjects for the sizes kD, kH (0: read from `in`).
template <int kD, int kH>
QUILLMARK_LANES_INLINE void covariate_sums(CovariateLanes& sums, const CovariateColumns& in,
                                           const double* case_, const double* const* rho,
                                           int n) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) covariate_at<kD, kH>(sums, in, case_, rho, a, kLanes);
  if (a < n) covariate_at<kD, kH>(sums, in, case_, rho, a, n - a);
}


// Adds v to the four doubles at p.
QUILLMARK_LANES_INLINE void add_to(double* p, const Lanes& v) {
  Lanes x;
  load(x, p);
  x += v;
  std::memcpy(p, &x, sizeof x);
}

// The lane sums of covariate_louis in work: X's at [i 4] for its entries i, then K's.
template <int kD, int kH>
QUILLMARK_LANES_INLINE void louis_at(Lanes* V, double* X, double* K, const CovariateLouis& in,
                                     const double* case_, const double* const* rho, int a,
                                     int m) {
  const CovariateColumns& head = in.head;
  const int C = head.C;
  const int D = kD > 0 ? kD : head.D;
  const int H = kH > 0 ? kH : head.H;
  const int M = in.M;
  constexpr int kCap = kH > 0 ? kH : kMaxKernelHead;
  Lanes M1[kCap], M2[kCap * kCap];
  for (int u = 0; u < H; ++u) {
    splat(M1[u], 0.0);
    for (int v = u; v < H; ++v) splat(M2[u * H + v], 0.0);
  }
  Lanes y, zero, one;
  load(y, case_ + a, m);
  splat(zero, 0.0);
  splat(one, 1.0);
  const bool delta = head.delta != nullptr;
  // The posteriors (0 under the floor) and the measured entries of the classes with a
  // posterior in one of the four lanes, in order: the others add only zeros.
  Lanes R[kMaxColumns], S[kMaxColumns * kMaxLouisEntries];
  int active[kMaxColumns];
  int count = 0;
  for (int c = 0; c < C; ++c) {
    load(R[c], rho[c] + a, m);
    R[c] = R[c] < head.floor ? zero : R[c];
    const LaneMask some = R[c] != 0.0;
    if ((some[0] | some[1] | some[2] | some[3]) == 0) continue;
    active[count++] = c;
    for (int e = 0; e < M; ++e) load(S[c * M + e], in.score[c * M + e] + a, m);
  }
  // The head statistic's moments over the classes: M1 = T.
  for (int i = 0; i < count; ++i) {
    const int c = active[i];
    Lanes A[kCap], d;
    for (int u = 0; u < D; ++u) load(A[u], head.design[c * D + u] + a, m);
    splat(d, delta ? head.delta[c] : 0.0);
    const Lanes yr = y * R[c];
    add_head_moments<kD, kH>(M1, M2, A, D, H, yr, R[c], head.slot[c], delta, d, zero);
  }
  for (int u = 0; u < H; ++u)
    for (int v = u; v < H; ++v) V[u * H + v] += M2[u * H + v] - M1[u] * M1[v];
  // The measured entries weighted by status: r_c g_ce for the subjects of status 1 at G1,
  // of status 0 (or every subject, by_status unset) at G0.
  const int g = H - 1;
  const int statuses = in.by_status ? 2 : 1;
  for (int i = 0; i < count; ++i) {
    const int c = active[i];
    Lanes A[kCap], diff[kCap];
    for (int u = 0; u < D; ++u) load(A[u], head.design[c * D + u] + a, m);
    // t_c - T over the head positions.
    for (int u = 0; u < D; ++u) diff[u] = y * A[u] - M1[u];
    for (int u = D; u < H; ++u) diff[u] = -M1[u];
    const int j = head.slot[c];
    if (j >= 0) diff[j] = one - M1[j];
    if (delta) {
      Lanes d;
      splat(d, head.delta[c]);
      diff[g] = d - M1[g];
    }
    for (int e = 0; e < M; ++e) {
      Lanes G[2];
      const Lanes Ge = R[c] * S[c * M + e];
      if (in.by_status) {
        G[1] = y * Ge;
        G[0] = Ge - G[1];
      } else {
        G[0] = Ge;
      }
      for (int q = 0; q < statuses; ++q) {
        double* x = X + static_cast<std::size_t>(((q * C + c) * M + e) * H) * kLanes;
        for (int u = 0; u < H; ++u) add_to(x + u * kLanes, G[q] * diff[u]);
        for (int jj = i; jj < count; ++jj) {
          const int dd = active[jj];
          double* k = K + static_cast<std::size_t>((((q * C + c) * C + dd) * M + e) * M) * kLanes;
          for (int f = 0; f < M; ++f) {
            const Lanes& sf = S[dd * M + f];
            const Lanes h = dd == c ? sf - R[dd] * sf : zero - R[dd] * sf;
            add_to(k + f * kLanes, G[q] * h);
          }
        }
      }
    }
  }
}

template <int kD, int kH>
QUILLMARK_LANES_INLINE void louis_sums(Lanes* V, double* X, double* K, const CovariateLouis& in,
                                       const double* case_, const double* const* rho, int n) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) louis_at<kD, kH>(V, X, K, in, case_, rho, a, kLanes);
  if (a < n) louis_at<kD, kH>(V, X, K, in, case_, rho, a, n - a);
}

// The weights of logistic_terms, w (y - p) at [a] and w p (1 - p) at [n + a].
QUILLMARK_LANES_INLINE void logistic_weights_at(double* work, const double* p,
                                                const double* case_, const double* rho, int n,
                                                int a, int m, double floor) {
  Lanes y, pc, r, zero, one;
  load(y, case_ + a, m);
  load(pc, p + a, m);
  load(r, rho + a, m);
  splat(zero, 0.0);
  splat(one, 1.0);
  const Lanes w = r < floor ? zero : r;
  const Lanes g = w * (y - pc);
  const Lanes h = (w * pc) * (one - pc);
  store(work + a, g, m);
  store(work + n + a, h, m);
}

// The body of grouped_joint for four subjects from a (m of them at the end; the padded
// lanes read group 0's entries and are not stored).
QUILLMARK_LANES_INLINE void grouped_joint_at(double* const* joint, const double* const* column,
                                             int C, const int* group, const double* q,
                                             const double* d, double* sum, double* inverse,
                                             int a, int m) {
  int row[kLanes] = {0, 0, 0, 0};
  for (int t = 0; t < m; ++t) row[t] = group[a + t] * C;
  Lanes s;
  splat(s, 0.0);
  for (int c = 0; c < C; ++c) {
    Lanes f;
    load(f, column[c] + a, m);
    const Lanes ql = {q[row[0] + c], q[row[1] + c], q[row[2] + c], q[row[3] + c]};
    const Lanes dl = {d[row[0] + c], d[row[1] + c], d[row[2] + c], d[row[3] + c]};
    const Lanes j = ql * (dl * f);
    store(joint[c] + a, j, m);
    s += j;
  }
  store(sum + a, s, m);
  const Lanes inv = 1.0 / s;
  store(inverse + a, inv, m);
}

// The sums of group_weight_sums, four groups at a time.
constexpr int kGroupsPerPass = 4;
struct GroupLanes {
  Lanes sum[kGroupsPerPass];
};
QUILLMARK_LANES_INLINE void group_weights_at(GroupLanes& sums, const double* group_value,
                                             const double* rho, int first, int a, int m,
                                             double floor) {
  Lanes r, gv, zero;
  load(r, rho + a, m);
  load_filled(gv, group_value + a, m, -1.0);
  splat(zero, 0.0);
  const Lanes w = r < floor ? zero : r;
  for (int g = 0; g < kGroupsPerPass; ++g) {
    Lanes id;
    splat(id, static_cast<double>(first + g));
    sums.sum[g] += gv == id ? w : zero;
  }
}

}  // namespace

QUILLMARK_LANE_CLONES
void normal_exponents(double* out, const double* v, const double* case_, int n,
                      const StatusPair& mu, const StatusPair& half_inv_s2) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) exponents_at(out, v, case_, a, kLanes, mu, half_inv_s2);
  if (a < n) exponents_at(out, v, case_, a, n - a, mu, half_inv_s2);
}

QUILLMARK_LANE_CLONES
void scale_by_status(double* out, const double* case_, int n, const StatusPair& factor) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) scale_at(out, case_, a, kLanes, factor);
  if (a < n) scale_at(out, case_, a, n - a, factor);
}

QUILLMARK_LANE_CLONES
void scale_by_status_times(double* out, const double* x, const double* case_, int n,
                           const StatusPair& factor, const double* other) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) scale_times_at(out, x, case_, a, kLanes, factor, other);
  if (a < n) scale_times_at(out, x, case_, a, n - a, factor, other);
}

QUILLMARK_LANE_CLONES
bool mixture_posteriors(double* const* out, const double* const* column,
                        const StatusPair* weight, int C, const double* case_, int n, double* sum) {
  LaneMask bad = {0, 0, 0, 0};
  int a = 0;
  for (; a + kLanes <= n; a += kLanes)
    posteriors_at(out, column, weight, C, case_, sum, a, kLanes, bad);
  if (a < n) posteriors_at(out, column, weight, C, case_, sum, a, n - a, bad);
  return (bad[0] | bad[1] | bad[2] | bad[3]) == 0;
}

QUILLMARK_LANE_CLONES
void divide_by_sums(double* out, const double* joint, const double* sum, int n) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) {
    Lanes j, s;
    load(j, joint + a);
    load(s, sum + a);
    const Lanes r = j * (1.0 / s);
    store(out + a, r);
  }
  for (; a < n; ++a) out[a] = joint[a] * (1.0 / sum[a]);
}

QUILLMARK_LANE_CLONES
StatusMoments weighted_moments(const double* v, const double* case_, const double* rho, int n,
                               double floor, const StatusPair& mu, const InsideBounds& inside) {
  MomentLanes sums;
  for (int y = 0; y < 2; ++y) {
    splat(sums.w[y], 0.0);
    splat(sums.we[y], 0.0);
    splat(sums.wee[y], 0.0);
  }
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) moments_at(sums, v, case_, rho, a, kLanes, floor, mu, inside);
  if (a < n) moments_at(sums, v, case_, rho, a, n - a, floor, mu, inside);
  StatusMoments moments;
  for (int y = 0; y < 2; ++y) {
    moments.w[y] = lane_sum(sums.w[y]);
    moments.we[y] = lane_sum(sums.we[y]);
    moments.wee[y] = lane_sum(sums.wee[y]);
  }
  return moments;
}

QUILLMARK_LANE_CLONES
StatusPair weight_sums(const double* case_, const double* rho, int n, double floor) {
  Lanes sums[2];
  splat(sums[0], 0.0);
  splat(sums[1], 0.0);
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) weights_at(sums, case_, rho, a, kLanes, floor);
  if (a < n) weights_at(sums, case_, rho, a, n - a, floor);
  StatusPair pair;
  pair.v[0] = lane_sum(sums[0]);
  pair.v[1] = lane_sum(sums[1]);
  return pair;
}

QUILLMARK_LANE_CLONES
bool weighted_posteriors(double* const* out, const double* const* weight,
                         const double* const* column, int C, int n, double* sum) {
  LaneMask bad = {0, 0, 0, 0};
  int a = 0;
  for (; a + kLanes <= n; a += kLanes)
    weighted_posteriors_at(out, weight, column, C, sum, a, kLanes, bad);
  if (a < n) weighted_posteriors_at(out, weight, column, C, sum, a, n - a, bad);
  return (bad[0] | bad[1] | bad[2] | bad[3]) == 0;
}

QUILLMARK_LANE_CLONES
void covariate_moments(const CovariateColumns& in, const double* case_,
                       const double* const* rho, int n, double* U, double* E, double*) {
  const int H = in.H;
  CovariateLanes sums;
  for (int u = 0; u < H; ++u) {
    splat(sums.U[u], 0.0);
    for (int v = u; v < H; ++v) splat(sums.E[u * H + v], 0.0);
  }
  // The common sizes with covariates: one to three covariate coefficients beside the
  // copy-number effect and the intercept, one or two frequency log-ratios, gamma.
  // (No lambda here: it would be compiled apart from this function's clones.)
  const int sizes = in.D * 32 + H;  // H at most kMaxKernelHead
  switch (sizes) {
    case 3 * 32 + 4: covariate_sums<3, 4>(sums, in, case_, rho, n); break;
    case 3 * 32 + 5: covariate_sums<3, 5>(sums, in, case_, rho, n); break;
    case 3 * 32 + 6: covariate_sums<3, 6>(sums, in, case_, rho, n); break;
    case 4 * 32 + 5: covariate_sums<4, 5>(sums, in, case_, rho, n); break;
    case 4 * 32 + 6: covariate_sums<4, 6>(sums, in, case_, rho, n); break;
    case 4 * 32 + 7: covariate_sums<4, 7>(sums, in, case_, rho, n); break;
    case 5 * 32 + 6: covariate_sums<5, 6>(sums, in, case_, rho, n); break;
    case 5 * 32 + 7: covariate_sums<5, 7>(sums, in, case_, rho, n); break;
    case 5 * 32 + 8: covariate_sums<5, 8>(sums, in, case_, rho, n); break;
    default: covariate_sums<0, 0>(sums, in, case_, rho, n); break;
  }
  for (int u = 0; u < H; ++u) {
    U[u] += lane_sum(sums.U[u]);
    for (int v = u; v < H; ++v) E[u * H + v] += lane_sum(sums.E[u * H + v]);
  }
}

int louis_work_size(const CovariateLouis& in) {
  const int C = in.head.C;
  const int M = in.M;
  const int statuses = in.by_status ? 2 : 1;
  return statuses * C * M * (in.head.H + C * M) * kLanes;
}

QUILLMARK_LANE_CLONES
void covariate_louis(const CovariateLouis& in, const double* case_, const double* const* rho,
                     int n, double* V, double* X, double* K, double* work) {
  const int C = in.head.C;
  const int H = in.head.H;
  const int M = in.M;
  const int statuses = in.by_status ? 2 : 1;
  const std::size_t x_entries = static_cast<std::size_t>(statuses) * C * M * H;
  const std::size_t k_entries = static_cast<std::size_t>(statuses) * C * C * M * M;
  double* const x_lanes = work;
  double* const k_lanes = work + x_entries * kLanes;
  std::memset(work, 0, (x_entries + k_entries) * kLanes * sizeof(double));
  Lanes v_lanes[kMaxKernelHead * kMaxKernelHead];
  for (int u = 0; u < H; ++u)
    for (int v = u; v < H; ++v) splat(v_lanes[u * H + v], 0.0);
  // The sizes of covariate_moments' instantiations.
  switch (in.head.D * 32 + H) {
    case 3 * 32 + 4: louis_sums<3, 4>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 3 * 32 + 5: louis_sums<3, 5>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 3 * 32 + 6: louis_sums<3, 6>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 4 * 32 + 5: louis_sums<4, 5>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 4 * 32 + 6: louis_sums<4, 6>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 4 * 32 + 7: louis_sums<4, 7>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 5 * 32 + 6: louis_sums<5, 6>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 5 * 32 + 7: louis_sums<5, 7>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    case 5 * 32 + 8: louis_sums<5, 8>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
    default: louis_sums<0, 0>(v_lanes, x_lanes, k_lanes, in, case_, rho, n); break;
  }
  for (int u = 0; u < H; ++u)
    for (int v = u; v < H; ++v) V[u * H + v] += lane_sum(v_lanes[u * H + v]);
  for (std::size_t i = 0; i < x_entries; ++i) {
    Lanes s;
    load(s, x_lanes + i * kLanes);
    X[i] += lane_sum(s);
  }
  for (std::size_t i = 0; i < k_entries; ++i) {
    Lanes s;
    load(s, k_lanes + i * kLanes);
    K[i] += lane_sum(s);
  }
}

QUILLMARK_LANE_CLONES
void logistic_terms(const double* const* design, int D, const double* p, const double* case_,
                    const double* rho, int n, double floor, double* U, double* E,
                    double* work) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) logistic_weights_at(work, p, case_, rho, n, a, kLanes, floor);
  if (a < n) logistic_weights_at(work, p, case_, rho, n, a, n - a, floor);
  const double* g = work;
  const double* h = work + n;
  for (int u = 0; u < D; ++u) {
    const double* Au = design[u];
    Lanes sum;
    splat(sum, 0.0);
    for (a = 0; a + kLanes <= n; a += kLanes) {
      Lanes gl, A;
      load(gl, g + a);
      load(A, Au + a);
      sum += gl * A;
    }
    if (a < n) {
      Lanes gl, A;
      load(gl, g + a, n - a);
      load(A, Au + a, n - a);
      sum += gl * A;
    }
    U[u] += lane_sum(sum);
    for (int v = u; v < D; ++v) {
      const double* Av = design[v];
      splat(sum, 0.0);
      for (a = 0; a + kLanes <= n; a += kLanes) {
        Lanes hl, A, B;
        load(hl, h + a);
        load(A, Au + a);
        load(B, Av + a);
        sum += (hl * A) * B;
      }
      if (a < n) {
        Lanes hl, A, B;
        load(hl, h + a, n - a);
        load(A, Au + a, n - a);
        load(B, Av + a, n - a);
        sum += (hl * A) * B;
      }
      E[u * D + v] += lane_sum(sum);
    }
  }
}

QUILLMARK_LANE_CLONES
void grouped_joint(double* const* joint, const double* const* column, int C, const int* group,
                   const double* q, const double* d, int n, double* sum, double* inverse) {
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) grouped_joint_at(joint, column, C, group, q, d, sum, inverse, a, kLanes);
  if (a < n) grouped_joint_at(joint, column, C, group, q, d, sum, inverse, a, n - a);
}

QUILLMARK_LANE_CLONES
void group_weight_sums(const double* group_value, const double* rho, int n, double floor,
                       int G, double* out) {
  // Four groups per pass over the column, their sums in registers.
  for (int first = 0; first < G; first += kGroupsPerPass) {
    GroupLanes sums = {};
    int a = 0;
    for (; a + kLanes <= n; a += kLanes) group_weights_at(sums, group_value, rho, first, a, kLanes, floor);
    if (a < n) group_weights_at(sums, group_value, rho, first, a, n - a, floor);
    for (int g = 0; g < kGroupsPerPass && first + g < G; ++g) out[first + g] = lane_sum(sums.sum[g]);
  }
}

}  // namespace quillmark
