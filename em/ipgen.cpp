#include "em/ipgen.h"

#include <cmath>
#include <cstdlib>
#include <vector>

#include <gsl/gsl_randist.h>

#include "util/util.h"

namespace {

/* The parts every draw sets to fixed values: mu0 = mu0 1, V0 = sd0^2 I, Q = I. */
void IPgen_set_fixed(MdlPrms *mp, const IPgen *ipg)
{
    double sd0 = IPgen_get_sd0(ipg);
    gsl_vector_set_all(MdlPrms_get_inie(mp), IPgen_get_mu0(ipg));
    mygsl_matrix_set_diag_all(MdlPrms_get_iniv(mp), sd0 * sd0);
    gsl_vector_set_all(MdlPrms_get_sys_noise(mp), 1.0);
}

/* F = diag(U(lowF, uppF)): K uniform draws. Equal bounds give exactly that value, the draws
 * still being taken. */
void IPgen_draw_sys_mat(Gmat *F, IPgen *ipg)
{
    gsl_rng *r = IPgen_get_rgen(ipg);
    double lowF = IPgen_get_lowF(ipg), uppF = IPgen_get_uppF(ipg);
    int K = Gmat_get_nrow(F);
    gsl_matrix_set_zero(F);
    for (int i = 0; i < K; i++) {
        double u = gsl_ran_flat(r, lowF, uppF);
        gsl_matrix_set(F, i, i, lowF == uppF ? lowF : u);
    }
}

}  // namespace

IPgen *IPgen_new(const IPgenOpts *o, gsl_rng *rng)
{
    REQUIRE(o != nullptr);
    REQUIRE(rng != nullptr);
    REQUIRE(o->sdH >= 0);
    REQUIRE(o->lowF <= o->uppF);
    IPgen *ipg = util_calloc_of<IPgen>();
    ipg->rgen = rng;
    ipg->sdim = o->sdim;
    ipg->meanH = o->meanH;
    ipg->sdH = o->sdH;
    ipg->lowF = o->lowF;
    ipg->uppF = o->uppF;
    ipg->mu0 = o->mu0;
    ipg->sd0 = o->sd0;
    return ipg;
}

void IPgen_free(IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    if (ipg->rgen != nullptr) gsl_rng_free(ipg->rgen);
    free(ipg);
}

gsl_rng *IPgen_get_rgen(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    REQUIRE(ipg->rgen != nullptr);
    return ipg->rgen;
}

int IPgen_get_sdim(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    REQUIRE(ipg->sdim >= 1);
    return ipg->sdim;
}

double IPgen_get_meanH(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    return ipg->meanH;
}

double IPgen_get_sdH(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    REQUIRE(ipg->sdH >= 0);
    return ipg->sdH;
}

double IPgen_get_lowF(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    return ipg->lowF;
}

double IPgen_get_uppF(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    return ipg->uppF;
}

double IPgen_get_mu0(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    return ipg->mu0;
}

double IPgen_get_sd0(const IPgen *ipg)
{
    REQUIRE(ipg != nullptr);
    return ipg->sd0;
}

/* Per object of Y: the population variance of its observed values (0 when they do not vary or
 * are fewer than two) into v, and, when nobs is not null, their number into nobs. */
static void ipgen_data_var(Gvec *v, int *nobs, const TSdat *Y)
{
    REQUIRE(v != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(Gvec_get_dim(v) == TSdat_get_nobj(Y));
    int N = TSdat_get_nobj(Y), n = TSdat_get_notp(Y);
    /* the next missing object of each column: its lists are in object order */
    std::vector<int> next(static_cast<size_t>(n), 0);
    if (Y->miss_ptr != nullptr)
        for (int k = 0; k < n; k++) next[static_cast<size_t>(k)] = Y->miss_ptr[k];
    for (int i = 0; i < N; i++) {
        double s = 0.0, ss = 0.0, y0 = 0.0;
        int varies = FALSE, count = 0;
        for (int k = 0; k < n; k++) {
            int &q = next[static_cast<size_t>(k)];
            if (Y->miss_ptr != nullptr && q < Y->miss_ptr[k + 1] && Y->miss_obj[q] == i) {
                q++;
                continue;
            }
            double y = gsl_vector_get(TSdat_get_dat_midx(Y, k), static_cast<size_t>(i));
            if (count == 0) y0 = y;
            s += y;
            ss += y * y;
            if (y != y0) varies = TRUE;
            count++;
        }
        double var = 0.0;
        if (count >= 2) {
            double m = s / count;
            var = ss / count - m * m;
        }
        gsl_vector_set(v, static_cast<size_t>(i), varies == TRUE && !(var < 0.0) ? var : 0.0);
        if (nobs != nullptr) nobs[i] = count;
    }
}

void IPgen_calc_data_var(Gvec *v, const TSdat *Y) { ipgen_data_var(v, nullptr, Y); }

void IPgen_check_data_var(const TSdatA *Ys, const char *fn)
{
    REQUIRE(Ys != nullptr);
    REQUIRE(fn != nullptr);
    const TSdat *Y = TSdatA_get(Ys, 0);
    int N = TSdat_get_nobj(Y);
    Own<Gvec> v(gsl_vector_alloc(static_cast<size_t>(N)));
    std::vector<int> nobs(static_cast<size_t>(N));
    ipgen_data_var(v.get(), nobs.data(), Y);
    for (int i = 0; i < N; i++) {
        if (nobs[static_cast<size_t>(i)] >= 2 || nobs[static_cast<size_t>(i)] == TSdat_get_notp(Y)) continue;
        util_user_failure("Data file \"%s\", object \"%s\": it has %d observed value%s in the first replicate; "
                          "its initial observation noise variance needs at least two that differ.",
                          fn, TSdatA_get_name(Ys, i), nobs[static_cast<size_t>(i)],
                          nobs[static_cast<size_t>(i)] == 1 ? "" : "s");
    }
    int first = -1, count = 0;
    for (int i = 0; i < N; i++) {
        if (gsl_vector_get(v.get(), static_cast<size_t>(i)) == 0.0) {
            if (first < 0) first = i;
            count++;
        }
    }
    if (count == 0) return;
    util_user_failure("Data file \"%s\", object \"%s\": its values do not vary in the first replicate (%d of %d "
                      "objects do not vary there%s); its initial observation noise variance "
                      "would be 0.",
                      fn, TSdatA_get_name(Ys, first), count, N,
                      TSdat_get_notp(Y) == 1 ? ", which has a single column" : "");
}

MdlPrms *IPgen_gen(IPgen *ipg, const TSdat *Y)
{
    REQUIRE(ipg != nullptr);
    REQUIRE(Y != nullptr);
    int K = IPgen_get_sdim(ipg), N = TSdat_get_nobj(Y);
    gsl_rng *r = IPgen_get_rgen(ipg);
    double meanH = IPgen_get_meanH(ipg);
    MdlPrms *mp = MdlPrms_alloc(N, K);
    IPgen_set_fixed(mp, ipg);
    Gdiag *R = MdlPrms_get_obs_noise(mp);
    IPgen_calc_data_var(R, Y);
    Gmat *H = MdlPrms_get_obs_mat(mp);
    for (int i = 0; i < N; i++) {
        double sd = sqrt(gsl_vector_get(R, static_cast<size_t>(i)) / K);
        for (int j = 0; j < K; j++)
            gsl_matrix_set(H, static_cast<size_t>(i), static_cast<size_t>(j),
                           meanH + gsl_ran_gaussian(r, sd));
    }
    IPgen_draw_sys_mat(MdlPrms_get_sys_mat(mp), ipg);
    return mp;
}

void IPgen_regen(MdlPrms *mp, IPgen *ipg, const TSdat *Y)
{
    REQUIRE(mp != nullptr);
    REQUIRE(ipg != nullptr);
    REQUIRE(Y != nullptr);
    REQUIRE(MdlPrms_get_nobj(mp) == TSdat_get_nobj(Y));
    REQUIRE(MdlPrms_get_sdim(mp) == IPgen_get_sdim(ipg));
    gsl_rng *r = IPgen_get_rgen(ipg);
    double meanH = IPgen_get_meanH(ipg), sdH = IPgen_get_sdH(ipg);
    IPgen_set_fixed(mp, ipg);
    Gmat *H = MdlPrms_get_obs_mat(mp);
    int N = Gmat_get_nrow(H), K = Gmat_get_ncol(H);
    for (int i = 0; i < N; i++)
        for (int j = 0; j < K; j++)
            gsl_matrix_set(H, static_cast<size_t>(i), static_cast<size_t>(j),
                           meanH + gsl_ran_gaussian(r, sdH));
    IPgen_draw_sys_mat(MdlPrms_get_sys_mat(mp), ipg);
    IPgen_calc_data_var(MdlPrms_get_obs_noise(mp), Y);
}
