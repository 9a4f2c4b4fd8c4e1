/* KORVEL-EM: estimates the state-space model from data.txt with the settings of KORVEL-EM.set by
 * EM from several random starts, keeps the best run, and writes bic.dat, starts.tsv, the
 * normalised model files and the state and data estimate files of every replicate. On a terminal
 * it shows its progress on standard error; warnings about the fit follow the results there. */
#include <cstdio>

#include "apps/em_driver.h"
#include "apps/progress.h"

int main(void)
{
    long start = EmDriver_wall_seconds();
    EmDriver *d = EmDriver_new();
    {
        int n = RepliStarts_get_n(d->starts);
        Own<Progress> p(Progress_new(stderr, Progress_wanted(stderr, d->kept->verbose), n, n,
                                     Repli_get_nloop(d->kept), nullptr));
        Repli_set_step_hook(d->kept, Progress_step_hook, p.get());
        Repli_set_step_hook(d->trial, Progress_step_hook, p.get());
        d->kept_start = Repli_iterate_part(d->kept, d->trial, d->nstart, d->ipg, 0, 1, Progress_start_hook, p.get(),
                                           d->starts);
        Repli_set_step_hook(d->kept, nullptr, nullptr);
        Repli_set_step_hook(d->trial, nullptr, nullptr);
    }
    EmDriver_write_results(d);
    EmDriver_warn(d);
    EmDriver_free(d);
    printf("calculation time = %ld(sec)\n", EmDriver_wall_seconds() - start);
    return 0;
}
