/* FitProgress: a fit's runs shown on the progress line (runtime/progress.h): the hooks a run
 * calls at the beginning of every start and after every E-step. */
#ifndef KORVEL_FIT_FIT_PROGRESS_H
#define KORVEL_FIT_FIT_PROGRESS_H

#include "em/repli.h"

/* Repli_start_hook and Repli_step_hook of a display ctx (a Progress). */
void FitProgress_start_hook(Repli *run, int start, void *ctx);
void FitProgress_step_hook(const Repli *r, void *ctx);

#endif
