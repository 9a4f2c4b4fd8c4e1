#include "fit/em_program.h"

#include <cstdio>
#include <string>

#include "fit/em_fit.h"
#include "fit/em_loop.h"
#include "runtime/progress.h"
#include "runtime/runtime.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/util.h"

int EmProgram_run(void)
{
    long start = Runtime_wall_seconds();
    EmLoop_catch_signals();
    std::string why;
    if (EmFit_try_claim_dir(&why) != TRUE) util_user_failure("%s", why.c_str());
    Runtime_set_threads_all_cores();
    EmFit *d = EmFit_new();
    {
        int n = RepliStarts_get_n(d->starts);
        Own<Progress> p(Progress_new(stderr, Progress_wanted(stderr, d->kept->verbose), n, n,
                                     Repli_get_nloop(d->kept), nullptr));
        Own<EmLoop> loop(EmLoop_new(d, p.get()));
        d->kept_start = EmLoop_run(loop.get());
    }
    /* once the results are in place the run is finished, whatever signal comes then */
    OutFile_finish_with_publish();
    EmFit_write_results_or_fail(d);
    EmFit_warn(d);
    EmFit_free(d);
    printf("calculation time = %ld(sec)\n", Runtime_wall_seconds() - start);
    return 0;
}
