#include "em/multistart.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numeric>
#include <vector>

#include "util/outfile.h"
#include "util/util.h"

int Repli_llh_better(double trial, double kept)
{
    if (!std::isfinite(trial)) return FALSE;
    if (!std::isfinite(kept)) return TRUE;
    return (trial > kept) ? TRUE : FALSE;
}

/* The loop of Repli_iterate_part from start first (1..nstart + 1) with the kept run of start best
 * (0: none yet); see Repli_iterate_from. */
static int Repli_iterate_loop(Repli *kept, Repli *trial, int nstart, IPgen *ipg, int part, int nparts, int first,
                              int best, Repli_start_hook hook, void *ctx, RepliStarts *rec)
{
    REQUIRE(kept != nullptr);
    REQUIRE(trial != nullptr);
    REQUIRE(ipg != nullptr);
    REQUIRE(nparts >= 1);
    REQUIRE(0 <= part && part < nparts);
    REQUIRE(rec == nullptr || RepliStarts_get_n(rec) == (nstart > 1 ? nstart : 1));
    const TSdat *Y0 = Repli_get_Y(kept, 0);
    if (part == 0 && first == 1) {
        if (hook != nullptr) hook(kept, 1, ctx);
        Repli_EM_algo(kept);
        if (rec != nullptr) RepliStarts_record(rec, 1, kept);
        best = 1;
    }
    for (int i = first > 1 ? first - 1 : 1; i < nstart; i++) {
        int start = i + 1;
        if ((start - 1) % nparts == part) {
            if (hook != nullptr) hook(trial, start, ctx);
            Repli_EM_algo(trial);
            if (rec != nullptr) RepliStarts_record(rec, start, trial);
            if (best == 0 || Repli_llh_better(Repli_get_cllh(trial), Repli_get_cllh(kept)) == TRUE) {
                Repli_swap(kept, trial);
                best = start;
            }
            Repli_set_zero(trial);
        }
        if (start != nstart) {
            IPgen_regen(Repli_get_mp(trial), ipg, Y0);
            Repli_model_changed(trial);
        }
    }
    return best;
}

int Repli_iterate_part(Repli *kept, Repli *trial, int nstart, IPgen *ipg, int part, int nparts,
                       Repli_start_hook hook, void *ctx, RepliStarts *rec)
{
    return Repli_iterate_loop(kept, trial, nstart, ipg, part, nparts, 1, 0, hook, ctx, rec);
}

int Repli_iterate_from(Repli *kept, Repli *trial, int nstart, IPgen *ipg, int first, int best,
                       Repli_start_hook hook, void *ctx, RepliStarts *rec)
{
    const int n = nstart > 1 ? nstart : 1;
    REQUIRE(1 <= first && first <= n + 1);
    REQUIRE((best == 0) == (first == 1));
    REQUIRE(best < first);
    return Repli_iterate_loop(kept, trial, nstart, ipg, 0, 1, first, best, hook, ctx, rec);
}

int Repli_iterate(Repli *kept, Repli *trial, int nstart, IPgen *ipg, RepliStarts *rec)
{
    return Repli_iterate_part(kept, trial, nstart, ipg, 0, 1, nullptr, nullptr, rec);
}

int Repli_pick_start(const int *starts, const double *llhs, int n)
{
    REQUIRE(starts != nullptr);
    REQUIRE(llhs != nullptr);
    REQUIRE(n >= 1);
    std::vector<int> order(static_cast<size_t>(n));
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [starts](int a, int b) { return starts[a] < starts[b]; });
    int kept = order[0];
    for (int k = 1; k < n; k++)
        if (Repli_llh_better(llhs[order[k]], llhs[kept]) == TRUE) kept = order[k];
    return kept;
}

long Repli_get_nparams(const Repli *r)
{
    long K = Repli_get_sdim(r), N = Repli_get_nobj(r);
    long P = (K + 1) * N + (K + 1) * K / 2;
    if (r->update_inie == TRUE) P = P + K;
    return P;
}

double Repli_get_bic(const Repli *r)
{
    double n = Repli_get_nsamp(r);
    double P = static_cast<double>(Repli_get_nparams(r));
    return -2 * r->cllh + std::log(n) * P;
}


