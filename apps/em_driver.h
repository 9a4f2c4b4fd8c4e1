/* EmDriver: the steps of the estimation program around the multiple-start loop, shared by the
 * single-process and the MPI entries: reading and checking the inputs, drawing the first two
 * starting models, writing every result file of the kept run and the warnings of the run. */
#ifndef KORVEL_APPS_EM_DRIVER_H
#define KORVEL_APPS_EM_DRIVER_H

#include "em/ipgen.h"
#include "em/multistart.h"
#include "em/starts.h"
#include "numeric/gsl_myrand.h"
#include "tsdat/tsdat.h"
#include "util/table.h"

struct EmDriver {
    TSdatA *Ys;   /* the data of "data.txt"; owned */
    Table *set;   /* the settings of "KORVEL-EM.set"; owned */
    MyrngT *mr;   /* random number source; owned */
    IPgen *ipg;   /* initial parameter generator with the run's one generator; owned */
    Repli *kept;  /* run of start 1, afterwards the kept run; owned */
    Repli *trial; /* run of start 2 and every further start; owned */
    int sdim;     /* state dimension */
    int nstart;   /* number of starts as read */
    RepliStarts *starts; /* every start's result, filled by the loop; owned */
    int kept_start;      /* start number of the kept run, set by the entry after the loop */
};

#define EM_GENERATOR_INDEX 1 /* seeds the one generator of a run; third field of bic.dat */
#define EM_DATA_FILE "data.txt"
#define EM_CHECKPOINT_FILE "KORVEL-EM.checkpoint" /* the state of an interrupted fit (em_checkpoint.h) */

/* Reads data.txt and KORVEL-EM.set, checks them, warns on standard error when the data are far
 * from centred (RunReport_warn_centring), makes the generator and draws the models of starts 1 and
 * 2 into two fresh runs. An input error stops the program (exit status 1). */
EmDriver *EmDriver_new(void);
void EmDriver_free(EmDriver *d);
/* After the loop, with starts complete and kept_start set: writes bic.dat and starts.tsv, stops
 * when the kept run failed numerically, then normalises the kept model and writes the six model
 * files and the six estimate files. The files replace the earlier ones together, once all of them
 * are complete (bic.dat and starts.tsv alone when the run failed); then the checkpoint of the fit,
 * if any, is removed. */
void EmDriver_write_results(EmDriver *d);
/* The same, except that when the kept run failed numerically it returns FALSE (bic.dat and
 * starts.tsv written) instead of stopping the program; TRUE when every file was written. */
int EmDriver_write_results_status(EmDriver *d);
/* Removes the temporary files of the result files that a killed run left behind. */
void EmDriver_remove_stale_temporaries(void);
/* After the results are written: the warnings of the fit on standard error (RunReport_warn_fit). */
void EmDriver_warn(const EmDriver *d);
/* The engine's threads from KORVEL_THREADS (a whole number from 1 to EM_THREADS_MAX), dflt when it
 * is unset or empty; any other value stops the program (exit status 1). Returns the number. */
#define EM_THREADS_MAX 1024
int EmDriver_set_threads(int dflt);
/* Whole seconds of the wall clock. */
long EmDriver_wall_seconds(void);

#endif
