#include "util/em_settings.h"

#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "util/table.h"
#include "util/util.h"

/* A TRUE/FALSE row: a bad cell is named on standard error, then the table reader's boolean
 * message follows on standard output. */
static void EMset_check_bool(const Table *t, int row, const char *name)
{
    const Str *c = Table_get(t, row, SET_COL);
    if (Str_equal_Cstr(c, "TRUE") == TRUE || Str_equal_Cstr(c, "FALSE") == TRUE) return;
    fprintf(stderr, "\"%s\", line %d: %s must be TRUE or FALSE (found \"%s\").\n", EM_SETTINGS_FILE, row + 1,
            name, Str_brief_text(c).c_str());
    Table_get_bool(t, row, SET_COL);
}

/* A number row: an integer (a fraction is dropped, as the integer reading does) that fits an int,
 * or a finite decimal number. Anything else, which the reading would take as its leading number or
 * as 0, stops the program with one line naming the file, the line and the setting. */
static void EMset_check_number(const Table *t, int row, const char *name, int integer)
{
    const Str *c = Table_get(t, row, SET_COL);
    const char *fn = EM_SETTINGS_FILE;
    if (integer == TRUE ? Str_is_integer(c) != TRUE : Str_is_decimal(c) != TRUE) {
        util_input_error("\"%s\", line %d: %s must be %s (found \"%s\").", fn, row + 1, name,
                         integer == TRUE ? "an integer" : "a decimal number", Str_brief_text(c).c_str());
    }
    double v = Str_to_double(c);
    if (integer == TRUE ? !(std::trunc(v) >= INT_MIN && std::trunc(v) <= INT_MAX) : !std::isfinite(v)) {
        util_input_error("\"%s\", line %d: %s \"%s\" is too large in magnitude%s.", fn, row + 1, name,
                         Str_brief_text(c).c_str(), integer == TRUE ? " for an integer" : " to be a finite number");
    }
}

void EMset_check(const Table *t, int nobj)
{
    REQUIRE(t != nullptr);
    const char *fn = EM_SETTINGS_FILE;
    int nr = t->nr > 0 && t->nc > 0 ? t->nr : 0;
    if (nr < SET_NROWS)
        util_input_error("\"%s\": %d settings lines found; the file must hold %d, one per line.", fn, nr,
                         SET_NROWS);
    /* the number rows in the order the program consumes them */
    static const struct {
        int row;
        const char *name;
        int integer;
    } numbers[] = {
        {SET_ROW_BASE, "base", TRUE},    {SET_ROW_SDIM, "sdim", TRUE}, {SET_ROW_NSTART, "nstart", TRUE},
        {SET_ROW_MEANH, "meanH", FALSE}, {SET_ROW_SDH, "sdH", FALSE},  {SET_ROW_LOWF, "lowF", FALSE},
        {SET_ROW_UPPF, "uppF", FALSE},   {SET_ROW_MU0, "mu0", FALSE},  {SET_ROW_SD0, "sd0", FALSE},
        {SET_ROW_NLOOP, "nloop", TRUE},  {SET_ROW_COND, "cond", FALSE}, {SET_ROW_RIDGE, "ridge", FALSE},
    };
    for (const auto &n : numbers) EMset_check_number(t, n.row, n.name, n.integer);
    int sdim = Table_get_int(t, SET_ROW_SDIM, SET_COL);
    if (sdim < 1)
        util_input_error("\"%s\", line %d: sdim must be at least 1 (found %d).", fn, SET_ROW_SDIM + 1, sdim);
    if (sdim > nobj)
        util_input_error("\"%s\", line %d: sdim (%d) is larger than the number of objects in the data (%d).", fn,
                         SET_ROW_SDIM + 1, sdim, nobj);
    double sdH = Table_get_double(t, SET_ROW_SDH, SET_COL);
    if (!(sdH >= 0.0))
        util_input_error("\"%s\", line %d: sdH must not be negative (found %g).", fn, SET_ROW_SDH + 1, sdH);
    double lowF = Table_get_double(t, SET_ROW_LOWF, SET_COL), uppF = Table_get_double(t, SET_ROW_UPPF, SET_COL);
    if (!(lowF <= uppF))
        util_input_error("\"%s\", lines %d and %d: lowF (%g) must not be larger than uppF (%g).", fn,
                         SET_ROW_LOWF + 1, SET_ROW_UPPF + 1, lowF, uppF);
    int nloop = Table_get_int(t, SET_ROW_NLOOP, SET_COL);
    if (nloop < 1)
        util_input_error("\"%s\", line %d: nloop must be at least 1 (found %d).", fn, SET_ROW_NLOOP + 1, nloop);
    EMset_check_bool(t, SET_ROW_EQUAL_OBSN, "equal_obsn");
    EMset_check_bool(t, SET_ROW_UPDATE_INIE, "update_inie");
    EMset_check_bool(t, SET_ROW_VERBOSE, "verbose");
    double ridge = Table_get_double(t, SET_ROW_RIDGE, SET_COL);
    if (!(ridge >= 0.0))
        util_input_error("\"%s\", line %d: ridge must not be negative (found %g).", fn, SET_ROW_RIDGE + 1, ridge);
}
