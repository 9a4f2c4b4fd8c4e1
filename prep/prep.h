/* Prep: a user's expression matrix (genes x samples, one header line of sample names) and sample
 * sheet (sample, replicate, time) turned into the data file the programs read: each replicate's
 * columns together and in time order, the replicates in the natural order of their labels, the
 * times on the integer grid, the genes centred or scaled when asked. Every check a user's table
 * can fail stops with one message saying what to do. */
#ifndef KORVEL_PREP_PREP_H
#define KORVEL_PREP_PREP_H

#include <string>
#include <vector>

/* A table read from text: its cells by line, the separator it was read with, and the file it came
 * from for the messages of Prep_make. */
struct PrepTable {
    std::vector<std::vector<std::string>> rows;
    char sep;         /* '\t' or ',' */
    std::string path; /* the file, named in messages after "the expression matrix" or "the sample
                         sheet" (empty: none named); set by the caller */
};

/* The cells of text, tab-separated when its first line holds a tab, else comma-separated when it
 * holds a comma, else one cell per line; in either, a cell may be in double quotes ("" a quote
 * inside; a quoted cell may hold the separator or a line break), spaces around a cell are not part
 * of it, and CR LF ends a line as LF does. A UTF-8 byte-order mark at the start is skipped. FALSE
 * with *why when the text is UTF-16 (by its byte-order mark or its NUL bytes), holds a NUL byte, a
 * quote is not closed or a line is empty inside the table. t->path is left as it is. */
int Prep_read_table(const std::string &text, PrepTable *t, std::string *why);

/* Counts: library sizes normalised and log2 counts per million with a prior count (as limma's
 * voom: log2((y + 0.5) / (N + 1) * 1e6), N the sample's library size), genes expressed too little
 * left out: those below min_cpm counts per million in fewer than min_share of the samples (and
 * fewer than two). */
#define PREP_MIN_CPM 1.0
#define PREP_MIN_SHARE 0.25

struct PrepOptions {
    bool center = false, scale = false;
    bool center_replicates = false;  /* centre each gene within each replicate */
    bool counts = false;             /* the matrix holds read counts (see above) */
    double min_cpm = PREP_MIN_CPM, min_share = PREP_MIN_SHARE;
    bool time_grid = false;          /* map the times onto 1, 2, ... even when they are already whole numbers >= 1 */
    bool average_duplicates = false; /* average the samples of one replicate and time */
};

/* The time grid: each distinct time of the sheet and its grid point. */
struct PrepTime {
    std::string text; /* as the sheet has it (the first of equal values) */
    double value;
    int grid;
};

struct PrepResult {
    std::string data;                 /* the data file */
    std::vector<std::string> replicates; /* their labels in the order written */
    std::vector<PrepTime> times;      /* ascending */
    std::string time_rule;            /* how the times were mapped, for the user */
    std::string gene_stats;           /* gene_stats.tsv, empty unless centred or scaled */
    std::vector<std::string> notes;   /* what the user should know (duplicates averaged, ...) */
};

/* The data file of matrix expr and sheet samples; FALSE with *why (one line) when they fail a
 * check. */
int Prep_make(const PrepTable &expr, const PrepTable &samples, const PrepOptions &o, PrepResult *r, std::string *why);

/* a < b in the natural order of labels: runs of digits compared as numbers ("rep2" < "rep10"). */
bool Prep_natural_less(const std::string &a, const std::string &b);

#endif
