/*
 * Turns replicate time series into columns of lag-one transitions, scores ordered gene pairs by
 * partial correlation and keeps the strongest. EdgeData_new builds the standardised matrices and
 * masks, and the later functions read them without changing them. An EdgeScan multiplies blocks of
 * target rows by blocks of regulator rows, replicate by replicate, and hands finished rows of
 * scores to a callback. Edges_rank feeds them to bounded heaps, one per thread, which it merges at
 * the end, while Edges_count_above drops them into buckets between given levels. Both apply the
 * same filters, so their notions of a ranked pair agree.
 */
#include "edges/edges.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <mutex>

#include <gsl/gsl_blas.h>

#include "numeric/thread_pool.h"
#include "util/tsv.h"
#include "util/util.h"

namespace {

// Sets the size of the product matrices that a running block holds, one per replicate and product:
// 256 x 256 doubles take 512 KiB, so the ten masked products take 5 MiB per replicate.
constexpr int EDGES_BLOCK = 256; /* genes of a block of targets or of regulators */

/* The sums of one pair over a set of transitions, from which its score follows. */
struct PairSums {
    // Here a is the target at the later point, z the target at the earlier point and b the
    // regulator at the earlier point. EdgeScan::block fills this struct by position, so the field
    // order must stay in step with its initialisers and with prods.
    double n, sa, saa, sz, szz, saz, sb, sbb, sab, szb;
    // Sums over disjoint sets of transitions simply add up, so a replicate subset can be scored
    // from per-replicate sums without going back to the data.
    void add(const PairSums &o)
    {
        n += o.n, sa += o.sa, saa += o.saa, sz += o.sz, szz += o.szz, saz += o.saz;
        sb += o.sb, sbb += o.sbb, sab += o.sab, szb += o.szb;
    }
};

/* The partial correlation of a with b given z from their sums: the residuals of a and of b after
 * their least-squares regressions on z (with intercepts), correlated. NAN when fewer than
 * EDGES_MIN_TRANSITIONS transitions or a variance is not positive. */
inline double edges_score(const PairSums &s)
{
    // The formula runs before its guards: with n = 0 or a zero variance it yields an infinity or
    // NaN here, and the test in the return statement discards it.
    const double in = 1.0 / s.n;
    // Centred sums of squares, not divided by n; the factor would cancel in the correlation.
    const double vzz = s.szz - s.sz * s.sz * in, vaa = s.saa - s.sa * s.sa * in, vbb = s.sbb - s.sb * s.sb * in;
    const double caz = s.saz - s.sa * s.sz * in, czb = s.szb - s.sz * s.sb * in, cab = s.sab - s.sa * s.sb * in;
    // What is left of a and b once z is regressed out. With vaa = 10, vzz = 5 and caz = 5, z
    // explains 25 / 5 = 5 and ra is 5.
    const double ra = vaa - caz * caz / vzz, rb = vbb - czb * czb / vzz;
    const double v = (cab - caz * czb / vzz) / std::sqrt(ra * rb);
    // A comparison with NaN is false, so NaN sums end as NAN too. The value is not clamped, and
    // rounding may carry it slightly past +-1; Edges_evidence allows for that.
    return s.n >= EDGES_MIN_TRANSITIONS && vzz > 0.0 && ra > 0.0 && rb > 0.0 ? v : NAN;
}

/* Standardises the observed cells of row i of X (mask M): FALSE when they do not vary. */
bool edges_standardise_row(Gmat *X, const Gmat *M, size_t i)
{
    double *x = X->data + i * X->tda;
    const double *w = M->data + i * M->tda;
    double s = 0.0, n = 0.0;
    // Missing cells weigh 0, so n counts the observed cells.
    for (size_t j = 0; j < X->size2; j++) s += w[j] * x[j], n += w[j];
    if (n < 2) return false;
    const double mean = s / n;
    double v = 0.0;
    for (size_t j = 0; j < X->size2; j++) v += w[j] * (x[j] - mean) * (x[j] - mean);
    // Written as a negation so that a NaN variance also counts as not varying.
    if (!(v > 0.0)) return false;
    const double isd = 1.0 / std::sqrt(v / n);
    // Missing cells must stay 0, because the unmasked factors B and B^2 in EdgeScan rely on it.
    // Observed values 1 and 3 have mean 2 and variance 1, and become -1 and 1. Shifting and
    // scaling a row leaves partial correlations unchanged, so A and B can be standardised
    // separately.
    for (size_t j = 0; j < X->size2; j++) x[j] = w[j] > 0.0 ? (x[j] - mean) * isd : 0.0;
    return true;
}

/* The order of the kept edges: larger |evidence| first, then the names, then the indices. */
struct EdgeOrder {
    char *const *names;
    bool operator()(const Edge &x, const Edge &y) const
    {
        // The index tie-break makes this a strict total order over distinct pairs, which keeps the
        // ranking independent of the order in which threads meet them. Evidence must not be NaN,
        // or the comparison stops being a valid order; Edges_rank skips NaN scores first.
        double ax = std::fabs(x.evidence), ay = std::fabs(y.evidence);
        if (ax != ay) return ax > ay;
        int c = strcmp(names[x.source], names[y.source]);
        if (c != 0) return c < 0;
        c = strcmp(names[x.target], names[y.target]);
        if (c != 0) return c < 0;
        return x.source != y.source ? x.source < y.source : x.target < y.target;
    }
};

} // namespace

EdgeData *EdgeData_new(const TSdatA *Ys, std::string *why)
{
    REQUIRE(Ys != nullptr && why != nullptr);
    const int R = TSdatA_get_ntsd(Ys), N = TSdatA_get_nobj(Ys);
    // The parentheses zero the members, so the matrix pointers are null until they are allocated.
    EdgeData *e = new EdgeData();
    e->nobj = N;
    e->nrep = R;
    // Running totals with a leading 0: replicates with 3 and 5 transitions give 0, 3, 8, and
    // replicate 1 owns columns 3 to 7.
    e->rep0.assign(static_cast<size_t>(R) + 1, 0);
    e->grid_steps = 0;
    e->gaps = 0;
    for (int k = 0; k < R; k++) {
        const TSdat *Y = TSdatA_get(Ys, k);
        e->grid_steps += TSdat_get_ntp(Y) - 1;
        for (int t = 1; t <= TSdat_get_ntp(Y); t++) e->gaps += TSdat_is_observed(Y, t) == TRUE ? 0 : 1;
        int m = 0;
        // A transition needs both its ends, so one gap inside a series costs two steps: five grid
        // points with the third unobserved have four steps but only two transitions.
        for (int t = 2; t <= TSdat_get_ntp(Y); t++)
            if (TSdat_is_observed(Y, t) == TRUE && TSdat_is_observed(Y, t - 1) == TRUE) m++;
        e->rep0[static_cast<size_t>(k) + 1] = e->rep0[static_cast<size_t>(k)] + m;
    }
    e->m = e->rep0[static_cast<size_t>(R)];
    // This test comes before the matrices are allocated, so a plain delete is enough here; the
    // later failure has to go through EdgeData_free.
    if (e->m < EDGES_MIN_TRANSITIONS) {
        *why = "data.txt has " + std::to_string(e->m) +
               " lag-one transitions (two consecutive time points observed in one replicate); gene edges need at "
               "least " + std::to_string(EDGES_MIN_TRANSITIONS);
        delete e;
        return nullptr;
    }
    const size_t n = static_cast<size_t>(N), m = static_cast<size_t>(e->m);
    e->A = gsl_matrix_calloc(n, m);
    e->B = gsl_matrix_calloc(n, m);
    e->MA = gsl_matrix_calloc(n, m);
    e->MB = gsl_matrix_calloc(n, m);
    e->complete = true;
    for (int k = 0; k < R; k++) {
        const TSdat *Y = TSdatA_get(Ys, k);
        size_t j = static_cast<size_t>(e->rep0[static_cast<size_t>(k)]);
        for (int t = 2; t <= TSdat_get_ntp(Y); t++) {
            // Must be the same condition as in the counting loop above, since j runs through
            // exactly the columns that rep0 reserved for this replicate.
            if (TSdat_is_observed(Y, t) != TRUE || TSdat_is_observed(Y, t - 1) != TRUE) continue;
            const int ka = TSdat_get_time_index(Y, t), kb = TSdat_get_time_index(Y, t - 1);
            for (size_t i = 0; i < n; i++) {
                const int ii = static_cast<int>(i);
                // A missing cell affects just its own gene: the column stays, and the masks take
                // it out of the pairs that need that cell.
                const bool oa = TSdat_is_missing(Y, ii, ka) != TRUE, ob = TSdat_is_missing(Y, ii, kb) != TRUE;
                gsl_matrix_set(e->A, i, j, oa ? TSdat_get_elm2(Y, ii, ka) : 0.0);
                gsl_matrix_set(e->B, i, j, ob ? TSdat_get_elm2(Y, ii, kb) : 0.0);
                gsl_matrix_set(e->MA, i, j, oa ? 1.0 : 0.0);
                gsl_matrix_set(e->MB, i, j, ob ? 1.0 : 0.0);
                e->complete = e->complete && oa && ob;
            }
            j++;
        }
    }
    // Counts the transitions where a gene has both its cells, which is what it can offer as a
    // target; Edges_warnings compares these counts between genes.
    e->gene_m.assign(n, 0);
    for (size_t i = 0; i < n; i++)
        for (size_t j = 0; j < m; j++)
            e->gene_m[i] += gsl_matrix_get(e->MA, i, j) > 0.0 && gsl_matrix_get(e->MB, i, j) > 0.0 ? 1 : 0;
    for (size_t i = 0; i < n; i++) {
        // a speaks for the later points and b for the earlier ones, hence "earlier" in the message
        // when a succeeded. If both fail, the later points are reported.
        bool a = edges_standardise_row(e->A, e->MA, i), b = edges_standardise_row(e->B, e->MB, i);
        if (!a || !b) {
            *why = std::string("gene \"") + TSdatA_get_name(Ys, static_cast<int>(i)) + "\" does not vary over the " +
                   "lag-one transitions (its values at the " + (a ? "earlier" : "later") +
                   " time points of the transitions are all the same); remove it from data.txt";
            EdgeData_free(e);
            return nullptr;
        }
    }
    return e;
}

void EdgeData_free(EdgeData *e)
{
    REQUIRE(e != nullptr);
    for (Gmat *g : {e->A, e->B, e->MA, e->MB})
        if (g != nullptr) gsl_matrix_free(g);
    delete e;
}

std::vector<unsigned long> Edges_subsets(int nrep)
{
    REQUIRE(nrep >= 1 && nrep <= 63);
    std::vector<unsigned long> s;
    // For three replicates all is 7 and the subsets are 6, 5 and 3. For two, leaving one out is
    // the same as taking the other alone. For one the list stays empty, which leaves an edge's
    // smin and smax NAN and consistent at -1.
    const unsigned long all = (1UL << nrep) - 1;
    if (nrep == 2) s = {1UL, 2UL};
    if (nrep >= 3)
        for (int k = 0; k < nrep; k++) s.push_back(all & ~(1UL << k));
    return s;
}

double Edges_pair_score(const EdgeData *e, int c, int r, unsigned long reps, int *n)
{
    REQUIRE(e != nullptr && n != nullptr);
    std::vector<double> a, b, z;
    for (int k = 0; k < e->nrep; k++) {
        if (!(reps & (1UL << k))) continue;
        for (int j = e->rep0[static_cast<size_t>(k)]; j < e->rep0[static_cast<size_t>(k) + 1]; j++) {
            const size_t jj = static_cast<size_t>(j), rr = static_cast<size_t>(r), cc = static_cast<size_t>(c);
            // Three cells decide: both of the target's and the regulator's earlier one. The
            // regulator's later cell plays no part, so its being missing does not exclude the
            // transition.
            if (gsl_matrix_get(e->MA, rr, jj) == 0.0 || gsl_matrix_get(e->MB, rr, jj) == 0.0 ||
                gsl_matrix_get(e->MB, cc, jj) == 0.0)
                continue;
            a.push_back(gsl_matrix_get(e->A, rr, jj));
            z.push_back(gsl_matrix_get(e->B, rr, jj));
            b.push_back(gsl_matrix_get(e->B, cc, jj));
        }
    }
    *n = static_cast<int>(a.size());
    PairSums s{};
    for (size_t q = 0; q < a.size(); q++) {
        s.n += 1;
        s.sa += a[q], s.saa += a[q] * a[q], s.sz += z[q], s.szz += z[q] * z[q], s.saz += a[q] * z[q];
        s.sb += b[q], s.sbb += b[q] * b[q], s.sab += a[q] * b[q], s.szb += z[q] * b[q];
    }
    return edges_score(s);
}

long Edges_kept_at_most(long top, int nobj)
{
    REQUIRE(top >= 1 && nobj >= 0);
    // Widened before multiplying: 50000 genes have 2499950000 ordered pairs, more than a 32-bit
    // int holds.
    const long pairs = static_cast<long>(nobj) * (static_cast<long>(nobj) - 1);
    return pairs < top ? pairs : top;
}

double Edges_memory_bytes(long kept, int threads)
{
    REQUIRE(kept >= 0 && threads >= 1);
    // One full heap for each thread plus one merged list, hence threads + 1. The product is formed
    // in double so that it cannot overflow an integer.
    return static_cast<double>(kept) * static_cast<double>(threads + 1) * static_cast<double>(sizeof(Edge));
}

namespace {

/* The products a pair's sums come from: (left, right) factor indices, and the sums they give. */
struct Prod {
    int l, r;
    // A member pointer lets subset_scores store each product in its field with one loop for both
    // the masked and the unmasked list.
    double PairSums::*field;
};

/* One target row of a block of targets against one block of regulators, as the scan hands it on:
 * the pooled scores sc[j] of regulators c0 + j, and the products P the pair sums come from. */
struct ScanRow {
    // r is the gene index and i its row within the block of targets. The pointers lead into
    // buffers that block() reuses for the next row or block of regulators, so they hold good only
    // during the callback.
    int r;
    size_t i, c0, nc;
    const double *sc;
    const double *nn; /* transitions of each pair with the masks; null without (then e->m) */
    const std::vector<Gmat *> *P;
};

/* The factors of every pair's sums, built once, and the blocked products of a block of targets. */
struct EdgeScan {
    const EdgeData *e;
    bool masked;
    int N, R, nb;
    size_t n, m;
    /* The left factors of the products, per target row: with the masks, T = MA MB (the target's
     * two cells), T A, T A^2, T B, T B^2, T A B; the right factors per regulator row: MB, B, B^2
     * (B is 0 where it is missing). Without a missing cell only A and B enter (the rest are
     * per-gene sums). */
    std::vector<Gmat *> left, right;
    // gs holds five values at (gene * R + replicate) * 5, gp five at gene * 5, the latter summed
    // over the replicates.
    std::vector<double> gs, gp; /* without a missing cell: per gene (and replicate) the sums of a, a^2, z, z^2, a z */
    std::vector<Prod> prods;

    // Keeps the pointer e and reads rep0 through it during the scan, so e must outlive this
    // object.
    EdgeScan(const EdgeData *e_, bool masked_)
        : e(e_), masked(masked_), N(e_->nobj), R(e_->nrep), n(static_cast<size_t>(e_->nobj)),
          m(static_cast<size_t>(e_->m))
    {
        // Rounded up so that a partial block counts: 600 genes give 855 / 256 = 3 blocks, of 256,
        // 256 and 88.
        nb = (N + EDGES_BLOCK - 1) / EDGES_BLOCK;
        left.resize(masked ? 6 : 2);
        right.resize(masked ? 3 : 1);
        for (Gmat *&g : left) g = gsl_matrix_alloc(n, m);
        for (Gmat *&g : right) g = gsl_matrix_alloc(n, m);
        for (size_t i = 0; i < n; i++)
            for (size_t j = 0; j < m; j++) {
                const double a = gsl_matrix_get(e->A, i, j), b = gsl_matrix_get(e->B, i, j);
                if (masked) {
                    // t is 1 only where both target cells are observed. Multiplied by a right
                    // factor that is 0 where the regulator is missing, each product sums over just
                    // the transitions with all three cells.
                    const double t = gsl_matrix_get(e->MA, i, j) * gsl_matrix_get(e->MB, i, j);
                    const double v[6] = {t, t * a, t * a * a, t * b, t * b * b, t * a * b};
                    for (int q = 0; q < 6; q++) gsl_matrix_set(left[static_cast<size_t>(q)], i, j, v[q]);
                    gsl_matrix_set(right[0], i, j, gsl_matrix_get(e->MB, i, j));
                    gsl_matrix_set(right[1], i, j, b);
                    gsl_matrix_set(right[2], i, j, b * b);
                } else {
                    gsl_matrix_set(left[0], i, j, a);
                    gsl_matrix_set(left[1], i, j, b);
                    gsl_matrix_set(right[0], i, j, b);
                }
            }
        if (!masked) {
            gs.assign(n * static_cast<size_t>(R) * 5, 0.0);
            gp.assign(n * 5, 0.0);
            for (size_t i = 0; i < n; i++)
                for (int k = 0; k < R; k++) {
                    double *g = gs.data() + (i * static_cast<size_t>(R) + static_cast<size_t>(k)) * 5;
                    for (int j = e->rep0[static_cast<size_t>(k)]; j < e->rep0[static_cast<size_t>(k) + 1]; j++) {
                        const double a = gsl_matrix_get(e->A, i, static_cast<size_t>(j)),
                                     z = gsl_matrix_get(e->B, i, static_cast<size_t>(j));
                        // Slots 2 and 3 belong to the earlier point, so they serve twice: as the z
                        // sums when the gene is the target and as the b sums when it is the
                        // regulator.
                        g[0] += a, g[1] += a * a, g[2] += z, g[3] += z * z, g[4] += a * z;
                    }
                    for (size_t f = 0; f < 5; f++) gp[i * 5 + f] += g[f];
                }
        }
        // The order is fixed by the readers: block() fills PairSums from the ten masked products
        // by position and passes the first on as the pair counts, while without masks it takes sab
        // first and szb second.
        prods = masked ? std::vector<Prod>{{0, 0, &PairSums::n},  {1, 0, &PairSums::sa},  {2, 0, &PairSums::saa},
                                           {3, 0, &PairSums::sz}, {4, 0, &PairSums::szz}, {5, 0, &PairSums::saz},
                                           {0, 1, &PairSums::sb}, {0, 2, &PairSums::sbb}, {1, 1, &PairSums::sab},
                                           {3, 1, &PairSums::szb}}
                       : std::vector<Prod>{{0, 0, &PairSums::sab}, {1, 0, &PairSums::szb}};
    }
    ~EdgeScan()
    {
        for (Gmat *g : left) gsl_matrix_free(g);
        for (Gmat *g : right) gsl_matrix_free(g);
    }
    // The matrices are owned through raw pointers, so a copy would free them twice.
    EdgeScan(const EdgeScan &) = delete;
    EdgeScan &operator=(const EdgeScan &) = delete;

    /* row(ScanRow) for every target of block rb and every block of regulators, in that order. */
    template <typename Row> void block(int rb, Row &&row) const
    {
        const size_t r0 = static_cast<size_t>(rb) * EDGES_BLOCK, nr = std::min<size_t>(EDGES_BLOCK, n - r0);
        const size_t np = prods.size();
        // Product q of replicate k sits at k * np + q. Replicates are kept apart because
        // subset_scores recombines them later.
        std::vector<Gmat *> P(static_cast<size_t>(R) * np);
        // Allocated once at full size and reused for each block of regulators; smaller blocks use
        // the upper left corner, so rows must be stepped by tda and not by nc.
        for (Gmat *&g : P) g = gsl_matrix_alloc(EDGES_BLOCK, EDGES_BLOCK);
        std::vector<double> acc(np * EDGES_BLOCK), score(EDGES_BLOCK);
        for (int cb = 0; cb < nb; cb++) {
            const size_t c0 = static_cast<size_t>(cb) * EDGES_BLOCK, nc = std::min<size_t>(EDGES_BLOCK, n - c0);
            for (int k = 0; k < R; k++) {
                const size_t j0 = static_cast<size_t>(e->rep0[static_cast<size_t>(k)]),
                             mk = static_cast<size_t>(e->rep0[static_cast<size_t>(k) + 1]) - j0;
                for (size_t q = 0; q < np; q++) {
                    gsl_matrix_view out = gsl_matrix_submatrix(P[static_cast<size_t>(k) * np + q], 0, 0, nr, nc);
                    // A replicate without transitions contributes nothing, but its matrix must
                    // still be cleared, as it may be unset or hold the previous block's products.
                    if (mk == 0) {
                        gsl_matrix_set_zero(&out.matrix);
                        continue;
                    }
                    gsl_matrix_const_view L = gsl_matrix_const_submatrix(left[static_cast<size_t>(prods[q].l)], r0, j0, nr, mk);
                    gsl_matrix_const_view Rt = gsl_matrix_const_submatrix(right[static_cast<size_t>(prods[q].r)], c0, j0, nc, mk);
                    // Entry (i, j) becomes the sum, over this replicate's transitions, of left row
                    // r0 + i times right row c0 + j. The factor 0.0 overwrites the earlier
                    // contents.
                    gsl_blas_dgemm(CblasNoTrans, CblasTrans, 1.0, &L.matrix, &Rt.matrix, 0.0, &out.matrix);
                }
            }
            for (size_t i = 0; i < nr; i++) {
                const int r = static_cast<int>(r0 + i);
                /* row i's sums over every replicate, product by product, then the pooled scores */
                for (size_t q = 0; q < np; q++) {
                    double *__restrict a = acc.data() + q * EDGES_BLOCK;
                    for (size_t j = 0; j < nc; j++) a[j] = 0.0;
                    for (int k = 0; k < R; k++) {
                        const Gmat *Pk = P[static_cast<size_t>(k) * np + q];
                        const double *__restrict pk = Pk->data + i * Pk->tda;
                        for (size_t j = 0; j < nc; j++) a[j] += pk[j];
                    }
                }
                double *__restrict sc = score.data();
                if (masked) {
                    const double *f[10];
                    for (size_t q = 0; q < 10; q++) f[q] = acc.data() + q * EDGES_BLOCK;
                    for (size_t j = 0; j < nc; j++)
                        sc[j] = edges_score(PairSums{f[0][j], f[1][j], f[2][j], f[3][j], f[4][j], f[5][j], f[6][j],
                                                     f[7][j], f[8][j], f[9][j]});
                } else {
                    const double *t = gp.data() + static_cast<size_t>(r) * 5, *sab = acc.data(),
                                 *szb = acc.data() + EDGES_BLOCK;
                    const double nm = static_cast<double>(e->m);
                    for (size_t j = 0; j < nc; j++) {
                        const double *g = gp.data() + (c0 + j) * 5;
                        // The target gives the a and z sums from t, the regulator its b sums from
                        // g[2] and g[3]; only sab and szb depend on the pair. Each pair uses all m
                        // transitions here.
                        sc[j] = edges_score(PairSums{nm, t[0], t[1], t[2], t[3], t[4], g[2], g[3], sab[j], szb[j]});
                    }
                }
                row(ScanRow{r, i, c0, nc, sc, masked ? acc.data() : nullptr, &P});
            }
        }
        for (Gmat *g : P) gsl_matrix_free(g);
    }

    /* The transitions of pair j of the row. */
    int pair_n(const ScanRow &w, size_t j) const { return w.nn ? static_cast<int>(std::lround(w.nn[j])) : e->m; }

    /* ed's smin, smax and consistent from the replicate subsets of pair j of the row. */
    void subset_scores(const ScanRow &w, size_t j, const std::vector<unsigned long> &subsets, Edge *ed) const
    {
        const size_t np = prods.size();
        std::vector<PairSums> per(static_cast<size_t>(R));
        const int c = static_cast<int>(w.c0 + j), r = w.r;
        for (int k = 0; k < R; k++) {
            PairSums &ps = per[static_cast<size_t>(k)];
            ps = PairSums{};
            for (size_t q = 0; q < np; q++) {
                const Gmat *Pk = (*w.P)[static_cast<size_t>(k) * np + q];
                ps.*(prods[q].field) = Pk->data[w.i * Pk->tda + j];
            }
            // The two unmasked products fill sab and szb alone; the other sums are the per-gene
            // ones of this replicate.
            if (!masked) {
                const double *gt = gs.data() + (static_cast<size_t>(r) * static_cast<size_t>(R) + static_cast<size_t>(k)) * 5,
                             *gc = gs.data() + (static_cast<size_t>(c) * static_cast<size_t>(R) + static_cast<size_t>(k)) * 5;
                ps.n = static_cast<double>(e->rep0[static_cast<size_t>(k) + 1] - e->rep0[static_cast<size_t>(k)]);
                ps.sa = gt[0], ps.saa = gt[1], ps.sz = gt[2], ps.szz = gt[3], ps.saz = gt[4];
                ps.sb = gc[2], ps.sbb = gc[3];
            }
        }
        ed->consistent = TRUE;
        for (unsigned long sm : subsets) {
            PairSums ss{};
            for (int k = 0; k < R; k++)
                if (sm & (1UL << k)) ss.add(per[static_cast<size_t>(k)]);
            const double v = edges_score(ss);
            // A subset that cannot be scored counts against consistency but stays out of the
            // range. With a pooled 0.6 and subsets 0.5, 0.7 and -0.1, smin is -0.1, smax 0.7 and
            // consistent FALSE.
            if (std::isnan(v) || (v > 0) != (ed->score > 0) || v == 0.0) ed->consistent = FALSE;
            if (std::isnan(v)) continue;
            ed->smin = std::isnan(ed->smin) ? v : std::min(ed->smin, v);
            ed->smax = std::isnan(ed->smax) ? v : std::max(ed->smax, v);
        }
    }
};

/* Pushes ed on the bounded heap h (its front the worst kept) of at most K edges. */
void edges_heap_push(std::vector<Edge> *h, size_t K, const Edge &ed, const EdgeOrder &better)
{
    // Passing "better" as the heap's less-than puts the worst edge in front. Pushing first and
    // then popping drops whichever edge is worst, possibly ed itself, and the heap briefly holds K
    // + 1.
    h->push_back(ed);
    std::push_heap(h->begin(), h->end(), better);
    if (h->size() > K) {
        std::pop_heap(h->begin(), h->end(), better);
        h->pop_back();
    }
}

/* TRUE when ed would enter the bounded heap h of at most K edges. */
bool edges_heap_takes(const std::vector<Edge> &h, size_t K, const Edge &ed, const EdgeOrder &better)
{
    // Without this test a heap of capacity 0 would be asked for the front of an empty vector.
    if (K == 0) return false;
    if (h.size() < K) return true;
    // The comparison of evidence alone turns away most weaker edges before any names are compared;
    // better() then settles the ties.
    return std::fabs(ed.evidence) >= std::fabs(h.front().evidence) && better(ed, h.front());
}

} // namespace

double Edges_evidence(double r, int n)
{
    REQUIRE(n >= 3);
    // A score of 0.6 over 7 transitions gives 0.6 * sqrt(4 / 0.64) = 1.5. The floor keeps the
    // result finite at +-1 and the root real if rounding pushed |r| past 1. The sign of r is kept.
    return r * std::sqrt(static_cast<double>(n - 3) / std::max(1.0 - r * r, DBL_EPSILON));
}

int Edges_min_transitions(int m)
{
    REQUIRE(m >= 0);
    // Data with 20 transitions ask for 8 per pair; data with 6 ask for all 6, so there a pair with
    // one missing cell among those it needs is not ranked.
    return std::min(EDGES_PAIR_MIN_TRANSITIONS, m);
}

bool Edges_lagged_before(const Edge &x, const Edge &y, char *const *names) { return EdgeOrder{names}(x, y); }

std::vector<Edge> Edges_rank(const EdgeData *e, const EdgesOpts *o, char *const *names, EdgesScreen *screen)
{
    REQUIRE(e != nullptr && o != nullptr && names != nullptr);
    REQUIRE(o->top >= 1);
    REQUIRE(Edges_kept_at_most(o->top, e->nobj) <= EDGES_TOP_MAX);
    REQUIRE(screen == nullptr || screen->m >= 1);
    const int N = e->nobj;
    const size_t n = static_cast<size_t>(N);
    const std::vector<unsigned long> subsets = Edges_subsets(e->nrep);
    const EdgeScan scan(e, !e->complete || o->force_masked);
    const int nslot = ThreadPool_get_threads();
    // One heap per thread slot, so the scoring loop pushes without a lock.
    std::vector<std::vector<Edge>> heaps(static_cast<size_t>(nslot));
    const EdgeOrder better{names};
    const size_t M = screen != nullptr ? static_cast<size_t>(screen->m) : 0;
    // A screen widens the list: 1000 genes, top 10000 and 50 candidates per target keep 10000 +
    // 50000 = 60000 edges.
    const size_t K = static_cast<size_t>(Edges_kept_at_most(o->top, N)) +
                     (screen != nullptr ? std::min(n * M, static_cast<size_t>(Edges_kept_at_most(EDGES_TOP_MAX, N))) : 0);
    const int nmin = Edges_min_transitions(e->m);
    if (screen != nullptr) {
        // Slots past ncand[r] in a target's stretch keep this blank Edge and are not candidates.
        screen->cand.assign(n * M, Edge{});
        screen->ncand.assign(n, 0);
    }

    std::mutex progress_lock; /* one call of on_targets at a time */
    long targets_done = 0;
    ThreadPool_for_items(N, scan.nb, [&](int rb) {
        std::vector<Edge> &heap = heaps[static_cast<size_t>(ThreadPool_thread_slot())];
        /* the rows come target by target within each block of regulators: a target's candidates
         * are gathered over the blocks of regulators, a bounded heap per target of the block */
        const size_t r0 = static_cast<size_t>(rb) * EDGES_BLOCK, nr = std::min<size_t>(EDGES_BLOCK, n - r0);
        std::vector<std::vector<Edge>> block_cands(screen != nullptr ? nr : 0);
        scan.block(rb, [&](const ScanRow &w) {
            std::vector<Edge> *ch = screen != nullptr ? &block_cands[w.i] : nullptr;
            for (size_t j = 0; j < w.nc; j++) {
                const int c = static_cast<int>(w.c0 + j);
                // A gene is not its own regulator: b would equal z, and nothing would be left of
                // it after the regression.
                if (w.r == c || std::isnan(w.sc[j])) continue;
                const int pn = scan.pair_n(w, j);
                if (pn < nmin) continue;
                Edge ed{c, w.r, w.sc[j], NAN, NAN, -1, pn, Edges_evidence(w.sc[j], pn)};
                // Both heaps are asked before the subsets are scored, so that costly step runs
                // just for edges that would enter at least one of them.
                const bool global = edges_heap_takes(heap, K, ed, better);
                const bool cand = ch != nullptr && edges_heap_takes(*ch, M, ed, better);
                if (!global && !cand) continue;
                if (!subsets.empty()) scan.subset_scores(w, j, subsets, &ed);
                // The sign filter acts before the push, so an inconsistent edge never displaces a
                // consistent one. The candidates below skip the filter.
                if (global && !(o->consistent && ed.consistent != TRUE)) edges_heap_push(&heap, K, ed, better);
                if (cand) edges_heap_push(ch, M, ed, better);
            }
        });
        for (size_t i = 0; i < block_cands.size(); i++) {
            std::vector<Edge> &ch = block_cands[i];
            std::sort(ch.begin(), ch.end(), better);
            // A block writes the stretches of its own targets and no others, so the shared arrays
            // need no lock. The sort comes first because a heap is not in ranking order.
            std::copy(ch.begin(), ch.end(), screen->cand.begin() + static_cast<long>((r0 + i) * M));
            screen->ncand[r0 + i] = static_cast<int>(ch.size());
        }
        if (o->on_targets != nullptr) {
            // The lock covers the running total as well as the call, so the reported count rises
            // steadily even when blocks finish out of order.
            std::lock_guard<std::mutex> hold(progress_lock);
            targets_done += static_cast<long>(nr);
            o->on_targets(EDGES_STAGE_SCORE, targets_done, static_cast<long>(N), o->targets_ctx);
        }
    });
    std::vector<Edge> out;
    // An edge among the best K overall has fewer than K better ones, so no thread's heap can have
    // dropped it. Sorting the union and cutting it at K therefore gives the same list for any
    // number of threads.
    for (const std::vector<Edge> &h : heaps) out.insert(out.end(), h.begin(), h.end());
    std::sort(out.begin(), out.end(), better);
    if (out.size() > K) out.resize(K);
    for (size_t k = 0; k < out.size(); k++) out[k].rank = static_cast<long>(k) + 1;
    return out;
}

void Edges_count_above(const EdgeData *e, const std::vector<double> &level, std::vector<long> *above,
                       const EdgesOpts *o)
{
    REQUIRE(e != nullptr && above != nullptr);
    // The halving search below needs this order; equal neighbours are allowed.
    for (size_t k = 1; k < level.size(); k++) REQUIRE(level[k] <= level[k - 1]);
    const EdgeScan scan(e, !e->complete);
    const int nmin = Edges_min_transitions(e->m);
    /* each block counts on its own, the blocks added in order afterwards */
    std::vector<std::vector<long>> counts(static_cast<size_t>(scan.nb), std::vector<long>(level.size() + 1, 0));
    std::mutex progress_lock; /* one call of on_targets at a time */
    long targets_done = 0;
    ThreadPool_for_items(e->nobj, scan.nb, [&](int rb) {
        std::vector<long> &cnt = counts[static_cast<size_t>(rb)];
        scan.block(rb, [&](const ScanRow &w) {
            for (size_t j = 0; j < w.nc; j++) {
                const int c = static_cast<int>(w.c0 + j);
                // These filters must match those of Edges_rank, or the counts would describe a
                // different set of pairs from the ranking.
                if (w.r == c || std::isnan(w.sc[j])) continue;
                const int pn = scan.pair_n(w, j);
                if (pn < nmin) continue;
                const double v = std::fabs(Edges_evidence(w.sc[j], pn));
                /* k := the levels at or above v, found by halving */
                const size_t k = static_cast<size_t>(
                    std::upper_bound(level.begin(), level.end(), v, [](double x, double l) { return x > l; }) - level.begin());
                cnt[k]++;
            }
        });
        if (o != nullptr && o->on_targets != nullptr) {
            std::lock_guard<std::mutex> hold(progress_lock);
            // The last block may be short: with 600 genes, block 2 adds 600 - 512 = 88.
            targets_done += std::min<long>(EDGES_BLOCK, e->nobj - static_cast<long>(rb) * EDGES_BLOCK);
            o->on_targets(EDGES_STAGE_PLACE, targets_done, static_cast<long>(e->nobj), o->targets_ctx);
        }
    });
    above->assign(level.size() + 1, 0);
    for (const std::vector<long> &cnt : counts)
        for (size_t k = 0; k < cnt.size(); k++) (*above)[k] += cnt[k];
}

std::vector<std::string> Edges_warnings(const EdgeData *e, char *const *names)
{
    REQUIRE(e != nullptr && names != nullptr);
    std::vector<std::string> w;
    if (e->m < EDGES_FEW_TRANSITIONS) {
        std::string limit = std::to_string(e->nrep) + (e->nrep == 1 ? " replicate" : " replicates") + " with " +
                            std::to_string(e->grid_steps) + " steps between grid points";
        // The steps lost are those that did not become transitions, so their number can exceed the
        // number of gaps.
        if (e->gaps > 0)
            limit += ", " + std::to_string(e->grid_steps - e->m) +
                     " of them broken by the " + std::to_string(e->gaps) +
                     (e->gaps == 1 ? " gap" : " gaps") + " of the time grid (times not measured)";
        w.push_back("Few transitions: " FILES_DATA " holds " + std::to_string(e->m) +
                    " lag-one transitions (" + limit + "); with so few, a score near +1 or -1 comes easily by "
                    "chance, and pairs need " + std::to_string(Edges_min_transitions(e->m)) +
                    " to be ranked: read the edges as leads to test, not findings (README.md, \"Which network "
                    "to read\").");
    }
    // Sorts a copy, because gene_m must stay in gene order for the name lookups below.
    std::vector<int> sorted = e->gene_m;
    std::sort(sorted.begin(), sorted.end());
    // For an even number of genes this is the upper of the two middle values.
    const int median = sorted.empty() ? 0 : sorted[sorted.size() / 2];
    std::vector<size_t> few;
    // A gene exactly at the share is included: with a median of 12, a gene with 6 is named and one
    // with 7 is not.
    for (size_t i = 0; i < e->gene_m.size(); i++)
        if (e->gene_m[i] <= EDGES_FEW_SHARE * median) few.push_back(i);
    if (!few.empty()) {
        std::string list;
        // Names the first five by gene index, not the five with the fewest transitions.
        for (size_t k = 0; k < few.size() && k < 5; k++)
            list += std::string(k ? ", " : "") + "\"" + names[few[k]] + "\" (" + std::to_string(e->gene_m[few[k]]) + ")";
        if (few.size() > 5) list += ", ...";
        w.push_back("Genes with far fewer transitions: " + std::to_string(few.size()) +
                    (few.size() == 1 ? " gene has" : " genes have") + " half or less of the " + std::to_string(median) +
                    " transitions of the median gene, from missing cells: " + list +
                    "; their edges rest on fewer transitions (column n), those under " +
                    std::to_string(Edges_min_transitions(e->m)) + " are not ranked.");
    }
    return w;
}

void Edges_print(FILE *fp, const std::vector<Edge> &edges, char *const *names, const std::vector<int> *top)
{
    REQUIRE(fp != nullptr && names != nullptr);
    fputs(top != nullptr ? "source\ttarget\tscore\tscore_min\tscore_max\tconsistent\tn\tevidence\timportance\trank\t"
                           "source_module\ttarget_module\n"
                         : "source\ttarget\tscore\tscore_min\tscore_max\tconsistent\tn\tevidence\timportance\trank\n",
          fp);
    // Dereferences top, so it may be called only when top is given; a module number of 0 or less
    // prints as NA.
    auto module = [top](int g) {
        int m = (*top)[static_cast<size_t>(g)];
        return m > 0 ? std::to_string(m) : std::string("NA");
    };
    for (const Edge &ed : edges) {
        // Seventeen significant digits let a double be read back exactly.
        fprintf(fp, "%s\t%s\t%.17g\t", Tsv_cell(names[ed.source]).c_str(), Tsv_cell(names[ed.target]).c_str(), ed.score);
        // No subsets exist: two tabs leave three empty cells, so the later columns stay aligned
        // with the header.
        if (ed.consistent < 0)
            fputs("\t\t", fp);
        else if (std::isnan(ed.smin))
            fprintf(fp, "NA\tNA\t%s", ed.consistent == TRUE ? "TRUE" : "FALSE");
        else
            fprintf(fp, "%.17g\t%.17g\t%s", ed.smin, ed.smax, ed.consistent == TRUE ? "TRUE" : "FALSE");
        fprintf(fp, "\t%d\t%.17g\t", ed.n, ed.evidence);
        if (std::isnan(ed.importance))
            fputs("NA", fp);
        else
            fprintf(fp, "%.17g", ed.importance);
        fprintf(fp, "\t%ld", ed.rank);
        if (top != nullptr) fprintf(fp, "\t%s\t%s", module(ed.source).c_str(), module(ed.target).c_str());
        fputc('\n', fp);
    }
}
