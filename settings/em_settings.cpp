#include "settings/em_settings.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iterator>
#include <string>

#include "util/util.h"

const EMsetRow EMset_rows[SET_NROWS] = {
    {SET_ROW_SDIM, "sdim", EMSET_INT, "sdim: number of modules (dimension of the hidden state)"},
    {SET_ROW_EQUAL_OBSN, "equal_obsn", EMSET_BOOL,
     "equal_obsn: TRUE gives all genes one observation noise variance"},
    {SET_ROW_NSTART, "nstart", EMSET_INT, "nstart: number of EM runs from random starting points"},
    {SET_ROW_NLOOP, "nloop", EMSET_INT, "nloop: largest number of EM iterations of one run"},
    {SET_ROW_UPDATE_INIE, "update_inie", EMSET_BOOL, "update_inie: TRUE also estimates the initial state mean"},
    {SET_ROW_COND, "cond", EMSET_REAL, "cond: a run has converged when its log-likelihood changes by less"},
    {SET_ROW_VERBOSE, "verbose", EMSET_BOOL, "verbose: TRUE writes the iteration log to standard error"},
    {SET_ROW_RIDGE, "ridge", EMSET_REAL, "ridge: constant added to two state sums after every E-step (0: none)"},
    {SET_ROW_MEANH, "meanH", EMSET_REAL, "meanH: mean of the random observation matrix entries"},
    {SET_ROW_SDH, "sdH", EMSET_REAL,
     "sdH: standard deviation of the observation matrix entries of the third and later starts"},
    {SET_ROW_LOWF, "lowF", EMSET_REAL, "lowF: lower bound of the random system matrix diagonal"},
    {SET_ROW_UPPF, "uppF", EMSET_REAL, "uppF: upper bound of the random system matrix diagonal"},
    {SET_ROW_MU0, "mu0", EMSET_REAL, "mu0: every element of the initial state mean"},
    {SET_ROW_SD0, "sd0", EMSET_REAL, "sd0: standard deviation of the initial state"},
    {SET_ROW_BASE, "base", EMSET_INT, "base: seed base of the random number generator"},
    {SET_ROW_ACCEL, "accel", EMSET_SWITCH, "accel: 1 runs the accelerated EM (SQUAREM), 0 plain EM"},
};

int EMset_find_row(const char *name)
{
    REQUIRE(name != nullptr);
    for (const EMsetRow &r : EMset_rows)
        if (strcmp(r.name, name) == 0) return r.row;
    return -1;
}

EMset EMset_example(void)
{
    EMset s;
    s.sdim = 3;
    s.equal_obsn = FALSE;
    s.nstart = 3;
    s.nloop = 2000;
    s.update_inie = FALSE;
    s.cond = 1e-4;
    s.verbose = FALSE;
    s.ridge = 0.0;
    s.meanH = 0.0;
    s.sdH = 1.0;
    s.lowF = 0.1;
    s.uppF = 0.9;
    s.mu0 = 0.0;
    s.sd0 = 1.0;
    s.base = 1;
    s.accel = 1;
    return s;
}

namespace {

/* The field of row r: exactly one of the three is non-null. */
struct EMsetField {
    int *i;
    double *d;
    int *b;
};

EMsetField EMset_field(EMset *s, int r)
{
    switch (r) {
    case SET_ROW_SDIM: return {&s->sdim, nullptr, nullptr};
    case SET_ROW_EQUAL_OBSN: return {nullptr, nullptr, &s->equal_obsn};
    case SET_ROW_NSTART: return {&s->nstart, nullptr, nullptr};
    case SET_ROW_NLOOP: return {&s->nloop, nullptr, nullptr};
    case SET_ROW_UPDATE_INIE: return {nullptr, nullptr, &s->update_inie};
    case SET_ROW_COND: return {nullptr, &s->cond, nullptr};
    case SET_ROW_VERBOSE: return {nullptr, nullptr, &s->verbose};
    case SET_ROW_RIDGE: return {nullptr, &s->ridge, nullptr};
    case SET_ROW_MEANH: return {nullptr, &s->meanH, nullptr};
    case SET_ROW_SDH: return {nullptr, &s->sdH, nullptr};
    case SET_ROW_LOWF: return {nullptr, &s->lowF, nullptr};
    case SET_ROW_UPPF: return {nullptr, &s->uppF, nullptr};
    case SET_ROW_MU0: return {nullptr, &s->mu0, nullptr};
    case SET_ROW_SD0: return {nullptr, &s->sd0, nullptr};
    case SET_ROW_BASE: return {&s->base, nullptr, nullptr};
    case SET_ROW_ACCEL: return {&s->accel, nullptr, nullptr};
    default: break;
    }
    REQUIRE(0 <= r && r < SET_NROWS);
    return {nullptr, nullptr, nullptr};
}

/* The fewest significant digits (up to 17) that read back to v. */
std::string EMset_real_text(double v)
{
    char buf[64];
    for (int p = 1; p <= 17; p++) {
        snprintf(buf, sizeof buf, "%.*g", p, v);
        if (strtod(buf, nullptr) == v) break;
    }
    return buf;
}

}  // namespace

EMset EMset_read(const Table *t)
{
    REQUIRE(t != nullptr);
    REQUIRE(t->nr >= SET_NROWS_MIN);
    EMset s;
    for (const EMsetRow &r : EMset_rows) {
        if (r.row == SET_ROW_ACCEL) {
            s.accel = EMset_get_accel(t);
            continue;
        }
        EMsetField f = EMset_field(&s, r.row);
        if (f.i != nullptr) *f.i = Table_get_int(t, r.row, SET_COL);
        if (f.d != nullptr) *f.d = Table_get_double(t, r.row, SET_COL);
        if (f.b != nullptr) *f.b = Table_get_bool(t, r.row, SET_COL) == 1 ? TRUE : FALSE;
    }
    return s;
}

int EMset_get_accel(const Table *t)
{
    REQUIRE(t != nullptr);
    return t->nr > SET_ROW_ACCEL ? Table_get_int(t, SET_ROW_ACCEL, SET_COL) : 0;
}

int EMset_set_text(EMset *s, const char *name, const char *text)
{
    REQUIRE(s != nullptr);
    REQUIRE(name != nullptr);
    REQUIRE(text != nullptr);
    const int r = EMset_find_row(name);
    if (r < 0) return FALSE;
    EMsetField f = EMset_field(s, r);
    const char *e = text + strlen(text);
    if (f.b != nullptr) {
        if (strcmp(text, "TRUE") != 0 && strcmp(text, "FALSE") != 0) return FALSE;
        *f.b = strcmp(text, "TRUE") == 0 ? TRUE : FALSE;
        return TRUE;
    }
    if (Cstr_span_is_decimal(text, e) != TRUE) return FALSE;
    char *end = nullptr;
    const double v = strtod(text, &end);
    if (f.d != nullptr) {
        if (!std::isfinite(v)) return FALSE;
        *f.d = v;
        return TRUE;
    }
    /* an integer: digits only, within the int range */
    if (strpbrk(text, ".eE") != nullptr || !(v >= INT_MIN && v <= INT_MAX)) return FALSE;
    if (EMset_rows[r].kind == EMSET_SWITCH && v != 0.0 && v != 1.0) return FALSE;
    *f.i = static_cast<int>(v);
    return TRUE;
}

std::string EMset_text(const EMset *s)
{
    REQUIRE(s != nullptr);
    EMset c = *s;
    std::string out;
    for (const EMsetRow &r : EMset_rows) {
        if (r.row == SET_ROW_ACCEL && c.accel == 0) continue; /* absent means 0 */
        EMsetField f = EMset_field(&c, r.row);
        if (f.i != nullptr) out += std::to_string(*f.i);
        if (f.d != nullptr) out += EMset_real_text(*f.d);
        if (f.b != nullptr) out += *f.b == TRUE ? "TRUE" : "FALSE";
        out += '\t';
        out += r.comment;
        out += '\n';
    }
    return out;
}

/* Row row of the settings file, for the prefix of a message. */
static UtilPlace EMset_place(int row) { return UtilPlace{nullptr, FILES_EM_SETTINGS, row + 1, 0}; }

/* A TRUE/FALSE row: a bad cell is named on standard error, then the table reader's boolean
 * message follows on standard output. */
static void EMset_check_bool(const Table *t, int row, const char *name)
{
    const Str *c = Table_get(t, row, SET_COL);
    if (Str_equal_Cstr(c, "TRUE") == TRUE || Str_equal_Cstr(c, "FALSE") == TRUE) return;
    util_print_place(stderr, EMset_place(row));
    fprintf(stderr, "%s must be TRUE or FALSE (found \"%s\").\n", name, Str_brief_text(c).c_str());
    Table_get_bool(t, row, SET_COL);
}

/* A number row: an integer (a fraction is dropped, as the integer reading does) that fits an int,
 * or a finite decimal number. Anything else, which the reading would take as its leading number or
 * as 0, stops the program with one line naming the file, the line and the setting. */
static void EMset_check_number(const Table *t, int row, const char *name, int integer)
{
    const Str *c = Table_get(t, row, SET_COL);
    if (integer == TRUE ? Str_is_integer(c) != TRUE : Str_is_decimal(c) != TRUE) {
        util_user_failure_at(EMset_place(row), "%s must be %s (found \"%s\").", name,
                         integer == TRUE ? "an integer" : "a decimal number", Str_brief_text(c).c_str());
    }
    double v = Str_to_double(c);
    if (integer == TRUE ? !(std::trunc(v) >= INT_MIN && std::trunc(v) <= INT_MAX) : !std::isfinite(v)) {
        util_user_failure_at(EMset_place(row), "%s \"%s\" is too large in magnitude%s.", name,
                         Str_brief_text(c).c_str(), integer == TRUE ? " for an integer" : " to be a finite number");
    }
}

/* A 0/1 row: an integer cell (as EMset_check_number takes it) whose value is 0 or 1; anything
 * else stops the program with one line naming the file, the line and the setting. */
static void EMset_check_switch(const Table *t, int row, const char *name)
{
    const Str *c = Table_get(t, row, SET_COL);
    if (Str_is_integer(c) == TRUE) {
        double v = Str_to_double(c);
        if (v == 0.0 || v == 1.0) return;
    }
    util_user_failure_at(EMset_place(row), "%s must be 0 or 1 (found \"%s\").", name, Str_brief_text(c).c_str());
}

/* The setting a description names at its start ("nloop: largest number of E-steps" names
 * nloop): its row, or -1 when the description does not begin with a setting's name and a colon. */
static int EMset_described_row(const Str *desc)
{
    const char *p = Str_get_buff(desc);
    int n = 0;
    while (n < Str_get_size(desc) && (isalnum(static_cast<unsigned char>(p[n])) || p[n] == '_')) n++;
    if (n == 0 || n >= Str_get_size(desc) || p[n] != ':') return -1;
    return EMset_find_row(std::string(p, static_cast<size_t>(n)).c_str());
}

/* When every row carries a description, a description that begins with a setting's name and a
 * colon must stand in that setting's row: rows moved or swapped by hand are refused, naming both
 * lines when two rows changed places. Files without such names pass. */
static void EMset_check_names(const Table *t)
{
    if (t->nc < 2) return;
    const int nrow = std::min(t->nr, static_cast<int>(std::size(EMset_rows)));
    for (int r = 0; r < t->nr; r++)
        if (Str_get_size(Table_get(t, r, 1)) == 0) return;
    for (int r = 0; r < nrow; r++) {
        const int named = EMset_described_row(Table_get(t, r, 1));
        if (named < 0 || named == r) continue;
        if (named < nrow && EMset_described_row(Table_get(t, named, 1)) == r) {
            util_user_failure("\"%s\", lines %d and %d: line %d is the row of %s but its description names %s, "
                              "and line %d the row of %s but its description names %s: the two lines are "
                              "swapped. The rows come in a fixed order (see examples/KORVEL-EM.set).",
                              FILES_EM_SETTINGS, r + 1, named + 1, r + 1, EMset_rows[r].name,
                              EMset_rows[named].name, named + 1, EMset_rows[named].name, EMset_rows[r].name);
        }
        util_user_failure_at(EMset_place(r),
                             "this is the row of %s, but its description names %s (the row of %s is line %d). "
                             "The rows come in a fixed order (see examples/KORVEL-EM.set).",
                             EMset_rows[r].name, EMset_rows[named].name, EMset_rows[named].name, named + 1);
    }
}

void EMset_check(const Table *t, int nobj)
{
    REQUIRE(t != nullptr);
    const char *fn = FILES_EM_SETTINGS;
    int nr = t->nr > 0 && t->nc > 0 ? t->nr : 0;
    if (nr < SET_NROWS_MIN)
        util_user_failure_at(UtilPlace{nullptr, fn, 0, 0},
                             "%d settings lines found; the file must hold %d, one per line.", nr, SET_NROWS_MIN);
    EMset_check_names(t);
    /* the number rows in the order the program consumes them */
    static const int numbers[] = {SET_ROW_BASE, SET_ROW_SDIM,  SET_ROW_NSTART, SET_ROW_MEANH,
                                  SET_ROW_SDH,  SET_ROW_LOWF,  SET_ROW_UPPF,   SET_ROW_MU0,
                                  SET_ROW_SD0,  SET_ROW_NLOOP, SET_ROW_COND,   SET_ROW_RIDGE};
    for (int row : numbers) EMset_check_number(t, row, EMset_rows[row].name, EMset_rows[row].kind == EMSET_INT);
    int sdim = Table_get_int(t, SET_ROW_SDIM, SET_COL);
    if (sdim < 1)
        util_user_failure_at(EMset_place(SET_ROW_SDIM), "sdim must be at least 1 (found %d).", sdim);
    if (sdim > nobj)
        util_user_failure_at(EMset_place(SET_ROW_SDIM),
                             "sdim (%d) is larger than the number of objects in the data (%d).", sdim, nobj);
    double sdH = Table_get_double(t, SET_ROW_SDH, SET_COL);
    if (!(sdH >= 0.0))
        util_user_failure_at(EMset_place(SET_ROW_SDH), "sdH must not be negative (found %g).", sdH);
    double lowF = Table_get_double(t, SET_ROW_LOWF, SET_COL), uppF = Table_get_double(t, SET_ROW_UPPF, SET_COL);
    if (!(lowF <= uppF))
        util_user_failure("\"%s\", lines %d and %d: lowF (%g) must not be larger than uppF (%g).", fn,
                          SET_ROW_LOWF + 1, SET_ROW_UPPF + 1, lowF, uppF);
    int nloop = Table_get_int(t, SET_ROW_NLOOP, SET_COL);
    if (nloop < 1)
        util_user_failure_at(EMset_place(SET_ROW_NLOOP), "nloop must be at least 1 (found %d).", nloop);
    EMset_check_bool(t, SET_ROW_EQUAL_OBSN, "equal_obsn");
    EMset_check_bool(t, SET_ROW_UPDATE_INIE, "update_inie");
    EMset_check_bool(t, SET_ROW_VERBOSE, "verbose");
    double ridge = Table_get_double(t, SET_ROW_RIDGE, SET_COL);
    if (!(ridge >= 0.0))
        util_user_failure_at(EMset_place(SET_ROW_RIDGE), "ridge must not be negative (found %g).", ridge);
    if (nr > SET_ROW_ACCEL) EMset_check_switch(t, SET_ROW_ACCEL, EMset_rows[SET_ROW_ACCEL].name);
}
