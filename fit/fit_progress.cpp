#include "fit/fit_progress.h"

#include <cmath>

#include "runtime/progress.h"
#include "util/util.h"

void FitProgress_start_hook(Repli *run, int start, void *ctx)
{
    REQUIRE(run != nullptr);
    Progress_begin(static_cast<Progress *>(ctx), start);
}

void FitProgress_step_hook(const Repli *r, void *ctx)
{
    REQUIRE(r != nullptr);
    const double pllh = Repli_get_pllh(r), llh = Repli_get_cllh(r);
    Progress_step(static_cast<Progress *>(ctx), Repli_get_cloop(r), llh, pllh == REPLI_NO_LLH ? NAN : llh - pllh);
}
