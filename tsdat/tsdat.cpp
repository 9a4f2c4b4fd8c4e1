#include "tsdat/tsdat.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <strings.h>

#include "util/util.h"

/* Every grid point costs memory in the data set and, in the estimation, in every filter and
 * smoother slot and every estimate file, whether or not a replicate observes it. A time value
 * above TSDAT_TIME_MAX (a date or a clock time typed as a time point, say) is refused as an input
 * error instead of exhausting memory, and so is a data set whose grid arrays would hold more than
 * TSDAT_GRID_MAX entries in all (ntsd * ntp). */

/* A replicate whose matrix is the notp columns of parent from column col0 on (parent owned,
 * NULL: a matrix of its own). */
static TSdat *tsdat_new_in(int nobj, int notp, int ntp, Gmat *parent, size_t col0)
{
    REQUIRE(nobj >= 1);
    REQUIRE(notp >= 1);
    REQUIRE(ntp >= 1);
    TSdat *Y = util_calloc_of<TSdat>();
    Y->ntp = ntp;
    Y->notp = notp;
    Y->times = util_calloc_of<int>(static_cast<size_t>(notp));
    Y->itimes = util_calloc_of<int>(static_cast<size_t>(ntp));
    if (parent == nullptr) {
        Y->mat = gsl_matrix_calloc(static_cast<size_t>(nobj), static_cast<size_t>(notp));
    } else {
        REQUIRE(parent->size1 == static_cast<size_t>(nobj) && col0 + static_cast<size_t>(notp) <= parent->size2);
        /* a view: gsl_matrix_free releases the struct and leaves the parent alone */
        Y->mat = util_calloc_of<Gmat>();
        Y->mat->size1 = parent->size1;
        Y->mat->size2 = static_cast<size_t>(notp);
        Y->mat->tda = parent->tda;
        Y->mat->data = parent->data + col0;
        Y->mat->block = nullptr;
        Y->mat->owner = 0;
    }
    Y->dat = util_calloc_of<Gvec *>(static_cast<size_t>(notp));
    for (int k = 0; k < notp; k++) {
        /* a view as well */
        Gvec *v = util_calloc_of<Gvec>();
        v->size = static_cast<size_t>(nobj);
        v->stride = Y->mat->tda;
        v->data = Y->mat->data + k;
        v->block = nullptr;
        v->owner = 0;
        Y->dat[k] = v;
    }
    return Y;
}

TSdat *TSdat_new(int nobj, int notp, int ntp) { return tsdat_new_in(nobj, notp, ntp, nullptr, 0); }

void TSdat_free(TSdat *Y)
{
    REQUIRE(Y != nullptr);
    for (int k = 0; k < Y->notp; k++) gsl_vector_free(Y->dat[k]);
    free(Y->dat);
    free(Y->miss_ptr);
    free(Y->miss_obj);
    gsl_matrix_free(Y->mat);
    free(Y->times);
    free(Y->itimes);
    free(Y);
}

int TSdat_get_ntp(const TSdat *Y)
{
    REQUIRE(Y != nullptr);
    REQUIRE(Y->ntp >= 1);
    return Y->ntp;
}

int TSdat_get_notp(const TSdat *Y)
{
    REQUIRE(Y != nullptr);
    REQUIRE(Y->notp >= 1);
    return Y->notp;
}

int TSdat_get_nobj(const TSdat *Y)
{
    REQUIRE(Y != nullptr);
    REQUIRE(Y->dat != nullptr && Y->dat[0] != nullptr);
    return Gvec_get_dim(Y->dat[0]);
}

int TSdat_get_time(const TSdat *Y, int tidx)
{
    REQUIRE(0 <= tidx && tidx < TSdat_get_notp(Y));
    int t = Y->times[tidx];
    REQUIRE(1 <= t && t <= TSdat_get_ntp(Y));
    return t;
}

int TSdat_get_time_index(const TSdat *Y, int n)
{
    REQUIRE(1 <= n && n <= TSdat_get_ntp(Y));
    int k = Y->itimes[n - 1];
    REQUIRE(-1 <= k && k < TSdat_get_notp(Y));
    return k;
}

int TSdat_is_observed(const TSdat *Y, int n) { return TSdat_get_time_index(Y, n) != -1 ? TRUE : FALSE; }

Gvec *TSdat_get_dat(const TSdat *Y, int n)
{
    REQUIRE(TSdat_is_observed(Y, n) == TRUE);
    return Y->dat[TSdat_get_time_index(Y, n)];
}

Gvec *TSdat_get_dat_midx(const TSdat *Y, int midx)
{
    REQUIRE(0 <= midx && midx < TSdat_get_notp(Y));
    REQUIRE(Y->dat[midx] != nullptr);
    return Y->dat[midx];
}

const Gmat *TSdat_get_mat(const TSdat *Y)
{
    REQUIRE(Y != nullptr);
    REQUIRE(Y->mat != nullptr);
    return Y->mat;
}

double TSdat_get_elm2(const TSdat *Y, int i, int midx)
{
    REQUIRE(0 <= i && i < TSdat_get_nobj(Y));
    return gsl_vector_get(TSdat_get_dat_midx(Y, midx), static_cast<size_t>(i));
}

void TSdat_set_missing(TSdat *Y, int midx, const int *obj, int n)
{
    REQUIRE(Y != nullptr);
    REQUIRE(0 <= midx && midx < TSdat_get_notp(Y));
    REQUIRE(n >= 0 && (obj != nullptr || n == 0));
    if (n == 0) return;
    if (Y->miss_ptr == nullptr) Y->miss_ptr = util_calloc_of<int>(static_cast<size_t>(Y->notp) + 1);
    REQUIRE(Y->miss_ptr[midx] == Y->nmiss); /* no column after midx has any yet */
    Y->miss_obj = static_cast<int *>(realloc(Y->miss_obj, sizeof(int) * static_cast<size_t>(Y->nmiss + n)));
    if (Y->miss_obj == nullptr) util_alloc_failed();
    for (int q = 0; q < n; q++) {
        REQUIRE(0 <= obj[q] && obj[q] < TSdat_get_nobj(Y));
        REQUIRE(q == 0 || obj[q - 1] < obj[q]);
        Y->miss_obj[Y->nmiss + q] = obj[q];
        gsl_matrix_set(Y->mat, static_cast<size_t>(obj[q]), static_cast<size_t>(midx), 0.0);
    }
    Y->nmiss += n;
    for (int k = midx + 1; k <= Y->notp; k++) Y->miss_ptr[k] = Y->nmiss;
}

int TSdat_is_missing(const TSdat *Y, int i, int midx)
{
    REQUIRE(0 <= midx && midx < TSdat_get_notp(Y));
    if (Y->miss_ptr == nullptr) return FALSE;
    for (int q = Y->miss_ptr[midx]; q < Y->miss_ptr[midx + 1]; q++)
        if (Y->miss_obj[q] == i) return TRUE;
    return FALSE;
}

/* ---- reading the data file ---- */

namespace {

/* Cell (i, j) of the table without the range checks of Table_get; the caller has checked the
 * table's shape. */
inline const Str *tsdat_cell(const Table *t, int i, int j)
{
    return static_cast<const Str *>(t->cells->buff[static_cast<size_t>(i) * t->nc + j]);
}

/* The time of cell (1, j): an integer of at least 1 and at most TSDAT_TIME_MAX, digits only apart
 * from an optional '+' and surrounding spaces. Anything else stops the program. */
int tsdat_parse_time(const Table *t, int j, const char *fn)
{
    const Str *c = tsdat_cell(t, 1, j);
    const char *p, *e;
    Str_trim_spaces(c, &p, &e);
    if (p < e && *p == '+') p++;
    bool ok = p < e;
    long v = 0;
    for (; p < e && ok; p++) {
        if (*p < '0' || *p > '9') {
            ok = false;
        } else if (v <= TSDAT_TIME_MAX) {
            v = 10 * v + (*p - '0');
        }
    }
    if (!ok || v < 1) {
        /* a number all the same (0, negative, a fraction): the grid is what is wrong */
        std::string text = Str_brief_text(c);
        char *end = nullptr;
        double x = strtod(text.c_str(), &end);
        if (!text.empty() && *end == '\0' && std::isfinite(x) && text.find_first_of("xX") == std::string::npos)
            util_failure_hint("The time points must be whole numbers from 1; KORVEL-PREP maps other times (0, "
                              "fractions, hours) onto that grid (see KORVEL-PREP --help).");
        util_user_failure_at(UtilPlace{"Data file", fn, 2, j + 1}, "time \"%s\" is not an integer of at least 1.",
                             Str_brief_text(c).c_str());
    }
    if (v > TSDAT_TIME_MAX) {
        util_user_failure_at(UtilPlace{"Data file", fn, 2, j + 1},
                             "time \"%s\" is larger than the largest time point this program handles, %ld.",
                             Str_brief_text(c).c_str(), TSDAT_TIME_MAX);
    }
    return static_cast<int>(v);
}

/* A value cell that holds no value: empty (or spaces), NA or NaN, in any case. */
bool tsdat_is_missing_text(const char *p, const char *e)
{
    size_t n = static_cast<size_t>(e - p);
    if (n == 0) return true;
    return (n == 2 && strncasecmp(p, "NA", 2) == 0) || (n == 3 && strncasecmp(p, "NaN", 3) == 0);
}

/* Parses value cells in one pass: the grammar check, then the correctly rounded conversion of the
 * text in place. A text whose value does not fit a double in the fast conversion (overflow, or a
 * result below the smallest normal number) is converted again by strtod from a NUL-terminated copy
 * in a buffer reused for every such cell. */
class TSdatValueParser {
public:
    explicit TSdatValueParser(const char *fn) : fn_(fn), buf_(64) {}

    /* c is cell (i, j) of the file, both 0-based. A missing value (NA, NaN in any case, or an
     * empty cell) sets *missing and gives 0. */
    double parse(const Str *c, int i, int j, bool *missing)
    {
        const char *p, *e;
        Str_trim_spaces(c, &p, &e);
        *missing = tsdat_is_missing_text(p, e);
        if (*missing) return 0.0;
        if (Cstr_span_is_decimal(p, e) != TRUE) {
            util_user_failure_at(UtilPlace{"Data file", fn_, i + 1, j + 1}, "value \"%s\" is not a decimal number.",
                                 Str_brief_text(c).c_str());
        }
        const char *q = (*p == '+') ? p + 1 : p; /* from_chars takes no plus sign */
        double v = 0.0;
        std::from_chars_result fr = std::from_chars(q, e, v);
        if (fr.ec == std::errc() && fr.ptr == e) return v;
        size_t n = static_cast<size_t>(e - p);
        if (n + 1 > buf_.size()) buf_.resize(2 * (n + 1));
        memcpy(buf_.data(), p, n);
        buf_[n] = '\0';
        v = strtod(buf_.data(), nullptr);
        if (!std::isfinite(v)) {
            util_user_failure_at(UtilPlace{"Data file", fn_, i + 1, j + 1},
                                 "value \"%s\" is too large in magnitude to be a finite number.",
                                 Str_brief_text(c).c_str());
        }
        return v;
    }

private:
    const char *fn_;
    std::vector<char> buf_;
};

/* Writes one warning per time point that replicate j (0-based) lists in more than one column;
 * called once the map of the replicate is filled, so a time is reported at its second column. */
void tsdat_warn_duplicates(const TSdat *Y, int j, const char *fn)
{
    for (int k = 0; k < Y->notp; k++) {
        int tk = Y->times[k];
        if (Y->itimes[tk - 1] == k) continue; /* the column in use */
        int same = 0;
        for (int q = 0; q < Y->notp; q++) same += Y->times[q] == tk;
        if (same < 2) continue; /* a column of missing cells alone, not a repeated time */
        /* k is an earlier column of a repeated time; report the time at its first column only */
        bool first = true;
        for (int q = 0; q < k && first; q++) first = Y->times[q] != tk;
        if (first) {
            fprintf(stderr,
                    "Warning: data file \"%s\": replicate %d lists time %d in more than one column; "
                    "only the last of them is used.\n",
                    fn, j + 1, tk);
        }
    }
}

}  // namespace

int TSdat_cell_is_missing(const Str *c)
{
    REQUIRE(c != nullptr);
    const char *p, *e;
    Str_trim_spaces(c, &p, &e);
    return tsdat_is_missing_text(p, e) ? TRUE : FALSE;
}

/* The set of a data file of nr lines whose first two lines are those of t (t->nc cells each):
 * checks of the shape, the times and the grid, the replicates and an nobj x nsamp zero matrix;
 * the object names and values are filled by tsdat_fill_row. */
static TSdatA *tsdat_new_set(const Table *t, int nr, const char *fn)
{
    REQUIRE(t != nullptr);
    REQUIRE(fn != nullptr);
    if (nr < 3) {
        util_user_failure("Data file \"%s\" has %d line%s; it needs a line of replicate labels, a "
                          "line of time points and at least one object line.",
                          fn, nr, nr == 1 ? "" : "s");
    }
    if (t->nc < 2) {
        if (t->nc == 1 && Table_get(t, 0, 0)->size > 0 && memchr(Str_get_buff(Table_get(t, 0, 0)), ',', static_cast<size_t>(Table_get(t, 0, 0)->size)))
            util_failure_hint("The file must be tab-separated and its first line holds commas: KORVEL-PREP reads "
                              "comma-separated tables (see KORVEL-PREP --help).");
        util_user_failure("Data file \"%s\" has %d cell%s per line; it needs a name cell and at least "
                          "one sample column.",
                          fn, t->nc, t->nc == 1 ? "" : "s");
    }
    REQUIRE(t->nr >= 2);
    const int nsamp = Table_get_ncol(t) - 1;
    const int nobj = nr - 2;
    /* The time of every column, in column order; the largest is the grid length. */
    std::vector<int> time(static_cast<size_t>(nsamp) + 1, 0);
    int ntp = 0;
    for (int j = 1; j <= nsamp; j++) {
        time[static_cast<size_t>(j)] = tsdat_parse_time(t, j, fn);
        if (time[static_cast<size_t>(j)] > ntp) ntp = time[static_cast<size_t>(j)];
    }

    /* Replicates: runs of equal label text; ncol[r] columns each, in column order. */
    std::vector<int> ncol(1, 1);
    for (int j = 2; j <= nsamp; j++) {
        if (Str_equal(tsdat_cell(t, 0, j), tsdat_cell(t, 0, j - 1)) == TRUE) {
            ncol.back()++;
        } else {
            ncol.push_back(1);
        }
    }
    const int ntsd = static_cast<int>(ncol.size());
    if (static_cast<long>(ntsd) * ntp > TSDAT_GRID_MAX) {
        util_user_failure("Data file \"%s\": %d replicates on a grid of %d time points would need "
                          "more than %ld grid entries; the time points are too large.",
                          fn, ntsd, ntp, TSDAT_GRID_MAX);
    }

    /* a label in two blocks of columns: the replicates' columns are not together */
    std::map<std::string, std::vector<std::pair<int, int>>> blocks; /* label -> its blocks' file columns */
    for (int r = 0, c0 = 1; r < ntsd; c0 += ncol[static_cast<size_t>(r)], r++) {
        const Str *l = tsdat_cell(t, 0, c0);
        blocks[std::string(Str_get_buff(l), static_cast<size_t>(Str_get_size(l)))].push_back({c0 + 1, c0 + ncol[static_cast<size_t>(r)]});
    }
    for (int r = 0, c0 = 1; r < ntsd; c0 += ncol[static_cast<size_t>(r)], r++) {
        const Str *l = tsdat_cell(t, 0, c0);
        const auto &b = blocks[std::string(Str_get_buff(l), static_cast<size_t>(Str_get_size(l)))];
        if (b.size() < 2) continue;
        std::string at;
        for (size_t k = 0; k < b.size() && k < 6; k++)
            at += (k ? ", " : "") + (b[k].first == b[k].second ? std::to_string(b[k].first)
                                                               : std::to_string(b[k].first) + "-" + std::to_string(b[k].second));
        if (b.size() > 6) at += ", ...";
        util_user_failure("Data file \"%s\": replicate label \"%s\" stands in %zu blocks of columns (%s); each "
                          "replicate's columns must stand together. KORVEL-PREP puts them together (see KORVEL-PREP "
                          "--help).",
                          fn, Str_brief_text(l).c_str(), b.size(), at.c_str());
    }

    TSdatA *Ys = util_calloc_of<TSdatA>();
    Ys->ntsd = ntsd;
    Ys->nsamp = nsamp;
    Ys->tsd = util_calloc_of<TSdat *>(static_cast<size_t>(ntsd));
    Ys->names = util_calloc_of<char *>(static_cast<size_t>(nobj));

    Ys->mat = gsl_matrix_calloc(static_cast<size_t>(nobj), static_cast<size_t>(nsamp));
    int c = 1; /* first column of the current replicate */
    for (int r = 0; r < ntsd; r++) {
        const int notp = ncol[static_cast<size_t>(r)];
        TSdat *Y = tsdat_new_in(nobj, notp, ntp, Ys->mat, static_cast<size_t>(c - 1));
        Ys->tsd[r] = Y;
        for (int n = 0; n < ntp; n++) Y->itimes[n] = -1;
        for (int k = 0; k < notp; k++) {
            Y->times[k] = time[static_cast<size_t>(c + k)];
            Y->itimes[Y->times[k] - 1] = k;
        }
        c += notp;
    }

    return Ys;
}

/* Object i (0-based) of the set from the nsamp + 1 cells of its line, i + 3 of the file: its name
 * and its values, the first bad cell stopping the program. */
static void tsdat_fill_row(TSdatA *Ys, int i, void *const *cells, TSdatValueParser *vp,
                           std::vector<std::pair<int, int>> *missing)
{
    Ys->names[i] = Str_to_Cstr(static_cast<const Str *>(cells[0]));
    double *row = Ys->mat->data + static_cast<size_t>(i) * Ys->mat->tda;
    for (int j = 1; j <= Ys->nsamp; j++) {
        bool miss;
        row[j - 1] = vp->parse(static_cast<const Str *>(cells[j]), i + 2, j, &miss);
        if (miss) missing->emplace_back(j - 1, i);
    }
}

static int tsdat_report_missing = TRUE;

void TSdatA_set_report_missing(int on) { tsdat_report_missing = on == TRUE ? TRUE : FALSE; }

/* The missing cells (sample column, object), collected in file order, given to the replicates
 * column by column; a column with no value left is no column at its time point; one line on
 * standard error says how many cells are missing and in how many objects (unless turned off). */
static void tsdat_set_missing(TSdatA *Ys, std::vector<std::pair<int, int>> *missing, const char *fn)
{
    if (missing->empty()) return;
    std::stable_sort(missing->begin(), missing->end(),
                     [](const std::pair<int, int> &a, const std::pair<int, int> &b) { return a.first < b.first; });
    const int nobj = TSdatA_get_nobj(Ys);
    std::vector<int> genes, objs_with(static_cast<size_t>(nobj), 0);
    size_t q = 0;
    int c = 0; /* first sample column of the replicate */
    for (int r = 0; r < Ys->ntsd; r++) {
        TSdat *Y = Ys->tsd[r];
        for (int k = 0; k < Y->notp; k++) {
            genes.clear();
            for (; q < missing->size() && (*missing)[q].first == c + k; q++) {
                genes.push_back((*missing)[q].second);
                objs_with[static_cast<size_t>((*missing)[q].second)] = 1;
            }
            TSdat_set_missing(Y, k, genes.data(), static_cast<int>(genes.size()));
        }
        /* each time point is read from its last column that holds a value, if any */
        for (int k = Y->notp - 1; k >= 0; k--) {
            int &use = Y->itimes[Y->times[k] - 1];
            if (use != k || Y->miss_ptr == nullptr || Y->miss_ptr[k + 1] - Y->miss_ptr[k] < nobj) continue;
            use = -1;
            for (int e = k - 1; e >= 0 && use == -1; e--)
                if (Y->times[e] == Y->times[k] && Y->miss_ptr[e + 1] - Y->miss_ptr[e] < nobj) use = e;
        }
        c += Y->notp;
    }
    int with = 0;
    for (int v : objs_with) with += v;
    if (tsdat_report_missing == TRUE)
        fprintf(stderr, "Data file \"%s\": %zu missing value%s (NA, NaN or empty cells) in %d object%s.\n",
                fn, missing->size(), missing->size() == 1 ? "" : "s", with, with == 1 ? "" : "s");
}

/* One line on standard error per object name that stands on more than one line (ten names at
 * most, then how many more): the results keep every row. */
static void tsdat_warn_duplicate_names(const TSdatA *Ys, const char *fn)
{
    std::map<std::string, std::vector<int>> lines;
    for (int i = 0; i < TSdatA_get_nobj(Ys); i++) lines[Ys->names[i]].push_back(i + 3);
    std::vector<const std::pair<const std::string, std::vector<int>> *> dup;
    for (const auto &e : lines)
        if (e.second.size() > 1) dup.push_back(&e);
    std::sort(dup.begin(), dup.end(), [](const auto *a, const auto *b) { return a->second[0] < b->second[0]; });
    for (size_t k = 0; k < dup.size() && k < 10; k++) {
        std::string at;
        for (int l : dup[k]->second) at += (at.empty() ? "" : ", ") + std::to_string(l);
        fprintf(stderr, "Warning: data file \"%s\": gene name \"%s\" stands on %zu lines (%s); the results keep "
                        "every row.\n",
                fn, dup[k]->first.c_str(), dup[k]->second.size(), at.c_str());
    }
    if (dup.size() > 10) fprintf(stderr, "Warning: data file \"%s\": %zu more gene names stand on more than one line.\n", fn, dup.size() - 10);
}

int TSdat_name_reads_as_missing(const char *name)
{
    REQUIRE(name != nullptr);
    static const char *const missing[] = {"",     "#N/A",   "#N/A N/A", "#NA",  "-1.#IND", "-1.#QNAN", "-NaN",
                                          "-nan", "1.#IND", "1.#QNAN",  "<NA>", "N/A",     "NA",       "NULL",
                                          "NaN",  "None",   "n/a",      "nan",  "null"};
    for (const char *m : missing)
        if (strcmp(name, m) == 0) return TRUE;
    return FALSE;
}

/* One line on standard error naming the object names that pandas and R read as missing values
 * (ten at most, then how many more), with their lines: the results keep them, and the tables
 * read back lose them. */
static void tsdat_warn_missing_names(const TSdatA *Ys, const char *fn)
{
    std::vector<int> at; /* objects so named */
    for (int i = 0; i < TSdatA_get_nobj(Ys); i++)
        if (TSdat_name_reads_as_missing(Ys->names[i]) == TRUE) at.push_back(i);
    if (at.empty()) return;
    std::string list;
    for (size_t k = 0; k < at.size() && k < 10; k++)
        list += (k == 0 ? "" : k + 1 == at.size() ? " and " : ", ") + std::string("\"") + Ys->names[at[k]] + "\" (line " +
                std::to_string(at[k] + 3) + ")";
    if (at.size() > 10) list += " and " + std::to_string(at.size() - 10) + " more";
    const bool one = at.size() == 1;
    fprintf(stderr,
            "Warning: data file \"%s\": gene name%s %s read%s as %s in pandas and R, which then lose %s in the "
            "result tables; rename %s.\n",
            fn, one ? "" : "s", list.c_str(), one ? "s" : "", one ? "a missing value" : "missing values",
            one ? "the gene" : "these genes", one ? "it" : "them");
}

TSdatA *Table_to_TSdatA2(const Table *t, const char *fn)
{
    REQUIRE(t != nullptr);
    REQUIRE(fn != nullptr);
    /* The set is complete from here on and is released if a bad cell stops the reading. */
    Own<TSdatA> hold(tsdat_new_set(t, t->nr, fn));
    TSdatA *Ys = hold.get();
    TSdatValueParser vp(fn);
    std::vector<std::pair<int, int>> missing;
    for (int i = 0; i < t->nr - 2; i++)
        tsdat_fill_row(Ys, i, t->cells->buff + static_cast<size_t>(i + 2) * t->nc, &vp, &missing);
    tsdat_set_missing(Ys, &missing, fn);
    for (int r = 0; r < Ys->ntsd; r++) tsdat_warn_duplicates(Ys->tsd[r], r, fn);
    tsdat_warn_duplicate_names(Ys, fn);
    tsdat_warn_missing_names(Ys, fn);
    return hold.release();
}

/* The file was written to while it was read. */
[[noreturn]] static void tsdat_changed(const char *fn)
{
    util_user_failure("Data file \"%s\" changed while it was being read; run again once it is complete.", fn);
    abort();
}

TSdatA *TSdatA_read(const char *fn)
{
    REQUIRE(fn != nullptr);
    /* Two passes over the file, so that it is never held whole: the first checks every line's
     * shape and keeps the two header lines, the second fills the values line by line, in the
     * order Table_to_TSdatA2 takes them from a table, and with its checks and messages. */
    int nr = 0;
    Own<Table> head(Table_read_head(fn, 2, &nr));
    Own<TSdatA> hold(tsdat_new_set(head.get(), nr, fn));
    TSdatA *Ys = hold.get();
    TSdatValueParser vp(fn);
    std::vector<std::pair<int, int>> missing;
    Own<TableLines> lines(TableLines_open(fn));
    for (int k = 0;; k++) {
        Own<Array> cells(TableLines_next(lines.get()));
        if (cells == nullptr) break;
        if (k < 2) continue;
        if (k - 2 >= TSdatA_get_nobj(Ys) || Array_get_size(cells.get()) != Ys->nsamp + 1) tsdat_changed(fn);
        tsdat_fill_row(Ys, k - 2, cells->buff, &vp, &missing);
    }
    if (TableLines_count(lines.get()) != nr) tsdat_changed(fn);
    tsdat_set_missing(Ys, &missing, fn);
    for (int r = 0; r < Ys->ntsd; r++) tsdat_warn_duplicates(Ys->tsd[r], r, fn);
    tsdat_warn_duplicate_names(Ys, fn);
    tsdat_warn_missing_names(Ys, fn);
    return hold.release();
}

void TSdatA_free(TSdatA *Ys)
{
    REQUIRE(Ys != nullptr);
    int nobj = TSdatA_get_nobj(Ys);
    for (int i = 0; i < nobj; i++) free(Ys->names[i]);
    free(Ys->names);
    for (int j = 0; j < Ys->ntsd; j++) TSdat_free(Ys->tsd[j]);
    free(Ys->tsd);
    if (Ys->mat != nullptr) gsl_matrix_free(Ys->mat);
    free(Ys);
}

TSdat *TSdatA_get(const TSdatA *Ys, int j)
{
    REQUIRE(0 <= j && j < TSdatA_get_ntsd(Ys));
    REQUIRE(Ys->tsd[j] != nullptr);
    return Ys->tsd[j];
}

int TSdatA_get_ntsd(const TSdatA *Ys)
{
    REQUIRE(Ys != nullptr);
    REQUIRE(Ys->tsd != nullptr);
    REQUIRE(Ys->ntsd >= 1);
    return Ys->ntsd;
}

int TSdatA_get_nobj(const TSdatA *Ys) { return TSdat_get_nobj(TSdatA_get(Ys, 0)); }

int TSdatA_get_notp(const TSdatA *Ys, int j) { return TSdat_get_notp(TSdatA_get(Ys, j)); }

const char *TSdatA_get_name(const TSdatA *Ys, int i)
{
    REQUIRE(0 <= i && i < TSdatA_get_nobj(Ys));
    REQUIRE(Ys->names != nullptr && Ys->names[i] != nullptr);
    return Ys->names[i];
}

char **TSdatA_get_names(const TSdatA *Ys)
{
    REQUIRE(Ys != nullptr);
    REQUIRE(Ys->names != nullptr);
    return Ys->names;
}

int TSdatA_get_nsamp(const TSdatA *Ys)
{
    REQUIRE(Ys != nullptr);
    REQUIRE(Ys->nsamp >= 1);
    return Ys->nsamp;
}
