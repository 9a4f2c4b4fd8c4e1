/* EmFit: one fit of KORVEL-EM in the working directory, as the estimation programs (single
 * process and MPI) and the module scan run it: its inputs read and checked, the models of the
 * first two starts drawn, and after the multiple-start loop every result file of the kept run
 * (em/results.h) with the warnings of the fit. */
#ifndef KORVEL_FIT_EM_FIT_H
#define KORVEL_FIT_EM_FIT_H

#include <string>

#include "em/ipgen.h"
#include "em/multistart.h"
#include "em/results.h"
#include "em/starts.h"
#include "files/files.h"
#include "numeric/gsl_myrand.h"
#include "tsdat/tsdat.h"
#include "util/table.h"

struct EmFit {
    TSdatA *Ys;   /* the data of "data.txt"; owned */
    Table *set;   /* the settings of "KORVEL-EM.set"; owned */
    MyrngT *mr;   /* random number source; owned */
    IPgen *ipg;   /* initial parameter generator with the run's one generator; owned */
    Repli *kept;  /* run of start 1, afterwards the kept run; owned */
    Repli *trial; /* run of start 2 and every further start; owned */
    int nstart;   /* number of starts as read */
    RepliStarts *starts; /* every start's result, filled by the loop; owned */
    int kept_start;      /* start number of the kept run, set by the caller after the loop */
};

/* Reads data.txt and KORVEL-EM.set, checks them, warns on standard error when the data are far
 * from centred (FitWarnings_warn_centring), makes the generator and draws the models of starts 1
 * and 2 into two fresh runs; with init 1, start 1's model is then made from the data
 * (IPgen_set_from_data; the draw stays when the data cannot give it). An input error stops the program (exit status 1). */
EmFit *EmFit_new(void);
void EmFit_free(EmFit *d);
/* After the loop, with starts complete and kept_start set: every result file (EmResults_write),
 * put in place together once all of them are complete (bic.dat, starts.tsv and em_trace.tsv alone
 * when the kept run failed numerically); then the checkpoint of the fit, if any, is removed.
 * Returns FALSE when the kept run failed numerically, TRUE when every file was written. */
int EmFit_write_results(EmFit *d);
/* EmFit_write_results for a program that ends when the fit failed: every start failing
 * numerically stops it with a message (exit status 1) after bic.dat, starts.tsv and em_trace.tsv. */
void EmFit_write_results_or_fail(EmFit *d);
/* Removes the temporary files of the result files that a killed run left behind. */
void EmFit_remove_stale_temporaries(void);
/* Claims the working directory for the result files of a fit before the fit (OutDir_try_claim
 * with every result file's name); FALSE with *why set when it cannot be. */
int EmFit_try_claim_dir(std::string *why);
/* After the results are written: the warnings of the fit on standard error (FitWarnings_warn_fit). */
void EmFit_warn(const EmFit *d);

#endif
