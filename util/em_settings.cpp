#include "util/em_settings.h"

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
    char *text = Str_to_Cstr(c);
    fprintf(stderr, "\"%s\", line %d: %s must be TRUE or FALSE (found \"%s\").\n", EM_SETTINGS_FILE, row + 1,
            name, text);
    free(text);
    Table_get_bool(t, row, SET_COL);
}

void EMset_check(const Table *t, int nobj)
{
    REQUIRE(t != nullptr);
    const char *fn = EM_SETTINGS_FILE;
    int nr = t->nr > 0 && t->nc > 0 ? t->nr : 0;
    if (nr < SET_NROWS)
        util_input_error("\"%s\": %d settings lines found; the file must hold %d, one per line.", fn, nr,
                         SET_NROWS);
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
