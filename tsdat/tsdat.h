/* TSdat: one replicate time course on the common grid 1..ntp, with its observed columns and a
 * time-point-to-column map (-1 marks an unobserved time point). TSdatA: the set of replicates
 * with the object names and nsamp, the number of sample columns of the data file. */
#ifndef KORVEL_TSDAT_TSDAT_H
#define KORVEL_TSDAT_TSDAT_H

#include "numeric/gsl_myext.h"
#include "util/table.h"
#include "util/own.h"

#define TSDAT_TIME_MAX 100000L   /* the largest time point of a data file */
#define TSDAT_GRID_MAX 10000000L /* the most grid entries (replicates x time points) of a data set */

struct TSdat {
    int ntp;     /* grid length, >= 1; the same for every replicate of a set */
    int notp;    /* observed columns, >= 1 */
    int *times;  /* notp, grid time (1..ntp) of column k, in file order; owned */
    int *itimes; /* ntp, column of time point t at t-1, or -1; owned */
    Gmat *mat;   /* nobj x notp, row i the measurements of object i in column order; owned */
    Gvec **dat;  /* notp column views of mat, the measurements of column k; owned views */
    int nmiss;     /* missing cells of the replicate (held as 0 in mat) */
    int *miss_ptr; /* notp + 1, or null when nmiss is 0: column k's missing objects are
                    * miss_obj[miss_ptr[k] .. miss_ptr[k+1]-1], ascending; owned */
    int *miss_obj; /* nmiss object indices; owned */
};

struct TSdatA {
    TSdat **tsd;  /* ntsd replicates in file order; owned */
    Gmat *mat;    /* nobj x nsamp, the sample columns in file order; each replicate's mat is a view
                   * of its columns; owned */
    char **names; /* nobj object names, NUL-terminated; owned */
    int ntsd;     /* replicates, >= 1 */
    int nsamp;    /* sample columns of the file, the sum of notp, >= 1 */
};

/* A replicate with zero times, zero itimes and a zero nobj x notp matrix (dat[k] its column k);
 * the creator fills it. */
TSdat *TSdat_new(int nobj, int notp, int ntp);
void TSdat_free(TSdat *Y);
OWN_RELEASE(TSdat, TSdat_free);
int TSdat_get_ntp(const TSdat *Y);
int TSdat_get_notp(const TSdat *Y);
int TSdat_get_nobj(const TSdat *Y);
int TSdat_get_time(const TSdat *Y, int tidx);       /* tidx 0..notp-1 */
int TSdat_get_time_index(const TSdat *Y, int n);    /* n 1..ntp; column or -1 */
int TSdat_is_observed(const TSdat *Y, int n);       /* n 1..ntp */
Gvec *TSdat_get_dat(const TSdat *Y, int n);         /* n observed */
Gvec *TSdat_get_dat_midx(const TSdat *Y, int midx); /* midx 0..notp-1 */
const Gmat *TSdat_get_mat(const TSdat *Y);          /* nobj x notp, the columns in file order */
double TSdat_get_elm2(const TSdat *Y, int i, int midx);
/* Marks the n objects obj (ascending, distinct) of column midx as missing, for a replicate without
 * missing cells in the columns after midx; their values := 0. */
void TSdat_set_missing(TSdat *Y, int midx, const int *obj, int n);
int TSdat_is_missing(const TSdat *Y, int i, int midx);
/* TRUE when the value cell c of a data file holds no value: empty (or spaces), NA or NaN in any
 * case (the reader's rule). */
int TSdat_cell_is_missing(const Str *c);

/* TRUE when pandas' read_csv or R's read.table (read.delim, read.csv), with their default missing
 * value strings, read the name as a missing value: pandas' "", "#N/A", "#N/A N/A", "#NA",
 * "-1.#IND", "-1.#QNAN", "-NaN", "-nan", "1.#IND", "1.#QNAN", "<NA>", "N/A", "NA", "NULL", "NaN",
 * "None", "n/a", "nan", "null" (exactly, in this case), of which R's is "NA". A gene so named
 * becomes a missing value in every result table read back in either. */
int TSdat_name_reads_as_missing(const char *name);

/* Reads the data file: two header lines (replicate labels, integer times >= 1), then one line
 * per object (name, values). A time or value cell that does not hold a valid number stops the
 * program with a message naming the file, line, column and text; exit status 1. Object names that
 * read as missing values (TSdat_name_reads_as_missing) get one warning line on standard error. */
TSdatA *TSdatA_read(const char *fn);
/* With on FALSE, the readers no longer write their line on standard error that counts the
 * missing cells (a caller that made the missing cells itself and says so); TRUE again by default. */
void TSdatA_set_report_missing(int on);
/* Builds the data set from a table laid out as the data file (the one converter from a table;
 * the "2" is its historical name); the table stays with the caller. fn names the file in messages. */
TSdatA *Table_to_TSdatA2(const Table *t, const char *fn);
void TSdatA_free(TSdatA *Ys);
OWN_RELEASE(TSdatA, TSdatA_free);
TSdat *TSdatA_get(const TSdatA *Ys, int j);
int TSdatA_get_ntsd(const TSdatA *Ys);
int TSdatA_get_nobj(const TSdatA *Ys);
int TSdatA_get_notp(const TSdatA *Ys, int j);
const char *TSdatA_get_name(const TSdatA *Ys, int i);
char **TSdatA_get_names(const TSdatA *Ys);
int TSdatA_get_nsamp(const TSdatA *Ys);

#endif
