/* Files: every file the programs read from a user or pass to each other, in one place: its name,
 * the program that writes it (so that a missing input can say which program to run), the code
 * that reads and writes it, and its columns as the README documents them. The name macros are
 * the only spelling of the names in the code; a table with a fixed header takes its header line
 * from here. The folders of a module scan are laid out here too. */
#ifndef KORVEL_FILES_FILES_H
#define KORVEL_FILES_FILES_H

#include <string>

/* Inputs. */
#define FILES_DATA "data.txt"                 /* the measurements */
#define FILES_EM_SETTINGS "KORVEL-EM.set"     /* the settings of a fit */
#define FILES_GNET_SETTINGS "KORVEL-GNET.set" /* the setting L of the network display */
/* KORVEL-PREP's records beside data.txt. */
#define FILES_TIME_GRID "time_grid.tsv"
#define FILES_GENE_STATS "gene_stats.tsv"
/* KORVEL-EM: the kept run and every start. */
#define FILES_BIC "bic.dat"
#define FILES_STARTS "starts.tsv"
#define FILES_TRACE "em_trace.tsv"
#define FILES_CHECKPOINT "KORVEL-EM.checkpoint" /* the state of an interrupted fit, while there is one */
/* KORVEL-EM: the normalised model. */
#define FILES_EIGEN "eigen.dat"
#define FILES_OBSERVATION_MATRIX "observation_matrix.dat"
#define FILES_SYSTEM_MATRIX "system_matrix.dat"
#define FILES_OBSERVATION_VARIANCE "variance_obserbation.dat" /* the name keeps its historical spelling */
#define FILES_PROJECTION_MATRIX "projection_matrix.dat"
#define FILES_INITIAL_STATE "initial_state.dat"
/* KORVEL-EM: the estimates, <what>_<kind>.dat, what "state" or "data", kind one of the three. */
#define FILES_STATE_PREDICTION "state_prediction.dat"
#define FILES_STATE_FILTERING "state_filtering.dat"
#define FILES_STATE_SMOOTHING "state_smoothing.dat"
#define FILES_DATA_PREDICTION "data_prediction.dat"
#define FILES_DATA_FILTERING "data_filtering.dat"
#define FILES_DATA_SMOOTHING "data_smoothing.dat"
/* KORVEL-GNET: the displays and the exports for other programs. */
#define FILES_MODULE_DISPLAY "module_display.dat"
#define FILES_GNET_DISPLAY "gnet_display.dat"
#define FILES_MODULES "modules.tsv"
#define FILES_NETWORK_EDGES "network_edges.tsv"
#define FILES_NETWORK_NODES "network_nodes.tsv"
#define FILES_NETWORK_GRAPHML "network.graphml"
#define FILES_MODULE_NETWORK "module_network.tsv"
#define FILES_MODULE_NODES "module_nodes.tsv"
/* KORVEL-EDGES. */
#define FILES_GENE_EDGES "gene_edges.tsv"
/* KORVEL-REPORT. */
#define FILES_REPORT "report.html"
/* KORVEL-RUN: the record of its steps. */
#define FILES_RUN_RECORD "KORVEL-RUN.steps"
/* KORVEL-SCAN: its folder and what it holds beside the values' folders. */
#define FILES_SCAN_DIR "scan"
#define FILES_SCAN_SUMMARY "scan.tsv"               /* in FILES_SCAN_DIR */
#define FILES_SCAN_HOLDOUT_DATA "holdout_data.txt"  /* in FILES_SCAN_DIR */
#define FILES_SCAN_HOLDOUT_CELLS "holdout_cells.tsv" /* in FILES_SCAN_DIR */
#define FILES_SCAN_HOLDOUT_FIT "holdout"            /* in a value's folder: the fit without the held-out cells */
#define FILES_SCAN_FOLD_CELLS "fold_cells.tsv"      /* in FILES_SCAN_DIR: every fold's cells */
/* The data without fold F (1-based) in FILES_SCAN_DIR, "fold-F_data.txt"; the folder of a value's
 * fit without it, "fold-F"; and that data relative to that folder. */
std::string Files_scan_fold_data(int F);
std::string Files_scan_fold_fit(int F);
std::string Files_scan_fold_data_from_fit(int F);
#define FILES_SCAN_REPORT_LIBRARIES "report-libraries.js" /* in FILES_SCAN_DIR: the browser libraries of the values' pages */
/* The data a scanned value's folder (and its held-out fit's folder) was fitted from, relative to
 * that folder: the scan's own data.txt, or its held-out data. */
#define FILES_SCAN_DATA_FROM_VALUE "../../" FILES_DATA
#define FILES_SCAN_HOLDOUT_DATA_FROM_FIT "../../" FILES_SCAN_HOLDOUT_DATA

/* One file of the catalog. */
struct FilesEntry {
    const char *name;       /* as the FILES_ macro spells it; scan files with their folder */
    const char *written_by; /* the program that writes it, "the user" for an input written by hand */
    const char *code;       /* where its reader and writer are, "function (file)" */
    const char *header;     /* its header line without the line feed, for a table with a fixed one; else null */
    const char *columns;    /* its layout in words, as the README's Result files give it */
};

#define FILES_NENTRIES 40
extern const FilesEntry Files_catalog[FILES_NENTRIES];

/* The entry of a file by its name (as in the catalog), or null. */
const FilesEntry *Files_find(const char *name);
/* The fixed header line of the table called name (no line feed); the name must be one with a
 * header in the catalog. */
const char *Files_header(const char *name);

/* The line that says what to do when the file at path (a name of the catalog, in any folder) is
 * missing: which program writes it, or what an input written by hand holds and how to make it;
 * empty for a file the catalog does not name. */
std::string Files_missing_hint(const char *path);

/* The folder of scanned value K under FILES_SCAN_DIR ("scan/sdim-K"), the temporary folder it is
 * fitted in ("scan/.sdim-K.tmp") and the record of the inputs it was fitted from
 * ("scan/.sdim-K.inputs"). */
std::string Files_scan_value_dir(int K);
std::string Files_scan_value_tmp(int K);
std::string Files_scan_value_record(int K);
/* TRUE when name is a folder name of a scanned value under FILES_SCAN_DIR ("sdim-" and digits),
 * with its K in *K. */
int Files_scan_value_of(const std::string &name, int *K);

#endif
