/* The settings of KORVEL-EM, "KORVEL-EM.set": one setting per row, its value in column 0 (a
 * comment may follow in column 1), 15 rows in a fixed order and an optional 16th, accel, whose
 * absence means 0. The row layout and its meaning, the check made before anything is estimated,
 * a record of the values with its reading and writing, and the settings forms (_new_win) of the
 * random source, the initial parameter generator and the EM run, which the layers below build
 * from explicit values. */
#ifndef KORVEL_SETTINGS_EM_SETTINGS_H
#define KORVEL_SETTINGS_EM_SETTINGS_H

#include "files/files.h"

#include <cstdio>
#include <string>

#include "em/ipgen.h"
#include "em/repli.h"
#include "numeric/gsl_myrand.h"
#include "util/table.h"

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
#define SET_ROW_ACCEL 15       /* switch  EM run: 1 accelerated EM (SQUAREM), 0 plain EM; optional */
#define SET_NROWS 16           /* rows of the layout, all read; later rows are ignored */
#define SET_NROWS_MIN 15       /* rows a file must hold: the accel row may be left out */

/* The value type of a row: an integer, a real, TRUE/FALSE, or an integer that is 0 or 1. */
enum EMsetKind { EMSET_INT, EMSET_REAL, EMSET_BOOL, EMSET_SWITCH };

/* One row of the layout: its number, the name users and messages give it, its type and the
 * comment that the settings writer puts beside the value. EMset_rows[r] describes row r. */
struct EMsetRow {
    int row;
    const char *name;
    EMsetKind kind;
    const char *comment;
};
extern const EMsetRow EMset_rows[SET_NROWS];
/* The row of the setting called name, or -1 when there is none. */
int EMset_find_row(const char *name);

/* The values of the rows; booleans TRUE or FALSE, accel 0 or 1. */
struct EMset {
    int sdim;
    int equal_obsn;
    int nstart;
    int nloop;
    int update_inie;
    double cond;
    int verbose;
    double ridge;
    double meanH;
    double sdH;
    double lowF;
    double uppF;
    double mu0;
    double sd0;
    int base;
    int accel;
};

/* The values of the bundled example, examples/KORVEL-EM.set. */
EMset EMset_example(void);

/* Checks the settings a user can get wrong before anything is estimated: at least 15 rows; every
 * number row a plain number (integer rows an integer that fits an int, real rows a finite decimal
 * number), in the order the program consumes them; sdim between 1 and nobj; sdH >= 0;
 * lowF <= uppF; nloop >= 1; the three TRUE/FALSE rows; ridge >= 0; accel, when the file has a
 * 16th row, 0 or 1; and, when every row has a description, that a description beginning with a
 * setting's name and a colon stands in the row of that setting (rows moved or swapped by hand). A
 * fault stops the program with one line naming the file, the line and the setting (the boolean
 * rows with the table reader's message after it); exit status 1. */
void EMset_check(const Table *t, int nobj);
/* The values of a table that EMset_check accepted. */
EMset EMset_read(const Table *t);
/* The accel row of a table that EMset_check accepted: its value, 0 when the file has no such row. */
int EMset_get_accel(const Table *t);

/* Sets the setting called name from its text: TRUE when the name is known and the text is a
 * value of its type (an optional sign and digits that fit an int; a finite decimal number; TRUE
 * or FALSE; 0 or 1); otherwise FALSE and s is unchanged. */
int EMset_set_text(EMset *s, const char *name, const char *text);
/* The settings file of s: one row per setting, the value, a tab and the row's comment; the accel
 * row only when accel is not 0, so that a file for plain EM is the 15 rows it always was. Real
 * values are written in the fewest digits that read back to the same number. */
std::string EMset_text(const EMset *s);

/* The settings forms of the records below the settings layer: each reads its rows (column 0) in
 * the order given and builds the record from those values; none tests them (EMset_check does). */
/* MyrngT_new from the base row. */
MyrngT *MyrngT_new_win(const Table *t);
/* IPgen_new from the rows sdim (truncated toward zero; a value below 1 or not a number gives 0,
 * which the first draw rejects) and meanH, sdH, lowF, uppF, mu0, sd0, with the generator rng,
 * which it takes over. */
IPgen *IPgen_new_win(const Table *t, gsl_rng *rng);
/* Repli_new over Ys from mp, which it takes over, with the rows nloop, cond, equal_obsn,
 * update_inie, verbose, ridge and accel (EMset_get_accel). */
Repli *Repli_new_win(const TSdatA *Ys, MdlPrms *mp, const Table *t);

#endif
