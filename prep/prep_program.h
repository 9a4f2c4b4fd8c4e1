/* PrepProgram: KORVEL-PREP after its arguments: the expression matrix and the sample sheet read,
 * data.txt made from them (prep/prep.h) and written with time_grid.tsv and, when the genes are
 * centred or scaled, gene_stats.tsv beside it, all in place together; what was done, on
 * standard error and standard output. */
#ifndef KORVEL_PREP_PREP_PROGRAM_H
#define KORVEL_PREP_PREP_PROGRAM_H

#include <string>

#include "prep/prep.h"

/* The program on the matrix expr_path and the sheet samples_path, writing the data file out; an
 * input error stops it (status 1). Returns the exit status. */
int PrepProgram_run(const std::string &expr_path, const std::string &samples_path, const PrepOptions &o,
                    const std::string &out);

#endif
