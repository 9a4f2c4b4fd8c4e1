/* Pipeline: KORVEL-RUN, the whole analysis from a user's expression matrix and sample sheet in
 * one folder: KORVEL-PREP, KORVEL-SCAN over a range of sdim (unless one is given), KORVEL-EM at
 * the chosen sdim, KORVEL-GNET, KORVEL-EDGES and KORVEL-REPORT, each the program itself in a
 * child process, so that every file is the one that program writes. A step whose inputs and
 * outputs are as it left them (KORVEL-RUN.steps) is skipped; a changed input redoes the steps from
 * the first that reads it. At the end a summary on standard output, the page's path last. */
#ifndef KORVEL_PIPELINE_PIPELINE_H
#define KORVEL_PIPELINE_PIPELINE_H

#include <string>
#include <vector>

struct PipelineOptions {
    std::string expr, samples;          /* the user's matrix and sheet */
    std::vector<std::string> prep_args; /* KORVEL-PREP's other options, as given */
    std::string sdim = "auto";          /* auto, a number, or a range A-B */
    std::vector<std::string> scan_args; /* --folds, --seed, --holdout as given */
};

/* The largest sdim an automatic scan tries on data of nobj genes and nsamples columns: at most
 * 12, at most the genes, and at most a third of the columns (a module needs time points to show). */
int Pipeline_auto_top(int nobj, int nsamples);
/* The sdim the scan's standard output names: its "Chosen sdim: N" line, else its best by the
 * held-out score, else by the BIC, with the line it came from in *why; 0 when none. */
int Pipeline_chosen_sdim(const std::string &scan_out, std::string *why);

/* The program after its arguments; the exit status (that of a step that failed, 128 + the signal
 * of an interruption, with the finished steps kept). */
int Pipeline_run(const PipelineOptions &o);

#endif
