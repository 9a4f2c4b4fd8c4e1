#include "numeric/spd_lanes.h"

#include <cstring>

#include "util/util.h"

/* The batch kernels are compiled twice on x86-64, for AVX2 and for the baseline, and the loader
 * picks one for the processor. Neither uses fused multiply-add, so both give the same bits. */
#if defined(__x86_64__) && defined(__GNUC__) && !defined(__SANITIZE_ADDRESS__)
#define MYGSL_LANES_CLONES __attribute__((target_clones("avx2", "default")))
#else
#define MYGSL_LANES_CLONES
#endif

namespace {

constexpr size_t W = MYGSL_LANES;

/* Four lanes of one element, the compiler's vector type (one AVX2 register, two SSE2 ones); a
 * batch element is MYGSL_LANES / 4 of them side by side. */
typedef double V4 __attribute__((vector_size(4 * sizeof(double))));
typedef long long M4 __attribute__((vector_size(4 * sizeof(long long)))); /* lane masks: -1 or 0 */
constexpr size_t NV = W / 4;
static_assert(W % 4 == 0, "lanes come in fours");

/* The lanes of one batch element, NV vectors of four. */
struct Lanes {
    V4 v[NV];
};

/* the same type at any double's alignment, for loads and stores in place */
typedef double V4u __attribute__((vector_size(4 * sizeof(double)), aligned(sizeof(double)), may_alias));

__attribute__((always_inline)) inline Lanes lanes_load(const double *p)
{
    Lanes a;
    for (size_t h = 0; h < NV; h++) a.v[h] = *reinterpret_cast<const V4u *>(p + 4 * h);
    return a;
}

__attribute__((always_inline)) inline void lanes_store(double *p, const Lanes &a)
{
    for (size_t h = 0; h < NV; h++) *reinterpret_cast<V4u *>(p + 4 * h) = a.v[h];
}

/* t -= a * b lane by lane (no fused multiply-add) */
__attribute__((always_inline)) inline void lanes_sub_prod(Lanes &t, const Lanes &a, const Lanes &b)
{
    for (size_t h = 0; h < NV; h++) t.v[h] -= a.v[h] * b.v[h];
}

/* The L D L' factorisation of every lane (L unit lower triangular, D diagonal), column by column
 * with each sum in index order, then the solves. C below the diagonal holds L D (the columns of L
 * before their division), 1 / D on it; u is row j of L as column j is formed. With y = D^-1 z:
 * L z = x is z_i = x_i - sum_k C_ik y_k, and L' x = y is x_i = y_i - (1/D_i) sum_k C_ki x_k. No
 * square root and one division per column. A lane whose pivot is not positive goes on with
 * pivot 1, so that its numbers stay finite. */
MYGSL_LANES_CLONES void lanes_spd_solve(const double *A, double *work, double *x, int *ok, size_t K)
{
    const size_t P = mygsl_packed_size(K);
    double *C = work, *u = work + P * W;
    memcpy(C, A, P * W * sizeof(double));
    V4 one = {1.0, 1.0, 1.0, 1.0}, zero = {};
    M4 good[NV];
    for (size_t h = 0; h < NV; h++) good[h] = (M4)(one > zero);
    for (size_t j = 0; j < K; j++) {
        const double *cj = C + mygsl_packed(j, 0) * W;
        Lanes d = lanes_load(cj + j * W);
        for (size_t k = 0; k < j; k++) {
            Lanes c = lanes_load(cj + k * W), id = lanes_load(C + mygsl_packed(k, k) * W), l;
            for (size_t h = 0; h < NV; h++) l.v[h] = c.v[h] * id.v[h];
            lanes_sub_prod(d, c, l);
            lanes_store(u + k * W, l);
        }
        Lanes id;
        for (size_t h = 0; h < NV; h++) {
            good[h] &= (M4)(d.v[h] > zero);
            V4 piv = (V4)(((M4)d.v[h] & good[h]) | ((M4)one & ~good[h]));
            id.v[h] = one / piv;
        }
        lanes_store(C + mygsl_packed(j, j) * W, id);
        for (size_t i = j + 1; i < K; i++) {
            double *ci = C + mygsl_packed(i, 0) * W;
            Lanes t = lanes_load(ci + j * W);
            for (size_t k = 0; k < j; k++) lanes_sub_prod(t, lanes_load(ci + k * W), lanes_load(u + k * W));
            lanes_store(ci + j * W, t);
        }
    }
    for (size_t i = 0; i < K; i++) {
        const double *ci = C + mygsl_packed(i, 0) * W;
        Lanes t = lanes_load(x + i * W), id = lanes_load(ci + i * W);
        for (size_t k = 0; k < i; k++) lanes_sub_prod(t, lanes_load(ci + k * W), lanes_load(x + k * W));
        for (size_t h = 0; h < NV; h++) t.v[h] *= id.v[h];
        lanes_store(x + i * W, t);
    }
    for (size_t i = K; i-- > 0;) {
        Lanes t = {}, xi = lanes_load(x + i * W), id = lanes_load(C + mygsl_packed(i, i) * W);
        for (size_t k = i + 1; k < K; k++) {
            Lanes c = lanes_load(C + mygsl_packed(k, i) * W), xk = lanes_load(x + k * W);
            for (size_t h = 0; h < NV; h++) t.v[h] += c.v[h] * xk.v[h];
        }
        for (size_t h = 0; h < NV; h++) xi.v[h] -= id.v[h] * t.v[h];
        lanes_store(x + i * W, xi);
    }
    for (size_t h = 0; h < NV; h++)
        for (size_t q = 0; q < 4; q++) ok[h * 4 + q] = good[h][q] != 0 ? 1 : 0;
}

/* row := a - b_0 - ... - b_{n-1} element by element, then lane w of A := row. */
MYGSL_LANES_CLONES void lanes_put_difference(double *A, size_t w, double *row, const double *a, const double *const *b,
                                             size_t n, size_t P)
{
    if (n == 0)
        memmove(row, a, P * sizeof(double));
    for (size_t k = 0; k < n; k++) {
        const double *__restrict bk = b[k], *src = k == 0 ? a : row;
        for (size_t e = 0; e < P; e++) row[e] = src[e] - bk[e];
    }
    for (size_t e = 0; e < P; e++) A[e * W + w] = row[e];
}

} // namespace

void mygsl_lanes_spd_solve(const double *A, double *work, double *x, int *ok, size_t K)
{
    REQUIRE(A != nullptr && work != nullptr && x != nullptr && ok != nullptr);
    REQUIRE(K >= 1);
    lanes_spd_solve(A, work, x, ok, K);
}

void mygsl_lanes_put_difference(double *A, size_t w, double *row, const double *a, const double *const *b, size_t n,
                                size_t P)
{
    REQUIRE(A != nullptr && row != nullptr && a != nullptr && (n == 0 || b != nullptr));
    REQUIRE(w < MYGSL_LANES);
    lanes_put_difference(A, w, row, a, b, n, P);
}
