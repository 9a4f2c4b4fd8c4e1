/* ScanOptions: the arguments of KORVEL-SCAN and KORVEL-SCAN-MPI (the values of sdim, --folds,
 * --seed, --holdout) and their usage text, one parser for both programs. */
#ifndef KORVEL_SCAN_SCAN_OPTIONS_H
#define KORVEL_SCAN_SCAN_OPTIONS_H

#include <string>
#include <vector>

#define SCAN_OPTIONS_FOLDS 5 /* folds unless --folds or --holdout says otherwise */
#define SCAN_OPTIONS_FOLDS_MAX 100

struct ScanOptions {
    std::vector<int> values;
    double holdout = 0.0;     /* share of the observed cells held out; 0: none */
    std::string holdout_text; /* as given */
    int folds = SCAN_OPTIONS_FOLDS; /* folds of the cross-validated score; 0: none (--holdout, or --folds 0) */
    int has_seed = 0;         /* TRUE when --seed was given */
    unsigned long seed = 0;   /* the seed of the folds' draw when has_seed; else the settings' base */
};

/* The arguments left after the common ones (util/cli.h); anything malformed refuses them
 * (status 1, an unknown option status 2 with the usage). */
ScanOptions ScanOptions_parse(const std::vector<std::string> &args);
/* The usage's text. */
const char *ScanOptions_usage(void);

#endif
