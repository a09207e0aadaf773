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

QUILLMARK_LANES_INLINE void covariate_at(CovariateLanes& sums, const CovariateColumns& in,
                                         const double* case_, const double* const* rho, int a,
                                         int m) {
  const int C = in.C;
  const int D = in.D;
  const int H = in.H;
  Lanes M1[kMaxKernelHead], M2[kMaxKernelHead * kMaxKernelHead];
  for (int u = 0; u < H; ++u) {
    splat(M1[u], 0.0);
    for (int v = u; v < H; ++v) splat(M2[u * H + v], 0.0);
  }
  Lanes y, zero;
  load(y, case_ + a, m);
  splat(zero, 0.0);
  const int g = H - 1;  // delta's position, where delta is set
  for (int c = 0; c < C; ++c) {
    Lanes A[kMaxKernelHead], w, r;
    for (int u = 0; u < D; ++u) load(A[u], in.design[c * D + u] + a, m);
    load(w, in.joint1[c] + a, m);
    load(r, rho[c] + a, m);
    r = r < in.floor ? zero : r;
    const int j = in.slot[c];
    const Lanes yr = y * r;
    Lanes d;
    splat(d, in.delta ? in.delta[c] : 0.0);
    for (int u = 0; u < D; ++u) {
      sums.U[u] += yr * A[u];
      const Lanes wa = w * A[u];
      M1[u] += wa;
      for (int v = u; v < D; ++v) M2[u * H + v] += wa * A[v];
      if (j >= 0) M2[u * H + j] += wa;
      if (in.delta) M2[u * H + g] += wa * d;
    }
    Lanes e0;
    splat(e0, in.joint0[c]);
    const Lanes t = e0 + w;
    if (j >= 0) {
      sums.U[j] += r;
      M1[j] += t;
      M2[j * H + j] += t;
      if (in.delta) M2[j * H + g] += t * d;
    }
    if (in.delta) {
      Lanes kv;
      splat(kv, in.binomial[c]);
      const Lanes td = t * d;
      sums.U[g] += r * d;
      sums.E[g * H + g] += r * kv;
      M1[g] += td;
      M2[g * H + g] += td * d - t * kv;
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
  int a = 0;
  for (; a + kLanes <= n; a += kLanes) covariate_at(sums, in, case_, rho, a, kLanes);
  if (a < n) covariate_at(sums, in, case_, rho, a, n - a);
  for (int u = 0; u < H; ++u) {
    U[u] += lane_sum(sums.U[u]);
    for (int v = u; v < H; ++v) E[u * H + v] += lane_sum(sums.E[u * H + v]);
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

}  // namespace quillmark
