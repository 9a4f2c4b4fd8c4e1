/* ScanOptions: the arguments of KORVEL-SCAN and KORVEL-SCAN-MPI (the values of sdim, --holdout)
 * and their usage text, one parser for both programs. */
#ifndef KORVEL_SCAN_SCAN_OPTIONS_H
#define KORVEL_SCAN_SCAN_OPTIONS_H

#include <string>
#include <vector>

struct ScanOptions {
    std::vector<int> values;
    double holdout = 0.0;     /* share of the observed cells held out; 0: none */
    std::string holdout_text; /* as given */
};

/* The arguments left after the common ones (util/cli.h); anything malformed refuses them
 * (status 1, an unknown option status 2 with the usage). */
ScanOptions ScanOptions_parse(const std::vector<std::string> &args);
/* TRUE when the arguments ask for the usage (-h or --help) or the version. */
bool ScanOptions_wants_help(int argc, char **argv);
/* The usage's text. */
const char *ScanOptions_usage(void);

#endif
