/* KORVEL-GNET's exports read by real readers: pandas reads every TSV with its documented header,
 * networkx reads the GraphML; every edge weight equals the matching entry of gnet_display.dat in
 * the stated direction, modules.tsv equals the projection matrix, module_network.tsv the system
 * matrix, and the GraphML and the TSV files describe the same graph; gene names with quotes, <, &,
 * spaces and non-ASCII letters come out unchanged. Skipped without python3, pandas and networkx. */
#include <map>
#include <string>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

const char *const kPython = "/usr/bin/python3";

/* The checks, run in the result directory; prints "ok" and the counts, or raises. */
const char *const kCheck = R"PY(
import csv, math
import networkx as nx
import pandas as pd

def near(a, b, tol):
    assert abs(a - b) <= tol * (1 + abs(b)), (a, b)

psi = [[float(x) for x in l.split('\t')] for l in open('projection_matrix.dat') if l.strip()]
F = [[float(x) for x in l.split('\t')] for l in open('system_matrix.dat') if l.strip()]
eig = [float(l) for l in open('eigen.dat') if l.strip()]
names = [l.split('\t')[0] for k, l in enumerate(open('data.txt', encoding='utf-8')) if k >= 2]

m = pd.read_csv('modules.tsv', sep='\t', keep_default_na=False, na_values=[], float_precision='round_trip')
assert list(m.columns) == ['gene'] + ['module_%d' % (k + 1) for k in range(len(psi))] + ['top_module', 'top_sign']
assert list(m['gene']) == names
for i, row in m.iterrows():
    col = [psi[k][i] for k in range(len(psi))]
    for k in range(len(psi)):
        assert row['module_%d' % (k + 1)] == col[k]
    top = max(range(len(col)), key=lambda k: (abs(col[k]), -k))
    assert row['top_module'] == top + 1 and row['top_sign'] == ('-' if col[top] < 0 else '+')

# the display: a header of names, then rows "m(+)", name, G(r, c) for every column c
disp = list(csv.reader(open('gnet_display.dat', encoding='utf-8'), delimiter='\t', quoting=csv.QUOTE_NONE))
cols = disp[0][2:]
want = {}
for row in disp[1:]:
    for c, v in zip(cols, row[2:]):
        want[(c, row[1])] = float(v)          # source c, target r
e = pd.read_csv('network_edges.tsv', sep='\t', keep_default_na=False, na_values=[], float_precision='round_trip')
assert list(e.columns) == ['source', 'target', 'weight', 'source_modules', 'target_modules']
listed = sorted(set(cols))
assert len(e) == len(listed) ** 2
assert (e['weight'].abs().diff().dropna() <= 0).all()
for s, t, w in zip(e['source'], e['target'], e['weight']):
    near(w, want[(s, t)], 1e-13)
nodes = pd.read_csv('network_nodes.tsv', sep='\t', keep_default_na=False, na_values=[], float_precision='round_trip')
assert list(nodes.columns) == ['gene', 'lists', 'coefficients', 'top_module']
assert sorted(nodes['gene']) == listed

g = nx.read_graphml('network.graphml')
assert g.is_directed()
assert sorted(d['name'] for _, d in g.nodes(data=True)) == listed
byname = {d['name']: n for n, d in g.nodes(data=True)}
for s, t, w in zip(e['source'], e['target'], e['weight']):
    assert g[byname[s]][byname[t]]['weight'] == w
for gene, lists in zip(nodes['gene'], nodes['lists']):
    assert g.nodes[byname[gene]]['lists'] == lists

mn = pd.read_csv('module_network.tsv', sep='\t', float_precision='round_trip')
assert list(mn.columns) == ['source', 'target', 'weight'] and len(mn) == len(F) ** 2
for s, t, w in zip(mn['source'], mn['target'], mn['weight']):
    near(w, F[int(t.split('_')[1]) - 1][int(s.split('_')[1]) - 1], 1e-15)
mnodes = pd.read_csv('module_nodes.tsv', sep='\t', float_precision='round_trip')
assert list(mnodes['eigen']) == eig
print('ok', len(m), len(e), g.number_of_nodes(), g.number_of_edges())
)PY";

TEST(KorvelGnetExport, RealReadersFindTheDisplaysNetworkWithEveryNameIntact)
{
    TempDir probe;
    if (run_program(kPython, probe.path(), {}, {"-c", "import pandas, networkx"}).status != 0)
        GTEST_SKIP() << "python3 with pandas and networkx is missing (Debian python3-pandas python3-networkx)";
    TempDir d;
    /* the genes get names a markup or a table could break on */
    const char *odd[] = {"g\"quoted\"", "a<b&c>", "Ünïcödé-β", "two words", "semi;colon", "back\\slash"};
    std::map<int, std::string> names;
    for (int k = 0; k < 6; k++) names[4 * (k + 1)] = odd[k];
    write_file(d.file("data.txt"), with_gene_names(small_data_text(30, 9), names));
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(3, 2, 200, 2)));
    write_file(d.file("KORVEL-GNET.set"), "12\n");
    ASSERT_EQ(run_program(program_path("KORVEL-EM"), d.path()).status, 0);
    RunResult g = run_program(program_path("KORVEL-GNET"), d.path());
    ASSERT_EQ(g.status, 0) << g.err;
    RunResult r = run_program(kPython, d.path(), {}, {"-c", kCheck});
    EXPECT_EQ(r.out.substr(0, 3), "ok ") << r.out << r.err;
    for (const char *name : odd) {
        if (std::string(name).find('"') != std::string::npos) continue; /* quoted in the TSV */
        EXPECT_NE(read_file(d.file("modules.tsv")).find(name), std::string::npos) << name;
    }
    EXPECT_NE(read_file(d.file("network.graphml")).find("a&lt;b&amp;c&gt;"), std::string::npos);
}

} // namespace
