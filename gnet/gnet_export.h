/* GnetExport: the network display's results in forms other programs read: every gene's module
 * coefficients (modules.tsv), the gene network among the listed genes as an edge list, a node
 * list and GraphML (network_edges.tsv, network_nodes.tsv, network.graphml), and the module network
 * (module_network.tsv, module_nodes.tsv). Direction: x(t) = F x(t-1), so F(k, l) is module l at
 * t-1 acting on module k at t, and G(r, c) is gene c acting on gene r: the edge from source c to
 * target r carries G(r, c). Text cells are written as util/tsv.h says. */
#ifndef KORVEL_GNET_GNET_EXPORT_H
#define KORVEL_GNET_GNET_EXPORT_H

#include <cstdio>
#include <string>
#include <vector>

#include "numeric/gsl_myext.h"
#include "tsdat/tsdat.h"
#include "util/iary.h"

/* The distinct genes of a selection (Gnet_select) in the order they first appear, each with the
 * lists it stands in. */
struct GnetListed {
    std::vector<int> gene;               /* object index */
    std::vector<int> row;                /* its first entry in the selection (its row of G) */
    std::vector<std::vector<int>> lists; /* per gene: module * 2 + (0 for "+", 1 for "-"), in selection order */
};
GnetListed Gnet_listed(const Iary *sel, int L);

/* modules.tsv: header gene, module_1 .. module_s, top_module, top_sign; one row per gene of Ys in
 * file order: its column of Psi (s x nobj), "%.17g", the module of the largest |coefficient| (the
 * first on a tie) and the sign of that coefficient ("+" or "-"). */
void Gnet_write_modules(FILE *fp, const TSdatA *Ys, const Gmat *Psi);
/* network_edges.tsv: header source, target, weight, source_modules, target_modules; one row per
 * ordered pair of listed genes, self-pairs included, with weight G(r, c) ("%.17g") of G over the
 * selection sel (Gnet_network), sorted by |weight| (largest first), then by the order of the
 * genes' first appearance. The module lists read "1(+);3(-)". */
void Gnet_write_network_edges(FILE *fp, const TSdatA *Ys, const Iary *sel, const Gmat *G, int L);
/* network_nodes.tsv: header gene, lists, coefficients, top_module; one row per listed gene in the
 * order of first appearance: its lists, its coefficient in each ("%.17g", ";" between them) and
 * its top module as in modules.tsv. */
void Gnet_write_network_nodes(FILE *fp, const TSdatA *Ys, const Gmat *Psi, const Iary *sel, int L);
/* network.graphml: the same directed graph in GraphML, node attributes name, lists,
 * coefficients and top_module, edge attribute weight; FALSE when the writer fails, with *err
 * (when not null) the errno of a failed write of fp, 0 when the failure was the writer's own
 * (libxml2 prints nothing). */
int Gnet_write_graphml(FILE *fp, const TSdatA *Ys, const Gmat *Psi, const Iary *sel, const Gmat *G, int L, int *err);
/* module_network.tsv: header source, target, weight; one row per ordered pair of modules, source
 * module_l and target module_k with weight F(k, l), in the order of l, then k. */
void Gnet_write_module_network(FILE *fp, const Gmat *F);
/* module_nodes.tsv: header module, eigen; one row per module. */
void Gnet_write_module_nodes(FILE *fp, const Gvec *eigen);

#endif
