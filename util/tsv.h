/* Tsv: text cells of the tab-separated result files added since the programs' first version: a
 * cell holding a tab, a quote or a line break is written in double quotes with inner quotes
 * doubled, as pandas and R read it, and read back the same way. */
#ifndef KORVEL_UTIL_TSV_H
#define KORVEL_UTIL_TSV_H

#include <string>

/* The cell as the files write text. */
std::string Tsv_cell(const std::string &text);
/* The text of a cell so written (a cell without quotes is its own text). */
std::string Tsv_unquote(const std::string &cell);

#endif
