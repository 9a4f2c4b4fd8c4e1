/* KORVEL-EM: estimates the state-space model from data.txt with the settings of KORVEL-EM.set by
 * EM from several random starts, keeps the best run, and writes bic.dat, the normalised model
 * files and the state and data estimate files of every replicate. */
#include <cstdio>

#include "apps/em_driver.h"

int main(void)
{
    long start = EmDriver_wall_seconds();
    EmDriver *d = EmDriver_new();
    Repli_iterate(d->kept, d->trial, d->nstart, d->ipg);
    EmDriver_write_results(d);
    EmDriver_free(d);
    printf("calculation time = %ld(sec)\n", EmDriver_wall_seconds() - start);
    return 0;
}
