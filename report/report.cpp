#include "report/report.h"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <sstream>
#include <sys/stat.h>
#include <vector>

#include <nlohmann/json.hpp>

#include "util/file_text.h"
#include "util/tsv.h"
#include "util/util.h"

using json = nlohmann::json;

const char *const REPORT_LIBRARIES[4] = {"vega.min.js", "vega-lite.min.js", "vega-embed.min.js", "cytoscape.min.js"};

namespace {

bool read_text(const std::string &path, std::string *text) { return FileText_read(path.c_str(), text) == TRUE; }

/* The lines of a tab-separated file, each split into cells (no line: not there). */
bool read_cells(const std::string &path, std::vector<std::vector<std::string>> *rows)
{
    std::string text;
    if (!read_text(path, &text)) return false;
    rows->clear();
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty()) continue;
        std::vector<std::string> c;
        std::istringstream l(line);
        for (std::string cell; std::getline(l, cell, '\t');) c.push_back(Tsv_unquote(cell));
        if (!line.empty() && line.back() == '\t') c.push_back("");
        rows->push_back(c);
    }
    return true;
}

/* A cell as a JSON value: a number when the whole cell is one, null for NA or empty, the text
 * otherwise. */
json value_of(const std::string &c)
{
    if (c.empty() || c == "NA" || c == "NaN") return nullptr;
    char *end = nullptr;
    double v = strtod(c.c_str(), &end);
    if (end != c.c_str() && *end == '\0') {
        if (std::isfinite(v)) return v;
        return nullptr;
    }
    return c;
}

/* The cells of a row from column `first` on, each as value_of gives it. */
json values_from(const std::vector<std::string> &row, size_t first)
{
    json v = json::array();
    for (size_t j = first; j < row.size(); j++) v.push_back(value_of(row[j]));
    return v;
}

/* The cells of a header row from column `first` on, as the whole numbers they label. */
json ints_from(const std::vector<std::string> &row, size_t first)
{
    json v = json::array();
    for (size_t j = first; j < row.size(); j++) v.push_back(atoi(row[j].c_str()));
    return v;
}

/* A file with a header line as {columns, rows}; false when it is not there. */
bool table_of(const std::string &path, json *out)
{
    std::vector<std::vector<std::string>> r;
    if (!read_cells(path, &r) || r.empty()) return false;
    json rows = json::array();
    for (size_t i = 1; i < r.size(); i++) rows.push_back(values_from(r[i], 0));
    *out = {{"columns", r[0]}, {"rows", rows}};
    return true;
}

/* The rows of an em_trace table kept for the chart: every point of a start of at most 400, else
 * its first 100, then evenly spaced ones (about 300) and its last; "points" is how many there were. */
void thin_trace(json *t)
{
    const size_t head = 100, most = 400, spaced = 300;
    json kept = json::array();
    const json &rows = (*t)["rows"];
    for (size_t a = 0; a < rows.size();) {
        size_t b = a;
        while (b < rows.size() && rows[b][0] == rows[a][0]) b++;
        const size_t n = b - a, step = n <= most ? 1 : (n - head + spaced - 1) / spaced;
        for (size_t i = 0; i < n; i++)
            if (n <= most || i < head || (i - head) % step == 0 || i == n - 1) kept.push_back(rows[a + i]);
        a = b;
    }
    (*t)["points"] = rows.size();
    (*t)["rows"] = kept;
}

bool exists(const std::string &path)
{
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

/* The names in column col of the first `rows` rows of a table. */
void names_of(const json &table, size_t col, size_t rows, std::set<std::string> *names)
{
    size_t k = 0;
    for (const json &row : table["rows"]) {
        if (k++ >= rows) break;
        if (row.size() > col && row[col].is_string()) names->insert(row[col].get<std::string>());
    }
}

} // namespace

std::string Report_document(const std::string &dir, std::string *notes)
{
    json d = json::object();
    const std::string p = dir + "/";
    char *real = realpath(dir.c_str(), nullptr);
    std::string base = real != nullptr ? real : dir;
    free(real);
    while (base.size() > 1 && base.back() == '/') base.pop_back();
    d["name"] = base.substr(base.rfind('/') == std::string::npos ? 0 : base.rfind('/') + 1);
    std::vector<std::vector<std::string>> r;
    if (read_cells(p + "KORVEL-EM.set", &r)) {
        json s = json::array();
        for (const auto &row : r) {
            std::string what; /* the description, tabs in it kept */
            for (size_t j = 1; j < row.size(); j++) what += (j > 1 ? "\t" : "") + row[j];
            s.push_back({row.empty() ? "" : row[0], what});
        }
        d["settings"] = s;
    }
    if (read_cells(p + "bic.dat", &r) && !r.empty()) d["bic"] = r[0];
    json t;
    for (const char *f : {"starts.tsv", "em_trace.tsv", "modules.tsv", "module_network.tsv", "module_nodes.tsv",
                          "network_edges.tsv", "network_nodes.tsv", "gene_edges.tsv"}) {
        if (!exists(p + f)) continue;
        if (table_of(p + f, &t)) {
            if (std::string(f) == "em_trace.tsv") thin_trace(&t);
            std::string key = f;
            d[key.substr(0, key.find('.'))] = t;
        } else {
            *notes += std::string(f) + " could not be read; left out.\n";
        }
    }
    if (table_of(p + "scan/scan.tsv", &t)) {
        json links = json::array();
        for (const json &row : t["rows"]) {
            std::string k = row[0].is_number() ? std::to_string(row[0].get<int>()) : "";
            links.push_back(exists(p + "scan/sdim-" + k) ? "scan/sdim-" + k + "/" REPORT_FILE : "");
        }
        t["links"] = links;
        d["scan"] = t;
    }
    /* the smoothed states: replicate and time of every column, then one line per module */
    if (read_cells(p + "state_smoothing.dat", &r) && r.size() >= 3) {
        json mods = json::array();
        for (size_t i = 2; i < r.size(); i++) mods.push_back(values_from(r[i], 1));
        d["states"] = {{"replicate", ints_from(r[0], 1)}, {"time", ints_from(r[1], 1)}, {"modules", mods}};
    }
    /* the module display: the listed genes' measured profiles */
    if (read_cells(p + "module_display.dat", &r) && r.size() >= 2) {
        json entries = json::array();
        for (size_t i = 2; i < r.size(); i++)
            entries.push_back({{"label", r[i][0]}, {"gene", r[i].size() > 1 ? r[i][1] : ""}, {"values", values_from(r[i], 2)}});
        d["display"] = {{"replicate", ints_from(r[0], 2)}, {"time", ints_from(r[1], 2)}, {"entries", entries}};
    }
    /* the measured profiles of the genes the networks show */
    std::set<std::string> shown;
    /* the genes of the strongest gene edges (the file is sorted), and every listed gene */
    const size_t strongest = 2000;
    if (d.contains("gene_edges")) names_of(d["gene_edges"], 0, strongest, &shown), names_of(d["gene_edges"], 1, strongest, &shown);
    if (d.contains("network_nodes")) names_of(d["network_nodes"], 0, SIZE_MAX, &shown);
    std::string data_file = exists(p + "data.txt") ? p + "data.txt" : p + "../../data.txt";
    if (!shown.empty() && read_cells(data_file, &r) && r.size() >= 3) {
        json labels = json::array(), genes = json::object();
        for (size_t j = 1; j < r[0].size(); j++) labels.push_back(r[0][j]);
        for (size_t i = 2; i < r.size(); i++)
            if (!r[i].empty() && shown.count(r[i][0])) genes[r[i][0]] = values_from(r[i], 1);
        d["profiles"] = {{"replicate", labels}, {"time", values_from(r[1], 1)}, {"genes", genes}};
    }
    return d.dump();
}

int Report_page(const std::string &assets, const std::string &document, std::string *page, std::string *why)
{
    std::string tpl;
    if (!read_text(assets + "/" REPORT_TEMPLATE, &tpl)) {
        *why = "the page template " + assets + "/" REPORT_TEMPLATE + " is missing";
        return 0;
    }
    std::string libs;
    for (const char *lib : REPORT_LIBRARIES) {
        std::string js;
        if (!read_text(assets + "/" + lib, &js)) {
            *why = "the browser library " + assets + "/" + lib + " is missing (the build installs it with npm ci)";
            return 0;
        }
        if (js.find("</script") != std::string::npos) {
            *why = std::string("the browser library ") + lib + " holds \"</script\" and cannot be inlined";
            return 0;
        }
        libs += std::string("<script id=\"korvel-lib-") + lib + "\">\n" + js + "\n</script>\n";
    }
    /* no character of the document can end its script or start markup: < > & as JSON escapes */
    std::string doc;
    for (char c : document) {
        if (c == '<')
            doc += "\\u003c";
        else if (c == '>')
            doc += "\\u003e";
        else if (c == '&')
            doc += "\\u0026";
        else
            doc += c;
    }
    const std::string libs_mark = "<!--KORVEL:LIBRARIES-->", data_mark = "<!--KORVEL:DOCUMENT-->";
    size_t a = tpl.find(libs_mark), b = tpl.find(data_mark);
    if (a == std::string::npos || b == std::string::npos || b < a) {
        *why = "the page template " + assets + "/" REPORT_TEMPLATE + " lacks its placeholders";
        return 0;
    }
    *page = tpl.substr(0, a) + libs + tpl.substr(a + libs_mark.size(), b - a - libs_mark.size()) +
            "<script type=\"application/json\" id=\"korvel-document\">" + doc + "</script>" +
            tpl.substr(b + data_mark.size());
    return 1;
}
