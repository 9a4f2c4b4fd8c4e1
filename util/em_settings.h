/* The row layout of KORVEL-EM.set: one setting per row, its value in column 0. Every consumer
 * reads its settings through these names; the file holds no keys. */
#ifndef KORVEL_UTIL_EM_SETTINGS_H
#define KORVEL_UTIL_EM_SETTINGS_H

#define EM_SETTINGS_FILE "KORVEL-EM.set"
#define SET_COL 0 /* the column every setting is read from */

/* row                    type     consumer: meaning */
#define SET_ROW_SDIM 0         /* int     driver, initial parameters: state dimension, >= 1, <= nobj */
#define SET_ROW_EQUAL_OBSN 1   /* bool    EM run: one shared observation noise variance */
#define SET_ROW_NSTART 2       /* int     driver: number of random starts (<= 1: one run) */
#define SET_ROW_NLOOP 3        /* int     EM run: largest number of E-steps, >= 1 */
#define SET_ROW_UPDATE_INIE 4  /* bool    EM run, BIC: re-estimate the initial state mean */
#define SET_ROW_COND 5         /* double  EM run: convergence threshold on |change of llh| */
#define SET_ROW_VERBOSE 6      /* bool    EM run: iteration log on standard error */
#define SET_ROW_RIDGE 7        /* double  EM run: ridge added to two state sums, >= 0 */
#define SET_ROW_MEANH 8        /* double  initial parameters: mean of drawn H entries */
#define SET_ROW_SDH 9          /* double  initial parameters: sd of re-drawn H entries, >= 0 */
#define SET_ROW_LOWF 10        /* double  initial parameters: lower bound of F's diagonal */
#define SET_ROW_UPPF 11        /* double  initial parameters: upper bound, >= lowF */
#define SET_ROW_MU0 12         /* double  initial parameters: every element of the initial mean */
#define SET_ROW_SD0 13         /* double  initial parameters: initial state standard deviation */
#define SET_ROW_BASE 14        /* int     random source: seed base */
#define SET_NROWS 15           /* rows the program reads; later rows are ignored */

struct Table;

/* Checks the settings a user can get wrong before anything is estimated: at least 15 rows; every
 * number row a plain number (integer rows an integer that fits an int, real rows a finite decimal
 * number), in the order the program consumes them; sdim between 1 and nobj; sdH >= 0;
 * lowF <= uppF; nloop >= 1; the three TRUE/FALSE rows; ridge >= 0. A fault stops the program with
 * one line naming the file, the line and the setting (the boolean rows with the table reader's
 * message after it); exit status 1. */
void EMset_check(const Table *t, int nobj);

#endif
