/*
 * Writes the projection, the selection and the networks as tab-separated tables, and the gene
 * network also as GraphML. Gnet_listed first folds the entries of sel into one record per distinct
 * object, and the edge, node and GraphML writers address genes by their place in that result.
 * listed_edges turns G into directed edges, so the edge table and the GraphML document list them
 * in the same order. The table writers do not look at the result of their writes, while
 * Gnet_write_graphml reports success or failure to its caller.
 */
#include "gnet/gnet_export.h"

#include <algorithm>
#include <cerrno>
#include <cmath>

#include <libxml/xmlwriter.h>

#include "util/tsv.h"
#include "util/util.h"

namespace {

/* libxml2's messages are not ours to print: a failed write is reported through the stream. */
void gnet_xml_quiet(void *, const char *, ...) {}

/* The writer's output into the stream in pieces smaller than its buffer, so that a write that
 * fails leaves the stream holding what it could not write and its flush names the reason. */
struct GnetXmlOut {
    // Borrowed from the caller of Gnet_write_graphml.
    FILE *fp;
    int err; /* errno of the first failed write, 0 none */
};

// The write callback of libxml2: it returns the number of bytes taken, or -1 on failure. A len of
// 1200 goes out as 512, 512 and 176 bytes.
int gnet_xml_write(void *ctx, const char *buf, int len)
{
    GnetXmlOut *o = static_cast<GnetXmlOut *>(ctx);
    for (int k = 0; k < len; k += 512) {
        size_t n = static_cast<size_t>(std::min(512, len - k));
        if (fwrite(buf + k, 1, n, o->fp) != n) {
            // Only the first reason is kept, since later calls may fail for another one.
            if (o->err == 0) o->err = errno;
            return -1;
        }
    }
    return len;
}

// Called when the output buffer is closed; the stream belongs to the caller, so there is nothing
// to close, and 0 means success.
int gnet_xml_close(void *) { return 0; }

// Seventeen significant digits let a reader recover the exact double. The longest finite result
// has 24 characters, such as -2.2250738585072014e-308, so it fits the buffer.
std::string num(double v)
{
    char buf[40];
    snprintf(buf, sizeof buf, "%.17g", v);
    return buf;
}

/* The module of the largest |coefficient| of object i (1-based; the first on a tie). */
int top_module(const Gmat *Psi, size_t i)
{
    // The strict comparison below keeps the earlier row on a tie: coefficients -0.9, 0.4, 0.9 give
    // module 1. Psi needs at least one row.
    size_t best = 0;
    for (size_t k = 1; k < Psi->size1; k++)
        if (std::fabs(gsl_matrix_get(Psi, k, i)) > std::fabs(gsl_matrix_get(Psi, best, i))) best = k;
    return static_cast<int>(best) + 1;
}

// A list number q holds the module in q / 2 and the sign in its parity, even for "+": lists 0 and
// 3 give "1(+);2(-)".
std::string lists_text(const std::vector<int> &lists)
{
    std::string t;
    for (int q : lists) t += (t.empty() ? "" : ";") + std::to_string(q / 2 + 1) + (q % 2 == 0 ? "(+)" : "(-)");
    return t;
}

// Runs through lists in the same order as lists_text, so the nth coefficient belongs to the nth
// label. gene is the object index, a column of Psi, not a place in GnetListed.
std::string coefficients_text(const Gmat *Psi, int gene, const std::vector<int> &lists)
{
    std::string t;
    for (int q : lists)
        t += (t.empty() ? "" : ";") + num(gsl_matrix_get(Psi, static_cast<size_t>(q / 2), static_cast<size_t>(gene)));
    return t;
}

/* The edges among the listed genes: (weight, source index, target index) into GnetListed, sorted
 * by |weight|, then by source, then by target. */
struct ListedEdge {
    double w;
    size_t s, t;
};
std::vector<ListedEdge> listed_edges(const GnetListed &g, const Gmat *G)
{
    std::vector<ListedEdge> e;
    // The column of G is the source and the row the target. Every ordered pair is kept, self-edges
    // and zero weights included, so 3 genes give 9 edges.
    for (size_t s = 0; s < g.gene.size(); s++)
        for (size_t t = 0; t < g.gene.size(); t++)
            e.push_back({gsl_matrix_get(G, static_cast<size_t>(g.row[t]), static_cast<size_t>(g.row[s])), s, t});
    // Strongest first whatever the sign: weights -2 and 2 tie and fall back to source and target.
    std::stable_sort(e.begin(), e.end(), [](const ListedEdge &a, const ListedEdge &b) {
        double x = std::fabs(a.w), y = std::fabs(b.w);
        if (x != y) return x > y;
        return a.s != b.s ? a.s < b.s : a.t < b.t;
    });
    return e;
}

} // namespace

// For sel 4, 7, 7, 2 and L = 1 the genes are 4, 7, 2, their first rows 0, 1, 3 and their lists
// {0}, {1, 2}, {3}. Genes keep the order of first appearance.
GnetListed Gnet_listed(const Iary *sel, int L)
{
    REQUIRE(sel != nullptr && L >= 1);
    GnetListed g;
    std::vector<int> where; /* object -> its place in g, grown as needed */
    for (int r = 0; r < Iary_get_size(sel); r++) {
        const int i = Iary_get(sel, r);
        // The value -1 marks an object not met yet. Indices must not be negative, as they are cast
        // to size_t.
        if (static_cast<size_t>(i) >= where.size()) where.resize(static_cast<size_t>(i) + 1, -1);
        if (where[static_cast<size_t>(i)] < 0) {
            where[static_cast<size_t>(i)] = static_cast<int>(g.gene.size());
            // gene, row and lists grow together, so one place indexes all three.
            g.gene.push_back(i);
            g.row.push_back(r);
            g.lists.emplace_back();
        }
        // With L = 2, entry 6 lies in the second module (6 / 4 = 1) at remainder 2, which gives
        // list 1 * 2 + 1 = 3, its "-" list.
        g.lists[static_cast<size_t>(where[static_cast<size_t>(i)])].push_back((r / (2 * L)) * 2 + (r % (2 * L) < L ? 0 : 1));
    }
    return g;
}

void Gnet_write_modules(FILE *fp, const TSdatA *Ys, const Gmat *Psi)
{
    REQUIRE(fp != nullptr && Ys != nullptr && Psi != nullptr);
    REQUIRE(static_cast<int>(Psi->size2) == TSdatA_get_nobj(Ys));
    fputs("gene", fp);
    for (size_t k = 0; k < Psi->size1; k++) fprintf(fp, "\tmodule_%zu", k + 1);
    fputs("\ttop_module\ttop_sign\n", fp);
    for (size_t i = 0; i < Psi->size2; i++) {
        fputs(Tsv_cell(TSdatA_get_name(Ys, static_cast<int>(i))).c_str(), fp);
        for (size_t k = 0; k < Psi->size1; k++) fprintf(fp, "\t%s", num(gsl_matrix_get(Psi, k, i)).c_str());
        const int top = top_module(Psi, i);
        // top_module compares absolute values, so the sign is read back from the coefficient, at
        // row top - 1 because top counts from 1. Zero counts as "+".
        fprintf(fp, "\t%d\t%c\n", top, gsl_matrix_get(Psi, static_cast<size_t>(top - 1), i) < 0 ? '-' : '+');
    }
}

void Gnet_write_network_edges(FILE *fp, const TSdatA *Ys, const Iary *sel, const Gmat *G, int L)
{
    REQUIRE(fp != nullptr && Ys != nullptr && sel != nullptr && G != nullptr);
    const GnetListed g = Gnet_listed(sel, L);
    fputs("source\ttarget\tweight\tsource_modules\ttarget_modules\n", fp);
    for (const ListedEdge &e : listed_edges(g, G))
        fprintf(fp, "%s\t%s\t%s\t%s\t%s\n", Tsv_cell(TSdatA_get_name(Ys, g.gene[e.s])).c_str(),
                Tsv_cell(TSdatA_get_name(Ys, g.gene[e.t])).c_str(), num(e.w).c_str(), lists_text(g.lists[e.s]).c_str(),
                lists_text(g.lists[e.t]).c_str());
}

void Gnet_write_network_nodes(FILE *fp, const TSdatA *Ys, const Gmat *Psi, const Iary *sel, int L)
{
    REQUIRE(fp != nullptr && Ys != nullptr && Psi != nullptr && sel != nullptr);
    const GnetListed g = Gnet_listed(sel, L);
    fputs("gene\tlists\tcoefficients\ttop_module\n", fp);
    // k is a place in g, while Psi and the names are addressed by the object index g.gene[k].
    for (size_t k = 0; k < g.gene.size(); k++)
        fprintf(fp, "%s\t%s\t%s\t%d\n", Tsv_cell(TSdatA_get_name(Ys, g.gene[k])).c_str(), lists_text(g.lists[k]).c_str(),
                coefficients_text(Psi, g.gene[k], g.lists[k]).c_str(), top_module(Psi, static_cast<size_t>(g.gene[k])));
}

// Returns TRUE only if every checked writer call succeeded and the sink recorded no error. err may
// be null; FALSE with *err at 0 means that no errno was recorded, as when the writer cannot be
// created.
int Gnet_write_graphml(FILE *fp, const TSdatA *Ys, const Gmat *Psi, const Iary *sel, const Gmat *G, int L, int *err)
{
    REQUIRE(fp != nullptr && Ys != nullptr && Psi != nullptr && sel != nullptr && G != nullptr);
    const GnetListed g = Gnet_listed(sel, L);
    // This handler stays in force after the return.
    xmlSetGenericErrorFunc(nullptr, gnet_xml_quiet);
    GnetXmlOut sink{fp, 0};
    if (err != nullptr) *err = 0;
    // The buffer keeps a pointer to sink, so it must be closed before sink goes out of scope.
    xmlOutputBufferPtr out = xmlOutputBufferCreateIO(gnet_xml_write, gnet_xml_close, &sink, nullptr);
    if (out == nullptr) return FALSE;
    xmlTextWriterPtr w = xmlNewTextWriter(out);
    if (w == nullptr) {
        // The writer takes over the buffer only when it is created, so here it still has to be
        // closed by hand.
        xmlOutputBufferClose(out);
        return FALSE;
    }
    auto X = [](const char *s) { return reinterpret_cast<const xmlChar *>(s); };
    bool ok = true;
    // A negative result is an error in libxml2. Once ok is false it stays false, and the calls
    // simply run on to the common cleanup.
    auto check = [&ok](int rc) { ok = ok && rc >= 0; };
    check(xmlTextWriterSetIndent(w, 1));
    check(xmlTextWriterStartDocument(w, nullptr, "UTF-8", nullptr));
    check(xmlTextWriterStartElement(w, X("graphml")));
    check(xmlTextWriterWriteAttribute(w, X("xmlns"), X("http://graphml.graphdrawing.org/xmlns")));
    // Each row holds id, for, attr.name and attr.type; the ids must match the keys passed to data
    // below.
    const char *keys[][4] = {{"name", "node", "name", "string"},
                             {"lists", "node", "lists", "string"},
                             {"coefficients", "node", "coefficients", "string"},
                             {"top_module", "node", "top_module", "int"},
                             {"weight", "edge", "weight", "double"}};
    for (const auto &k : keys) {
        check(xmlTextWriterStartElement(w, X("key")));
        check(xmlTextWriterWriteAttribute(w, X("id"), X(k[0])));
        check(xmlTextWriterWriteAttribute(w, X("for"), X(k[1])));
        check(xmlTextWriterWriteAttribute(w, X("attr.name"), X(k[2])));
        check(xmlTextWriterWriteAttribute(w, X("attr.type"), X(k[3])));
        check(xmlTextWriterEndElement(w));
    }
    check(xmlTextWriterStartElement(w, X("graph")));
    check(xmlTextWriterWriteAttribute(w, X("id"), X("G")));
    check(xmlTextWriterWriteAttribute(w, X("edgedefault"), X("directed")));
    // WriteString escapes markup characters, so gene names are passed as they are, without
    // Tsv_cell.
    auto data = [&](const char *key, const std::string &value) {
        check(xmlTextWriterStartElement(w, X("data")));
        check(xmlTextWriterWriteAttribute(w, X("key"), X(key)));
        check(xmlTextWriterWriteString(w, X(value.c_str())));
        check(xmlTextWriterEndElement(w));
    };
    for (size_t k = 0; k < g.gene.size(); k++) {
        check(xmlTextWriterStartElement(w, X("node")));
        // The id comes from the place in g, which the edges below use for source and target, so it
        // is unique even if two genes share a name.
        check(xmlTextWriterWriteAttribute(w, X("id"), X(("n" + std::to_string(k)).c_str())));
        data("name", TSdatA_get_name(Ys, g.gene[k]));
        data("lists", lists_text(g.lists[k]));
        data("coefficients", coefficients_text(Psi, g.gene[k], g.lists[k]));
        data("top_module", std::to_string(top_module(Psi, static_cast<size_t>(g.gene[k]))));
        check(xmlTextWriterEndElement(w));
    }
    for (const ListedEdge &e : listed_edges(g, G)) {
        check(xmlTextWriterStartElement(w, X("edge")));
        check(xmlTextWriterWriteAttribute(w, X("source"), X(("n" + std::to_string(e.s)).c_str())));
        check(xmlTextWriterWriteAttribute(w, X("target"), X(("n" + std::to_string(e.t)).c_str())));
        data("weight", num(e.w));
        check(xmlTextWriterEndElement(w));
    }
    // Also closes the graph and graphml elements, which are still open.
    check(xmlTextWriterEndDocument(w));
    check(xmlTextWriterFlush(w));
    xmlFreeTextWriter(w); /* closes the output buffer; fp stays open */
    // Read after the writer is freed, because closing the buffer may still write and fail.
    if (err != nullptr) *err = sink.err;
    return ok && sink.err == 0 ? TRUE : FALSE;
}

void Gnet_write_module_network(FILE *fp, const Gmat *F)
{
    REQUIRE(fp != nullptr && F != nullptr);
    fputs("source\ttarget\tweight\n", fp);
    // As in G, the column is the source: F(1, 0) is the edge from module_1 to module_2. Edges are
    // grouped by source and not sorted by weight.
    for (size_t l = 0; l < F->size2; l++)
        for (size_t k = 0; k < F->size1; k++)
            fprintf(fp, "module_%zu\tmodule_%zu\t%s\n", l + 1, k + 1, num(gsl_matrix_get(F, k, l)).c_str());
}

void Gnet_write_module_nodes(FILE *fp, const Gvec *eigen)
{
    REQUIRE(fp != nullptr && eigen != nullptr);
    fputs("module\teigen\n", fp);
    // Numbered from 1 like the names in the module network, so the two tables join on module.
    for (size_t k = 0; k < eigen->size; k++) fprintf(fp, "module_%zu\t%s\n", k + 1, num(gsl_vector_get(eigen, k)).c_str());
}
