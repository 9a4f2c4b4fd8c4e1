#include "prep/prep.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <map>
#include <set>
#include <sstream>
#include <strings.h>

#include <csv.h>

#include "tsdat/tsdat.h"
#include "util/mystring.h"
#include "util/util.h"

namespace {

std::string trim(const std::string &s)
{
    size_t a = s.find_first_not_of(" \t\r"), b = s.find_last_not_of(" \t\r");
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool is_missing(const std::string &c)
{
    std::string t = trim(c);
    return t.empty() || strcasecmp(t.c_str(), "NA") == 0 || strcasecmp(t.c_str(), "NaN") == 0;
}

/* A finite decimal number, the whole cell (spaces around it aside), by the data reader's grammar,
 * so that the text can go into the data file as it is. */
bool number_of(const std::string &c, double *v)
{
    std::string t = trim(c);
    if (t.empty() || Cstr_span_is_decimal(t.data(), t.data() + t.size()) != TRUE) return false;
    char *end = nullptr;
    *v = strtod(t.c_str(), &end);
    return *end == '\0' && std::isfinite(*v);
}

/* A name the data file cannot hold: a tab or a line break would split its line, a NUL byte ends
 * it. */
bool unwritable(const std::string &s) { return s.find_first_of(std::string("\t\r\n\0", 4)) != std::string::npos; }

std::string num(double v)
{
    char buf[40];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

/* A user's name in a message: in double quotes, a control character shown as an escape (\\t,
 * \\r, \\n, \\0, \\xNN) so that the message stays one line. */
std::string q(const std::string &s)
{
    std::string out = "\"";
    for (unsigned char c : s) {
        if (c == '\t') out += "\\t";
        else if (c == '\r') out += "\\r";
        else if (c == '\n') out += "\\n";
        else if (c == '\0') out += "\\0";
        else if (c < 0x20 || c == 0x7f) {
            char b[8];
            snprintf(b, sizeof b, "\\x%02x", c);
            out += b;
        } else out += static_cast<char>(c);
    }
    return out + "\"";
}

/* "the expression matrix" or "the sample sheet" (what) with the file of t, as messages name it. */
std::string named(const char *what, const PrepTable &t) { return t.path.empty() ? what : what + (" " + q(t.path)); }

/* Up to ten names, quoted, then how many more. */
std::string some(const std::vector<std::string> &v)
{
    std::string s;
    for (size_t k = 0; k < v.size() && k < 10; k++) s += (k ? ", " : "") + q(v[k]);
    if (v.size() > 10) s += " and " + std::to_string(v.size() - 10) + " more";
    return s;
}

} // namespace

bool Prep_natural_less(const std::string &a, const std::string &b)
{
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isdigit(static_cast<unsigned char>(a[i])) && isdigit(static_cast<unsigned char>(b[j]))) {
            size_t i1 = i, j1 = j;
            while (i1 < a.size() && isdigit(static_cast<unsigned char>(a[i1]))) i1++;
            while (j1 < b.size() && isdigit(static_cast<unsigned char>(b[j1]))) j1++;
            std::string x = a.substr(i, i1 - i), y = b.substr(j, j1 - j);
            x.erase(0, std::min(x.find_first_not_of('0'), x.size() - 1));
            y.erase(0, std::min(y.find_first_not_of('0'), y.size() - 1));
            if (x.size() != y.size()) return x.size() < y.size();
            if (x != y) return x < y;
            i = i1, j = j1;
        } else {
            if (a[i] != b[j]) return a[i] < b[j];
            i++, j++;
        }
    }
    return a.size() - i < b.size() - j || (a.size() - i == b.size() - j && a < b);
}

namespace {

/* What libcsv's callbacks build: the rows so far with the line each began on, the row being read,
 * and where the reading is. */
struct CsvRows {
    std::vector<std::vector<std::string>> rows;
    std::vector<size_t> first_line; /* of each row */
    std::vector<std::string> row;
    size_t line = 1;       /* the line being fed */
    size_t row_line = 1;   /* the line the row being read began on */
    bool after_cr = false; /* the last row ended at a carriage return on this line */
};

/* A cell ends (libcsv may give an empty one no buffer). */
void csv_field(void *cell, size_t len, void *ctx)
{
    std::vector<std::string> &row = static_cast<CsvRows *>(ctx)->row;
    if (len == 0)
        row.emplace_back();
    else
        row.emplace_back(static_cast<const char *>(cell), len);
}

/* A row ends at a line break (term) or at the end of the text (-1). With every line break
 * reported, the line feed of a CR LF pair ends an empty row of its own, which is not a row. */
void csv_row(int term, void *ctx)
{
    CsvRows *c = static_cast<CsvRows *>(ctx);
    const bool lf_of_crlf = term == '\n' && c->after_cr && c->row.empty();
    if (!lf_of_crlf) {
        c->rows.push_back(std::move(c->row));
        c->first_line.push_back(c->row_line);
    }
    c->row.clear();
    c->after_cr = term == '\r';
    c->row_line = c->line + (term == '\r' ? 0 : 1);
}

/* Spaces around an unquoted cell, and before a quote, are not part of it (a tab separates). */
int csv_space(unsigned char ch) { return ch == ' ' ? 1 : 0; }

} // namespace

/* What keeps text from being read as UTF-8 text: a UTF-16 byte-order mark, the NUL bytes of UTF-16
 * text without one (every second byte of its first characters, as text in a Latin alphabet has
 * them), or a NUL byte, named with its line; empty when nothing does. */
static std::string prep_not_text(const std::string &text)
{
    if (text.compare(0, 2, "\xFF\xFE") == 0 || text.compare(0, 2, "\xFE\xFF") == 0)
        return std::string("it is UTF-16 ") + (text[0] == '\xFF' ? "LE" : "BE") +
               " text (it starts with that byte-order mark); save it as UTF-8";
    const size_t nul = text.find('\0');
    if (nul == std::string::npos) return "";
    /* in the first 64 characters, or as many as there are */
    const size_t pairs = std::min<size_t>(64, text.size() / 2);
    size_t zero_even = 0, zero_odd = 0;
    for (size_t k = 0; k < pairs; k++) {
        zero_even += text[2 * k] == '\0';
        zero_odd += text[2 * k + 1] == '\0';
    }
    if (pairs >= 2 && 4 * std::max(zero_even, zero_odd) >= 3 * pairs && 4 * std::min(zero_even, zero_odd) < pairs)
        return std::string("it looks like UTF-16 ") + (zero_odd > zero_even ? "LE" : "BE") +
               " text (every second byte is a NUL byte); save it as UTF-8";
    const auto before = text.begin() + static_cast<std::ptrdiff_t>(nul);
    const size_t line = 1 + static_cast<size_t>(std::count(text.begin(), before, '\n'));
    return "line " + std::to_string(line) + " holds a NUL byte; save the file as plain text (ASCII or UTF-8)";
}

int Prep_read_table(const std::string &text, PrepTable *t, std::string *why)
{
    t->rows.clear();
    const std::string not_text = prep_not_text(text);
    if (!not_text.empty()) {
        *why = not_text;
        return 0;
    }
    const size_t start = text.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0; /* a byte-order mark */
    const std::string first = text.substr(start, text.find_first_of("\r\n", start) - start);
    t->sep = first.find('\t') != std::string::npos ? '\t' : first.find(',') != std::string::npos ? ',' : '\t';
    struct csv_parser p;
    if (csv_init(&p, CSV_STRICT | CSV_STRICT_FINI | CSV_REPALL_NL) != 0) util_alloc_failed();
    csv_set_delim(&p, static_cast<unsigned char>(t->sep));
    csv_set_space_func(&p, csv_space);
    CsvRows c;
    /* fed line by line, so that each row knows the line it began on */
    bool ok = true;
    for (size_t a = start; ok && a < text.size(); c.line++) {
        size_t b = text.find('\n', a);
        b = b == std::string::npos ? text.size() : b + 1;
        ok = csv_parse(&p, text.data() + a, b - a, csv_field, csv_row, &c) == b - a;
        a = b;
    }
    const bool misplaced = !ok && csv_error(&p) == CSV_EPARSE;
    const size_t bad_line = c.line - 1, open_line = c.row_line;
    const bool unclosed = ok && csv_fini(&p, csv_field, csv_row, &c) != 0;
    const int err = csv_error(&p);
    csv_free(&p);
    if (misplaced) {
        *why = "line " + std::to_string(bad_line) + " has a double quote inside a cell that is not in quotes, or "
               "after the closing quote of one (a cell holding a quote goes in quotes, its quote doubled: \"a\"\"b\")";
        return 0;
    }
    if (unclosed && err == CSV_EPARSE) {
        *why = "line " + std::to_string(open_line) + " opens a quote it does not close";
        return 0;
    }
    if (!ok || unclosed) util_alloc_failed();
    /* blank lines at the end are no rows; inside the table they are an error */
    while (!c.rows.empty() && c.rows.back().empty()) c.rows.pop_back();
    if (c.rows.empty()) {
        *why = "it is empty";
        return 0;
    }
    for (size_t k = 0; k < c.rows.size(); k++)
        if (c.rows[k].empty()) {
            *why = "line " + std::to_string(c.first_line[k]) + " is empty";
            return 0;
        }
    t->rows = std::move(c.rows);
    return 1;
}

int Prep_make(const PrepTable &expr, const PrepTable &samples, const PrepOptions &o, PrepResult *r, std::string *why)
{
    const std::string matrix_name = named("the expression matrix", expr);
    const std::string sheet_name = named("the sample sheet", samples);
    /* the matrix: a header of sample names, then genes */
    if (expr.rows.size() < 2) {
        *why = matrix_name + " needs a header line of sample names and at least one gene line";
        return 0;
    }
    const std::vector<std::string> &head = expr.rows[0];
    const size_t ns = head.size() - 1;
    if (head.size() < 2) {
        *why = "the header line of " + matrix_name +
               " names no sample (gene names first, then one column per sample)";
        return 0;
    }
    std::map<std::string, size_t> col;
    for (size_t j = 1; j < head.size(); j++) {
        std::string s = trim(head[j]);
        if (col.count(s)) {
            *why = "sample " + q(s) + " is named twice in the header line of " + matrix_name;
            return 0;
        }
        col[s] = j - 1;
    }
    std::set<std::string> genes;
    std::vector<std::vector<double>> val;  /* gene x sample, NAN missing */
    std::vector<std::vector<std::string>> text;
    std::vector<std::string> names;
    std::vector<std::string> missing_names; /* that pandas and R read as missing values */
    for (size_t i = 1; i < expr.rows.size(); i++) {
        const std::vector<std::string> &row = expr.rows[i];
        if (row.size() != head.size()) {
            *why = "line " + std::to_string(i + 1) + " of " + matrix_name + " has " + std::to_string(row.size()) +
                   " cells where the header has " + std::to_string(head.size());
            return 0;
        }
        std::string g = trim(row[0]);
        if (unwritable(g)) {
            *why = "the gene name on line " + std::to_string(i + 1) + " of " + matrix_name +
                   " holds a tab, a line break or a NUL byte, which the data file cannot hold";
            return 0;
        }
        if (g.empty()) {
            *why = "line " + std::to_string(i + 1) + " of " + matrix_name + " has no gene name";
            return 0;
        }
        if (TSdat_name_reads_as_missing(g.c_str()) == TRUE) missing_names.push_back(g);
        if (!genes.insert(g).second) {
            *why = "gene " + q(g) + " is named twice in " + matrix_name +
                   " (lines of one gene must be merged first)";
            return 0;
        }
        std::vector<double> v(ns);
        std::vector<std::string> t(ns);
        bool any = false;
        for (size_t j = 0; j < ns; j++) {
            t[j] = trim(row[j + 1]);
            if (is_missing(row[j + 1])) {
                v[j] = NAN;
                t[j] = "NA";
            } else if (!number_of(row[j + 1], &v[j])) {
                *why = "the value " + q(t[j]) + " of gene " + q(g) + " in sample " + q(trim(head[j + 1])) +
                       " is not a number (a missing value is NA, NaN or an empty cell)";
                return 0;
            } else {
                any = true;
            }
        }
        if (!any) {
            *why = "gene " + q(g) + " has no observed value: remove it from " + matrix_name;
            return 0;
        }
        names.push_back(g);
        val.push_back(v);
        text.push_back(t);
    }
    if (!missing_names.empty()) {
        *why = missing_names.size() == 1
                   ? "gene name " + q(missing_names[0]) + " of " + matrix_name +
                         " reads as a missing value in pandas and R, which would lose that gene in the result tables: "
                         "rename it"
                   : std::to_string(missing_names.size()) + " gene names of " + matrix_name +
                         " read as missing values in pandas and R, which would lose those genes in the result tables: "
                         "rename " + some(missing_names);
        return 0;
    }

    /* read counts: whole numbers of at least 0 in every library of at least one read, then log2 CPM
     * with a prior count; genes expressed too little left out */
    if (o.counts) {
        std::vector<double> lib(ns, 0.0);
        for (size_t i = 0; i < names.size(); i++)
            for (size_t j = 0; j < ns; j++) {
                const double y = val[i][j];
                if (std::isnan(y)) continue;
                if (y < 0 || y != std::floor(y)) {
                    *why = "the value " + q(text[i][j]) + " of gene " + q(names[i]) + " in sample " +
                           q(trim(head[j + 1])) + " is not a read count (a whole number of at least 0), but --counts " +
                           "takes a matrix of counts: leave --counts out for levels";
                    return 0;
                }
                lib[j] += y;
            }
        for (size_t j = 0; j < ns; j++)
            if (!(lib[j] > 0)) {
                *why = "sample " + q(trim(head[j + 1])) + " of " + matrix_name + " has no read at all (an empty library): " +
                       "remove it from the matrix and the sheet";
                return 0;
            }
        const size_t need = std::max<size_t>(2, static_cast<size_t>(std::ceil(o.min_share * static_cast<double>(ns))));
        std::vector<std::vector<double>> kv;
        std::vector<std::vector<std::string>> kt;
        std::vector<std::string> kn;
        for (size_t i = 0; i < names.size(); i++) {
            size_t expressed = 0;
            std::vector<std::string> t(ns);
            for (size_t j = 0; j < ns; j++) {
                const double y = val[i][j];
                if (std::isnan(y)) {
                    t[j] = "NA";
                    continue;
                }
                expressed += y / lib[j] * 1e6 >= o.min_cpm;
                val[i][j] = std::log2((y + 0.5) / (lib[j] + 1.0) * 1e6);
                t[j] = num(val[i][j]);
            }
            if (expressed < need) continue;
            kn.push_back(names[i]), kv.push_back(val[i]), kt.push_back(t);
        }
        if (kn.empty()) {
            *why = "no gene of " + matrix_name + " has " + num(o.min_cpm) + " counts per million in " +
                   std::to_string(need) + " samples: lower --min-cpm, or check that the matrix holds counts";
            return 0;
        }
        r->notes.push_back(std::to_string(names.size() - kn.size()) + " of " + std::to_string(names.size()) +
                           " genes left out as expressed too little (below " + num(o.min_cpm) +
                           " counts per million in fewer than " + std::to_string(need) + " samples); values are log2 " +
                           "counts per million, log2((count + 0.5) / (library size + 1) * 1e6)");
        names.swap(kn), val.swap(kv), text.swap(kt);
    }

    /* the sheet: sample, replicate, time in any order */
    if (samples.rows.size() < 2) {
        *why = sheet_name + " needs a header line (sample, replicate, time) and one line per sample";
        return 0;
    }
    int is = -1, ir = -1, it = -1;
    for (size_t j = 0; j < samples.rows[0].size(); j++) {
        std::string h = trim(samples.rows[0][j]);
        for (char &ch : h) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
        if (h == "sample") is = static_cast<int>(j);
        if (h == "replicate") ir = static_cast<int>(j);
        if (h == "time") it = static_cast<int>(j);
    }
    if (is < 0 || ir < 0 || it < 0) {
        *why = "the header line of " + sheet_name +
               " must name the columns sample, replicate and time (in any order)";
        return 0;
    }
    struct Sample {
        std::string name, rep, time;
        double t;
        size_t col;
    };
    std::vector<Sample> sheet;
    std::set<std::string> seen;
    std::vector<std::string> unknown;
    for (size_t i = 1; i < samples.rows.size(); i++) {
        const std::vector<std::string> &row = samples.rows[i];
        const size_t need = static_cast<size_t>(std::max(is, std::max(ir, it)));
        if (row.size() <= need) {
            *why = "line " + std::to_string(i + 1) + " of " + sheet_name + " has " + std::to_string(row.size()) +
                   " cells";
            return 0;
        }
        Sample s{trim(row[static_cast<size_t>(is)]), trim(row[static_cast<size_t>(ir)]), trim(row[static_cast<size_t>(it)]), 0, 0};
        if (!seen.insert(s.name).second) {
            *why = "sample " + q(s.name) + " is named twice in " + sheet_name;
            return 0;
        }
        if (unwritable(s.rep)) {
            *why = "the replicate label of sample " + q(s.name) + " holds a tab, a line break or a NUL "
                   "byte, which the data file cannot hold";
            return 0;
        }
        if (s.rep.empty()) {
            *why = "sample " + q(s.name) + " has no replicate in " + sheet_name;
            return 0;
        }
        if (!number_of(s.time, &s.t)) {
            *why = "the time " + q(s.time) + " of sample " + q(s.name) + " is not a number";
            return 0;
        }
        if (!col.count(s.name)) {
            unknown.push_back(s.name);
            continue;
        }
        s.col = col[s.name];
        sheet.push_back(s);
    }
    std::vector<std::string> absent;
    for (size_t j = 1; j < head.size(); j++)
        if (!seen.count(trim(head[j]))) absent.push_back(trim(head[j]));
    if (!absent.empty()) {
        *why = std::to_string(absent.size()) + " sample" + (absent.size() > 1 ? "s" : "") +
               " of " + matrix_name + " " + (absent.size() > 1 ? "are" : "is") + " missing from " +
               sheet_name + ": " + some(absent);
        return 0;
    }
    if (!unknown.empty()) {
        *why = std::to_string(unknown.size()) + " sample" + (unknown.size() > 1 ? "s" : "") + " of " + sheet_name +
               " " + (unknown.size() > 1 ? "are" : "is") + " not in " + matrix_name + ": " + some(unknown);
        return 0;
    }

    /* the time grid */
    std::vector<double> tv;
    for (const Sample &s : sheet) tv.push_back(s.t);
    std::sort(tv.begin(), tv.end());
    tv.erase(std::unique(tv.begin(), tv.end()), tv.end());
    bool whole = true;
    for (double t : tv) whole = whole && t >= 1 && t == std::floor(t) && t <= static_cast<double>(TSDAT_TIME_MAX);
    std::map<double, int> grid;
    if (whole && !o.time_grid) {
        for (double t : tv) grid[t] = static_cast<int>(t);
        r->time_rule = "the times are whole numbers from 1: kept as they are";
    } else {
        double step = INFINITY;
        for (size_t k = 1; k < tv.size(); k++) step = std::min(step, tv[k] - tv[k - 1]);
        bool common = tv.size() > 1 && step > 0;
        for (size_t k = 0; common && k < tv.size(); k++) {
            double q = (tv[k] - tv[0]) / step;
            common = std::fabs(q - std::round(q)) <= 1e-9 * std::max(1.0, q);
        }
        /* the times that the common step puts past the largest time point of a data file */
        std::vector<size_t> past;
        for (size_t k = 0; common && k < tv.size(); k++)
            if (std::round((tv[k] - tv[0]) / step) + 1 > static_cast<double>(TSDAT_TIME_MAX)) past.push_back(k);
        if (!past.empty() && !o.time_grid) {
            std::vector<std::string> texts;
            for (size_t k : past)
                for (const Sample &s : sheet)
                    if (s.t == tv[k]) {
                        texts.push_back(s.time);
                        break;
                    }
            *why = "the times' common step, " + num(step) + ", would put " + (past.size() == 1 ? "time " : "times ") +
                   some(texts) + (past.size() == 1 ? " at grid point " : " at grid points up to ") +
                   num(std::round((tv.back() - tv[0]) / step) + 1) +
                   ", past the largest time point the programs handle (" + std::to_string(TSDAT_TIME_MAX) +
                   "): round the times to a coarser step, or use --time-grid, which maps the times to their ranks";
            return 0;
        }
        const bool too_fine = !past.empty(); /* with --time-grid: ranks */
        if (too_fine) common = false;
        if (!common && tv.size() > static_cast<size_t>(TSDAT_TIME_MAX)) {
            *why = std::to_string(tv.size()) + " distinct times are more than the programs' grid holds (" +
                   std::to_string(TSDAT_TIME_MAX) + ")";
            return 0;
        }
        for (size_t k = 0; k < tv.size(); k++)
            grid[tv[k]] = common ? static_cast<int>(std::lround((tv[k] - tv[0]) / step)) + 1 : static_cast<int>(k) + 1;
        r->time_rule = common ? "the times are multiples of a common step, " + num(step) +
                                    ": time t goes to (t - " + num(tv[0]) + ") / " + num(step) + " + 1, gaps kept"
                       : too_fine ? "the times' common step, " + num(step) + ", needs more than " +
                                        std::to_string(TSDAT_TIME_MAX) +
                                        " grid points: each time goes to its rank among the distinct times"
                                  : "the times have no common step: each goes to its rank among the distinct times";
    }
    r->times.clear();
    for (double t : tv) {
        std::string first;
        for (const Sample &s : sheet)
            if (s.t == t) {
                first = s.time;
                break;
            }
        r->times.push_back(PrepTime{first, t, grid[t]});
    }

    /* the grid the data file can hold */
    {
        std::set<std::string> labels;
        for (const Sample &s : sheet) labels.insert(s.rep);
        long top = 0;
        for (const auto &g : grid) top = std::max(top, static_cast<long>(g.second));
        if (static_cast<long>(labels.size()) * top > TSDAT_GRID_MAX) {
            *why = std::to_string(labels.size()) + " replicates on a grid of " + std::to_string(top) +
                   " time points are more than the programs hold (" + std::to_string(TSDAT_GRID_MAX) + " entries)";
            return 0;
        }
    }

    /* replicates in natural order, each in time order; a replicate and time given twice */
    std::vector<std::string> reps;
    for (const Sample &s : sheet)
        if (std::find(reps.begin(), reps.end(), s.rep) == reps.end()) reps.push_back(s.rep);
    std::sort(reps.begin(), reps.end(), Prep_natural_less);
    r->replicates = reps;
    struct Column {
        std::string rep;
        int time;
        std::vector<size_t> cols; /* the matrix columns it averages */
    };
    std::vector<Column> out;
    for (const std::string &rep : reps) {
        std::map<int, std::vector<const Sample *>> at;
        for (const Sample &s : sheet)
            if (s.rep == rep) at[grid[s.t]].push_back(&s);
        for (const auto &e : at) {
            if (e.second.size() > 1 && !o.average_duplicates) {
                std::vector<std::string> n;
                for (const Sample *s : e.second) n.push_back(s->name);
                *why = "replicate " + q(rep) + " has time " + e.second[0]->time + " twice (samples " + some(n) +
                       "): give them other replicates or times, or average them with --average-duplicates";
                return 0;
            }
            Column c{rep, e.first, {}};
            for (const Sample *s : e.second) c.cols.push_back(s->col);
            if (c.cols.size() > 1)
                r->notes.push_back("replicate " + q(rep) + " at time " + e.second[0]->time + ": " +
                                   std::to_string(c.cols.size()) + " samples averaged");
            out.push_back(c);
        }
    }

    /* the values, averaged, centred and scaled when asked; as given otherwise */
    const bool transform = o.center || o.scale || o.center_replicates;
    std::ostringstream d, gs;
    d << "replicate";
    for (const Column &c : out) d << '\t' << c.rep;
    d << "\ntime";
    for (const Column &c : out) d << '\t' << c.time;
    d << '\n';
    if (transform) {
        gs << "gene\tcenter\tscale";
        /* with --center-replicates the centre of each replicate, added to the gene's centre */
        if (o.center_replicates)
            for (const std::string &rep : reps) gs << "\tcenter_" << rep;
        gs << '\n';
    }
    for (size_t i = 0; i < names.size(); i++) {
        std::vector<double> v(out.size());
        std::vector<std::string> t(out.size());
        for (size_t k = 0; k < out.size(); k++) {
            double s = 0;
            int n = 0;
            for (size_t c : out[k].cols)
                if (!std::isnan(val[i][c])) s += val[i][c], n++;
            v[k] = n > 0 ? s / n : NAN;
            t[k] = out[k].cols.size() == 1 ? text[i][out[k].cols[0]] : (n > 0 ? num(v[k]) : "NA");
        }
        double mean = 0, sd = 1;
        int n = 0;
        for (double x : v)
            if (!std::isnan(x)) mean += x, n++;
        mean /= n;
        if (o.scale) {
            double ss = 0;
            for (double x : v)
                if (!std::isnan(x)) ss += (x - mean) * (x - mean);
            sd = n > 1 ? std::sqrt(ss / (n - 1)) : 0.0;
            if (!(sd > 0)) {
                *why = "gene " + q(names[i]) + " does not vary, so --scale cannot divide it by its standard deviation";
                return 0;
            }
        }
        const double center = o.center && !o.center_replicates ? mean : 0.0;
        /* the mean of each replicate's observed values, for --center-replicates */
        std::map<std::string, double> rc;
        if (o.center_replicates)
            for (const std::string &rep : reps) {
                double s = 0;
                int m = 0;
                for (size_t k = 0; k < out.size(); k++)
                    if (out[k].rep == rep && !std::isnan(v[k])) s += v[k], m++;
                rc[rep] = m > 0 ? s / m : 0.0;
            }
        d << names[i];
        for (size_t k = 0; k < out.size(); k++) {
            const double c = o.center_replicates ? rc[out[k].rep] : center;
            const double w = transform ? (v[k] - c) / sd : v[k];
            if (!std::isnan(v[k]) && !std::isfinite(w)) {
                *why = "the values of gene " + q(names[i]) + " are too large to average, centre or scale (the result "
                       "is not a finite number)";
                return 0;
            }
            d << '\t' << (std::isnan(v[k]) ? std::string("NA") : transform ? num(w) : t[k]);
        }
        d << '\n';
        if (transform) {
            gs << names[i] << '\t' << num(center) << '\t' << num(sd);
            if (o.center_replicates)
                for (const std::string &rep : reps) gs << '\t' << num(rc[rep]);
            gs << '\n';
        }
    }
    r->data = d.str();
    r->gene_stats = gs.str();
    return 1;
}
