/* ReportFindings: what the report page says first, derived from its JSON document (report.h): the
 * sdim a module scan chose and why, and the warnings that the result files show (a fit that did
 * not converge or whose starts ended apart, gene edges resting on few transitions, data far from
 * centred or with a replicate offset, a scan's choice at the edge of its range). */
#ifndef KORVEL_REPORT_REPORT_FINDINGS_H
#define KORVEL_REPORT_REPORT_FINDINGS_H

#include <nlohmann/json.hpp>

/* Log-likelihood units between the kept start and the next best one beyond which the starts
 * are said to have ended apart. */
#define REPORT_STARTS_APART 1.0
/* Below this median number of transitions per gene edge, the edges rest on few. */
#define REPORT_FEW_TRANSITIONS 20

/* Adds to *doc "warnings", a list of {file, text} in the order of the files (the tables left out
 * first), and, with a scan, the scan's "choice": {sdim, by, bic, heldout} (the chosen value, how
 * it was chosen, the best by the BIC and by the held-out score, each null when there is none).
 * The scan's choice is the row marked TRUE in a column "chosen" when there is one; else the
 * smallest sdim whose held-out score is within one standard error of the best (with a column of
 * standard errors); else the largest held-out score; else the least BIC. Columns are found by
 * name; a part of the document that is not there gives no warning. */
void ReportFindings_add(nlohmann::json *doc);

#endif
