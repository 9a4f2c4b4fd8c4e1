#include "em/squarem.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "numeric/parts.h"
#include "numeric/thread_pool.h"
#include "util/util.h"

Squarem *Squarem_new(int nobj, int sdim)
{
    REQUIRE(nobj >= 1);
    REQUIRE(sdim >= 1);
    Squarem *sq = util_calloc_of<Squarem>();
    sq->th0 = MdlPrms_alloc(nobj, sdim);
    sq->th1 = MdlPrms_alloc(nobj, sdim);
    sq->th2 = MdlPrms_alloc(nobj, sdim);
    Squarem_reset(sq);
    return sq;
}

void Squarem_free(Squarem *sq)
{
    REQUIRE(sq != nullptr);
    MdlPrms_free(sq->th2);
    MdlPrms_free(sq->th1);
    MdlPrms_free(sq->th0);
    free(sq);
}

void Squarem_reset(Squarem *sq)
{
    REQUIRE(sq != nullptr);
    sq->step_max = 1.0;
    sq->ncalm = 0;
    sq->ncycle = 0;
    sq->nextrap = 0;
    sq->nreject = 0;
}

namespace {

/* One part of theta in the three points of a cycle: nrow x ncol values, row i at data + i * ld
 * (a vector is one column with its stride as ld); taken as logarithms when log_scale. */
struct SquaremPart {
    const double *a0, *a1, *a2;
    size_t nrow, ncol, ld0, ld1, ld2;
    int log_scale;
};

SquaremPart squarem_part_mat(const Gmat *A0, const Gmat *A1, const Gmat *A2)
{
    REQUIRE(A0->size1 == A1->size1 && A0->size1 == A2->size1);
    REQUIRE(A0->size2 == A1->size2 && A0->size2 == A2->size2);
    return {A0->data, A1->data, A2->data, A0->size1, A0->size2, A0->tda, A1->tda, A2->tda, FALSE};
}

SquaremPart squarem_part_vec(const Gvec *v0, const Gvec *v1, const Gvec *v2, int log_scale)
{
    REQUIRE(v0->size == v1->size && v0->size == v2->size);
    return {v0->data, v1->data, v2->data, v0->size, 1, v0->stride, v1->stride, v2->stride, log_scale};
}

/* The parts of theta: H, F, R as ln R, and mu0 when with_mu0; returns how many were filled. */
int squarem_parts(SquaremPart parts[4], const MdlPrms *th0, const MdlPrms *th1, const MdlPrms *th2, int with_mu0)
{
    int n = 0;
    parts[n++] = squarem_part_mat(MdlPrms_get_obs_mat(th0), MdlPrms_get_obs_mat(th1), MdlPrms_get_obs_mat(th2));
    parts[n++] = squarem_part_mat(MdlPrms_get_sys_mat(th0), MdlPrms_get_sys_mat(th1), MdlPrms_get_sys_mat(th2));
    parts[n++] = squarem_part_vec(MdlPrms_get_obs_noise(th0), MdlPrms_get_obs_noise(th1),
                                  MdlPrms_get_obs_noise(th2), TRUE);
    if (with_mu0 == TRUE)
        parts[n++] = squarem_part_vec(MdlPrms_get_inie(th0), MdlPrms_get_inie(th1), MdlPrms_get_inie(th2), FALSE);
    return n;
}

/* The coordinate (i, j) of the part in the three points. */
void squarem_coord(const SquaremPart &p, size_t i, size_t j, double *t0, double *t1, double *t2)
{
    *t0 = p.a0[i * p.ld0 + j];
    *t1 = p.a1[i * p.ld1 + j];
    *t2 = p.a2[i * p.ld2 + j];
    if (p.log_scale == TRUE) {
        *t0 = std::log(*t0);
        *t1 = std::log(*t1);
        *t2 = std::log(*t2);
    }
}

/* fn(i, j, t0, r, v) for the coordinates (i, j) of rows i0..i1-1 of part p: its value t0 in
 * theta0, r = theta1 - theta0 and v = theta2 - 2 theta1 + theta0 there. */
template <typename Fn> void squarem_part_rows(const SquaremPart &p, size_t i0, size_t i1, Fn &&fn)
{
    for (size_t i = i0; i < i1; i++)
        for (size_t j = 0; j < p.ncol; j++) {
            double t0, t1, t2;
            squarem_coord(p, i, j, &t0, &t1, &t2);
            double r = t1 - t0, v = (t2 - t1) - r;
            fn(i, j, t0, r, v);
        }
}

/* The parts of theta with a row per gene (H and R, parts 0 and 2 of squarem_parts). */
bool squarem_gene_part(int k) { return k == 0 || k == 2; }

/* dst := src in every part of the model but H, F and R, and but mu0 when with_mu0: the parts an
 * extrapolation does not form. */
void squarem_copy_rest(MdlPrms *dst, const MdlPrms *src, int with_mu0)
{
#define MDLPRMS_FIELD(type, name, rows, cols, getter)                                                \
    if (static_cast<const void *>(dst->name) != static_cast<const void *>(dst->obsm) &&            \
        static_cast<const void *>(dst->name) != static_cast<const void *>(dst->obsn) &&            \
        static_cast<const void *>(dst->name) != static_cast<const void *>(dst->sysm) &&            \
        (with_mu0 != TRUE || static_cast<const void *>(dst->name) != static_cast<const void *>(dst->inie))) \
        mygsl_part_memcpy(dst->name, src->name);
    MDLPRMS_FIELDS(MDLPRMS_FIELD)
#undef MDLPRMS_FIELD
}

}  // namespace

void Squarem_copy(MdlPrms *dst, const MdlPrms *src)
{
    REQUIRE(dst != nullptr && src != nullptr);
    REQUIRE(MdlPrms_get_nobj(dst) == MdlPrms_get_nobj(src));
    REQUIRE(MdlPrms_get_sdim(dst) == MdlPrms_get_sdim(src));
    squarem_copy_rest(dst, src, FALSE);
    gsl_matrix_memcpy(MdlPrms_get_sys_mat(dst), MdlPrms_get_sys_mat(src));
    const Gmat *H = MdlPrms_get_obs_mat(src);
    const Gvec *R = MdlPrms_get_obs_noise(src);
    Gmat *Hd = MdlPrms_get_obs_mat(dst);
    Gvec *Rd = MdlPrms_get_obs_noise(dst);
    ThreadPool_for_blocks(MdlPrms_get_nobj(src), [H, R, Hd, Rd](int, int first, int len) {
        const size_t i0 = static_cast<size_t>(first), n = static_cast<size_t>(len);
        gsl_matrix_const_view a = gsl_matrix_const_submatrix(H, i0, 0, n, H->size2);
        gsl_matrix_view b = gsl_matrix_submatrix(Hd, i0, 0, n, H->size2);
        gsl_matrix_memcpy(&b.matrix, &a.matrix);
        gsl_vector_const_view r = gsl_vector_const_subvector(R, i0, n);
        gsl_vector_view q = gsl_vector_subvector(Rd, i0, n);
        gsl_vector_memcpy(&q.vector, &r.vector);
    });
}

double Squarem_step_length(const MdlPrms *th0, const MdlPrms *th1, const MdlPrms *th2, int with_mu0,
                           double step_max)
{
    REQUIRE(th0 != nullptr);
    REQUIRE(th1 != nullptr);
    REQUIRE(th2 != nullptr);
    REQUIRE(step_max >= 1.0);
    SquaremPart parts[4];
    const int np = squarem_parts(parts, th0, th1, th2, with_mu0);
    /* The logarithms of R's three points gene block by gene block on the pool, then the two sums
     * over every coordinate in order on this thread: the sums of one thread, bit for bit. */
    const SquaremPart &pr = parts[2];
    REQUIRE(pr.log_scale == TRUE && pr.ncol == 1);
    static thread_local std::vector<double> scratch; /* the calling thread's */
    scratch.resize(3 * pr.nrow);
    double *logs = scratch.data();
    ThreadPool_for_blocks(static_cast<int>(pr.nrow), [&pr, logs](int, int first, int len) {
        for (size_t i = static_cast<size_t>(first); i < static_cast<size_t>(first + len); i++) {
            logs[3 * i] = std::log(pr.a0[i * pr.ld0]);
            logs[3 * i + 1] = std::log(pr.a1[i * pr.ld1]);
            logs[3 * i + 2] = std::log(pr.a2[i * pr.ld2]);
        }
    });
    double rr = 0.0, vv = 0.0;
    auto add = [&rr, &vv](size_t, size_t, double, double r, double v) {
        rr += r * r;
        vv += v * v;
    };
    for (int k = 0; k < np; k++) {
        if (k != 2) {
            squarem_part_rows(parts[k], 0, parts[k].nrow, add);
            continue;
        }
        for (size_t i = 0; i < pr.nrow; i++) {
            const double t0 = logs[3 * i], t1 = logs[3 * i + 1], t2 = logs[3 * i + 2];
            double r = t1 - t0, v = (t2 - t1) - r;
            add(i, 0, t0, r, v);
        }
    }
    /* no move, or a point that is not a number */
    if (!(rr > 0.0) || !std::isfinite(rr) || std::isnan(vv)) return -1.0;
    if (!(vv > 0.0)) return -step_max;
    double alpha = -std::sqrt(rr / vv);
    return std::min(-1.0, std::max(-step_max, alpha));
}

void Squarem_extrapolate(MdlPrms *out, const MdlPrms *th0, const MdlPrms *th1, const MdlPrms *th2,
                         double alpha, int with_mu0)
{
    REQUIRE(out != nullptr);
    REQUIRE(th0 != nullptr);
    REQUIRE(th1 != nullptr);
    REQUIRE(th2 != nullptr);
    REQUIRE(out != th0 && out != th1 && out != th2);
    squarem_copy_rest(out, th0, with_mu0);
    /* The parts of out in the order of squarem_parts; the log-scale part (R) goes back by exp. H and
     * R gene block by gene block on the pool, F and mu0 here; each coordinate on its own. */
    double *dst[4] = {MdlPrms_get_obs_mat(out)->data, MdlPrms_get_sys_mat(out)->data,
                      MdlPrms_get_obs_noise(out)->data, MdlPrms_get_inie(out)->data};
    size_t ld[4] = {MdlPrms_get_obs_mat(out)->tda, MdlPrms_get_sys_mat(out)->tda,
                    MdlPrms_get_obs_noise(out)->stride, MdlPrms_get_inie(out)->stride};
    SquaremPart parts[4];
    const int np = squarem_parts(parts, th0, th1, th2, with_mu0);
    auto rows = [&](int k, size_t i0, size_t i1) {
        const SquaremPart &p = parts[k];
        squarem_part_rows(p, i0, i1, [&](size_t i, size_t j, double t0, double r, double v) {
            double t = t0 - 2.0 * alpha * r + alpha * alpha * v;
            dst[k][i * ld[k] + j] = p.log_scale == TRUE ? std::exp(t) : t;
        });
    };
    ThreadPool_for_blocks(MdlPrms_get_nobj(th0), [&](int, int first, int len) {
        for (int k = 0; k < np; k++)
            if (squarem_gene_part(k)) rows(k, static_cast<size_t>(first), static_cast<size_t>(first + len));
    });
    for (int k = 0; k < np; k++)
        if (!squarem_gene_part(k)) rows(k, 0, parts[k].nrow);
}

double Squarem_next_cap(double step_max, double alpha, int accepted)
{
    REQUIRE(step_max >= 1.0);
    if (accepted == TRUE) return alpha == -step_max ? SQUAREM_STEP_FACTOR * step_max : step_max;
    return std::max(1.0, step_max / SQUAREM_STEP_FACTOR);
}

double Squarem_tail_gain(const std::vector<double> &trace, int share)
{
    REQUIRE(share >= 2);
    REQUIRE(trace.size() % 2 == 0);
    const size_t npoint = trace.size() / 2;
    if (npoint < 2) return 0.0;
    const double n = trace[2 * (npoint - 1)];
    const double w = std::max(1.0, std::floor(n / share));
    if (n - 2.0 * w < trace[0]) return 0.0;
    /* the log-likelihood of the last point at or before E-step e (e >= the first point's) */
    auto llh_at = [&](double e) {
        size_t lo = 0, hi = npoint - 1;
        while (lo < hi) {
            size_t mid = (lo + hi + 1) / 2;
            if (trace[2 * mid] <= e) lo = mid;
            else hi = mid - 1;
        }
        return trace[2 * lo + 1];
    };
    const double lw = llh_at(n - w);
    const double B = trace[2 * (npoint - 1) + 1] - lw, A = lw - llh_at(n - 2.0 * w);
    if (std::isnan(A) || std::isnan(B)) return INFINITY;
    if (!(B > 0.0)) return 0.0;
    if (!(A > B)) return INFINITY;
    const double rho = B / A;
    return B * rho / (1.0 - rho);
}

/* The cycle from the accepted point in r (model and E-step); ends with the next accepted point in
 * r, its E-step done, or, when the E-step of theta1 failed or was the last one allowed, at theta1.
 * l0 is the log-likelihood of theta0. */
static void Repli_accel_cycle(Repli *r, int nloop, double l0)
{
    Squarem *sq = r->sq;
    MdlPrms *mp = Repli_get_mp(r);
    int with_mu0 = r->update_inie == 1 ? TRUE : FALSE;
    Squarem_copy(sq->th0, mp);
    Repli_mstep(r);
    Repli_estep(r, TRUE);
    const double l1 = r->cllh;
    if (!std::isfinite(l1) || r->cloop >= nloop) return;
    Squarem_copy(sq->th1, mp);
    Repli_mstep(r);
    Squarem_copy(sq->th2, mp);
    const double alpha = Squarem_step_length(sq->th0, sq->th1, sq->th2, with_mu0, sq->step_max);
    /* theta', theta'' and perhaps theta2 again: three E-steps. */
    if (alpha == -1.0 || nloop - r->cloop < 3) {
        Repli_estep(r, TRUE);
        if (alpha == -1.0) sq->step_max = Squarem_next_cap(sq->step_max, alpha, TRUE);
        return;
    }
    sq->nextrap++;
    Squarem_extrapolate(mp, sq->th0, sq->th1, sq->th2, alpha, with_mu0);
    Repli_model_changed(r);
    Repli_estep(r, FALSE);
    int accepted = FALSE;
    if (std::isfinite(r->cllh)) {
        Repli_mstep(r);
        Repli_estep(r, FALSE);
        accepted = std::isfinite(r->cllh) && r->cllh >= std::max(l0, l1) ? TRUE : FALSE;
    }
    if (accepted == FALSE) {
        sq->nreject++;
        Squarem_copy(mp, sq->th2);
        Repli_model_changed(r);
        Repli_estep(r, TRUE);
    }
    sq->step_max = Squarem_next_cap(sq->step_max, alpha, accepted);
}

void Repli_EM_accel(Repli *r)
{
    REQUIRE(r != nullptr);
    REQUIRE(r->sq != nullptr);
    const int L = Repli_get_nloop(r);
    Squarem *sq = r->sq;
    if (Repli_get_cloop(r) == 0) {
        Repli_estep(r, TRUE);
        Repli_trace_point(r);
    } else {
        /* from a pause point: the statistics of the accepted point again; its E-step is counted already */
        REQUIRE(r->cloop < L);
        Repli_estimate(r);
    }
    while (r->cloop < L) {
        const double l0 = r->cllh;
        if (r->verbose == TRUE) fprintf(r->log, "(%d)llh = %f\n", r->cloop, l0);
        Repli_accel_cycle(r, L, l0);
        sq->ncycle++;
        /* The accepted point: its change from theta0 is the cycle's convergence test. */
        r->pllh = l0;
        Repli_trace_point(r);
        double d = std::fabs(Repli_diff_llh(r));
        if (r->verbose == TRUE) fprintf(r->log, "diff=%f\n", d);
        sq->ncalm = r->cond > d ? sq->ncalm + 1 : 0;
        if (r->cloop < L && sq->ncalm >= SQUAREM_CALM_CYCLES &&
            r->cond > Squarem_tail_gain(Repli_get_trace(r), SQUAREM_TAIL_SHARE))
            return;
        if (r->cloop < L && r->pause_hook != nullptr) r->pause_hook(r, r->pause_ctx);
    }
    r->converged = FALSE;
}
