/* KORVEL-REPORT opened in a real browser (headless Chromium, the network off): the page of a fit
 * with its network and edges, and the pages of a scan, draw every view with no error logged,
 * hold the genes and edges of the files, and keep every gene name as text, markup in a name
 * included, and carry the data's missing cells as null. A screenshot of each page is kept under the
 * build folder (report-screenshots/) for a person to look at. Skipped without Chromium (Debian
 * chromium, or KORVEL_CHROMIUM naming it). */
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <regex>
#include <tuple>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "tests/common/settings_text.h"
#include "tests/common/testutil.h"

namespace {

std::string chromium()
{
    const char *env = getenv("KORVEL_CHROMIUM");
    if (env != nullptr && *env != '\0') return env;
    for (const char *p : {"/usr/bin/chromium", "/usr/bin/chromium-browser"})
        if (access(p, X_OK) == 0) return p;
    return "";
}

struct Page {
    std::string dom, log;
};

/* The DOM of the page after its scripts ran, and the browser's log; a screenshot kept as name. */
Page open_page(const std::string &html, const std::string &name)
{
    TempDir profile, out;
    std::vector<std::string> common = {"--headless", "--disable-gpu", "--no-first-run", "--disable-background-networking",
                                       "--disable-component-update", "--disable-sync", "--user-data-dir=" + profile.path(),
                                       "--run-all-compositor-stages-before-draw", "--virtual-time-budget=30000",
                                       "--enable-logging=stderr", "--v=0", "--hide-scrollbars"};
    if (geteuid() == 0) common.push_back("--no-sandbox");
    std::vector<std::string> dump = common;
    dump.push_back("--dump-dom");
    dump.push_back("file://" + html);
    RunResult r = run_program(chromium(), out.path(), {}, dump);
    EXPECT_EQ(r.status, 0) << r.err;
    const std::string shots = std::string(KORVEL_BIN_DIR) + "/report-screenshots";
    mkdir(shots.c_str(), 0755);
    std::vector<std::string> shot = common;
    shot.push_back("--window-size=1400,4000");
    shot.push_back("--screenshot=" + shots + "/" + name + ".png");
    shot.push_back("file://" + html);
    run_program(chromium(), out.path(), {}, shot);
    return {r.out, r.err};
}

/* The views drawn and expected and the errors the page counted, from its body element. */
void expect_every_view_drawn(const Page &p, int views, const std::string &what)
{
    std::smatch body, m[3];
    ASSERT_TRUE(std::regex_search(p.dom, body, std::regex("<body [^>]*>"))) << what;
    const std::string b = body.str();
    const char *names[3] = {"data-views-expected", "data-views", "data-errors"};
    for (int k = 0; k < 3; k++)
        ASSERT_TRUE(std::regex_search(b, m[k], std::regex(std::string(" ") + names[k] + "=\"(\\d+)\"")))
            << what << ": the page never finished drawing: " << b;
    EXPECT_EQ(m[0][1], std::to_string(views)) << what;
    EXPECT_EQ(m[1][1], m[0][1]) << what << ": views drawn";
    EXPECT_EQ(m[2][1], "0") << what << ": errors on the page";
    std::istringstream log(p.log);
    for (std::string line; std::getline(log, line);) {
        bool console = line.find("CONSOLE") != std::string::npos;
        EXPECT_FALSE(console && (line.find("ERROR") != std::string::npos || line.find("Uncaught") != std::string::npos ||
                                 line.find("KORVEL report:") != std::string::npos))
            << what << ": " << line;
        EXPECT_EQ(line.find("net::ERR"), std::string::npos) << what << ": the page asked the network: " << line;
    }
}

/* The data text with cells replaced: (line, column, text), both counted from 0. */
std::string with_cells(const std::string &data, const std::vector<std::tuple<int, int, std::string>> &cells)
{
    std::vector<std::vector<std::string>> rows;
    std::istringstream in(data);
    for (std::string line; std::getline(in, line);) {
        rows.emplace_back();
        std::istringstream l(line);
        for (std::string c; std::getline(l, c, '\t');) rows.back().push_back(c);
    }
    for (const auto &c : cells) rows.at(static_cast<size_t>(std::get<0>(c))).at(static_cast<size_t>(std::get<1>(c))) = std::get<2>(c);
    std::string out;
    for (const auto &r : rows) {
        for (size_t j = 0; j < r.size(); j++) out += (j ? "\t" : "") + r[j];
        out += "\n";
    }
    return out;
}

/* Skips the test unless Node.js and playwright-core (installed by the build's npm ci) are there. */
#define SKIP_UNLESS_PLAYWRIGHT()                                                                          \
    do {                                                                                                \
        if (access(kNode, X_OK) != 0 || access((playwright_modules() + "/playwright-core").c_str(), R_OK) != 0) \
            GTEST_SKIP() << "Node.js or playwright-core (installed by the build's npm ci) is missing";     \
    } while (0)

const char *const kNode = "/usr/bin/node";

std::string playwright_modules() { return std::string(KORVEL_BIN_DIR) + "/report-npm/node_modules"; }

} // namespace

class KorvelReportPage : public testing::Test {
protected:
    void SetUp() override
    {
        if (chromium().empty()) GTEST_SKIP() << "Chromium is missing (Debian chromium, or KORVEL_CHROMIUM)";
    }
};

TEST_F(KorvelReportPage, AFitWithItsNetworksAndEdgesDrawsEveryViewAndKeepsNamesAsText)
{
    TempDir d;
    /* the data with a gene whose name is markup, and one with quotes and non-ASCII letters */
    write_file(d.file("data.txt"),
               with_gene_names(small_data_text(40, 3), {{3, "<img src=x onerror=alert(1)>"}, {5, "\"Ünï\" & co"}}));
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(3, 2, 200, 2)));
    write_file(d.file("KORVEL-GNET.set"), "40\n");
    ASSERT_EQ(run_program(program_path("KORVEL-EM"), d.path()).status, 0);
    ASSERT_EQ(run_program(program_path("KORVEL-GNET"), d.path()).status, 0);
    ASSERT_EQ(run_program(program_path("KORVEL-EDGES"), d.path()).status, 0);
    RunResult r = run_program(program_path("KORVEL-REPORT"), d.path(), {}, {d.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    Page p = open_page(d.file("report.html"), "fit");
    /* states, one module, module network, gene network, gene table, fit */
    expect_every_view_drawn(p, 6, "fit");
    EXPECT_NE(p.dom.find("How each start climbed (em_trace.tsv)"), std::string::npos);
    EXPECT_NE(p.dom.find("40 genes \u00d7 "), std::string::npos) << "the data set's size first";
    EXPECT_NE(p.dom.find(">40 rows<"), std::string::npos) << "the gene table lists every gene";
    const int edges = 40 * 39; /* every ordered pair, none kept away */
    EXPECT_NE(p.dom.find("300 of " + std::to_string(edges) + " edges"), std::string::npos)
        << "the gene view starts at the strongest 300 of the edges of gene_edges.tsv";
    /* the names are text on the page: escaped in the table, never an element */
    EXPECT_NE(p.dom.find("&lt;img src=x onerror=alert(1)&gt;"), std::string::npos);
    std::string markup = p.dom; /* the page without its scripts, whose source may mention elements */
    for (size_t a = markup.find("<script"); a != std::string::npos; a = markup.find("<script", a))
        markup.erase(a, markup.find("</script>", a) + 9 - a);
    EXPECT_EQ(markup.find("<img"), std::string::npos) << "a gene name became an element";
    EXPECT_NE(p.dom.find("\"Ünï\" &amp; co"), std::string::npos);
    /* a link ending #strongest=N opens the gene view at the N strongest */
    Page more = open_page(d.file("report.html") + "#strongest=350", "fit, 350 edges");
    expect_every_view_drawn(more, 6, "fit, 350 edges");
    EXPECT_NE(more.dom.find(">350 of " + std::to_string(edges) + " edges<"), std::string::npos);
    EXPECT_NE(more.dom.find("data-edges=\"350\""), std::string::npos) << "the graph shows them";

    /* a long trace is drawn thinned: start 1 of 1000 points keeps its first 100, every third of
     * the rest from the 101st (300) and its last; start 2's 50 points are kept whole */
    std::string trace = "start\titeration\tllh\n";
    for (int i = 1; i <= 1000; i++) trace += "1\t" + std::to_string(i) + "\t" + std::to_string(-100.0 - 1000.0 / i) + "\n";
    for (int i = 1; i <= 50; i++) trace += "2\t" + std::to_string(i) + "\t" + std::to_string(-120.0 - 1000.0 / i) + "\n";
    write_file(d.file("em_trace.tsv"), trace);
    ASSERT_EQ(run_program(program_path("KORVEL-REPORT"), d.path(), {}, {d.path()}).status, 0);
    Page thinned = open_page(d.file("report.html"), "fit, long trace");
    expect_every_view_drawn(thinned, 6, "fit, long trace");
    EXPECT_NE(thinned.dom.find("; 451 of its 1050 points are drawn"), std::string::npos);
}

TEST_F(KorvelReportPage, AScanAndItsValuesDrawEveryView)
{
    TempDir d;
    write_file(d.file("data.txt"), small_data_text(30, 4));
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(2, 2, 150, 1)));
    write_file(d.file("KORVEL-GNET.set"), "5\n");
    ASSERT_EQ(run_program(program_path("KORVEL-SCAN"), d.path(), {}, {"1-3", "10", "--holdout", "0.1"}).status, 0);
    RunResult r = run_program(program_path("KORVEL-REPORT"), d.path(), {}, {d.path()});
    ASSERT_EQ(r.status, 0) << r.err;
    /* the values' pages in the order of their sdim, then the scan's */
    size_t at = 0;
    for (const std::string &page : {std::string("/scan/sdim-1/"), std::string("/scan/sdim-2/"), std::string("/scan/sdim-3/"),
                                    std::string("/scan/sdim-10/"), "\n" + d.path() + "/report.html ("}) {
        size_t k = r.out.find(page, at);
        ASSERT_NE(k, std::string::npos) << page << " after " << at << " in\n" << r.out;
        at = k;
    }
    Page top = open_page(d.file("report.html"), "scan");
    /* the scan, the settings */
    expect_every_view_drawn(top, 2, "scan");
    for (int k = 1; k <= 3; k++)
        EXPECT_NE(top.dom.find("href=\"scan/sdim-" + std::to_string(k) + "/report.html\""), std::string::npos) << k;
    EXPECT_NE(top.dom.find("The scan chose sdim "), std::string::npos);
    /* a held-out score far below the others is drawn at the chart's edge and said to be */
    {
        TempDir far;
        mkdir(far.file("scan").c_str(), 0755);
        write_file(far.file("scan/scan.tsv"), "sdim\tbic\theldout_llh\tstatus\n1\t30\t-1.0\tok\n2\t20\t-0.5\tok\n"
                                              "3\t25\t-0.6\tok\n10\t40\t-1000\tok\n");
        ASSERT_EQ(run_program(program_path("KORVEL-REPORT"), far.path(), {}, {far.path()}).status, 0);
        Page clipped = open_page(far.file("report.html"), "scan, one value far below");
        EXPECT_NE(clipped.dom.find("1 value far below the others, drawn at "), std::string::npos);
        EXPECT_NE(clipped.dom.find("class=\"clipped-note\""), std::string::npos);
        EXPECT_EQ(top.dom.find("class=\"clipped-note\""), std::string::npos) << "the scan of the test has none";
    }
    /* the values' pages load one copy of the libraries, beside their folders */
    EXPECT_NE(r.out.find(d.path() + "/scan/report-libraries.js ("), std::string::npos) << r.out;
    const size_t libs = read_file(d.file("scan/report-libraries.js")).size(), one = read_file(d.file("scan/sdim-2/report.html")).size();
    EXPECT_GT(libs, 500000u);
    EXPECT_LT(one, libs) << "a value's page of 30 genes holds no copy of its own";
    EXPECT_EQ(read_file(d.file("scan/sdim-2/report.html")).find("korvel-libraries"), std::string::npos);
    Page value = open_page(d.file("scan/sdim-2/report.html"), "scan-sdim-2");
    /* states, one module, module network, gene network (G), the scan, gene table, fit */
    expect_every_view_drawn(value, 7, "sdim 2");
    EXPECT_NE(value.dom.find("href=\"../../report.html\""), std::string::npos) << "a link back to the scan's page";
    EXPECT_NE(value.dom.find("One value of the module scan of " + d.path().substr(d.path().rfind('/') + 1)), std::string::npos)
        << "the data set's name";
}

TEST_F(KorvelReportPage, TheFruitflySubsetAtFourModulesFitsInFiveMegabytesAndDraws)
{
    SKIP_UNLESS_SHARED_DATA("data/fruitfly/data-small/data.txt");
    TempDir d;
    write_file(d.file("data.txt"), read_file(shared_data("data/fruitfly/data-small/data.txt")));
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(4, 1, 100, 1)));
    write_file(d.file("KORVEL-GNET.set"), "15\n");
    for (const char *prog : {"KORVEL-EM", "KORVEL-GNET", "KORVEL-EDGES", "KORVEL-REPORT"})
        ASSERT_EQ(run_program(program_path(prog), d.path()).status, 0) << prog;
    EXPECT_LE(read_file(d.file("report.html")).size(), 5000000u);
    Page p = open_page(d.file("report.html"), "fruitfly");
    expect_every_view_drawn(p, 6, "fruitfly");
    EXPECT_NE(p.dom.find("300 of 10000 edges"), std::string::npos) << "the gene view starts at the strongest 300";
}

/* The output of tests/apps/report_page.js on the page of dir: the first screen, the width at 1400
 * and 800 px, every module's gene list against modules.tsv, the search for gene. */
std::string check_page(const TempDir &d, const std::string &gene)
{
    RunResult r = run_program(kNode, d.path(), {"NODE_PATH=" + playwright_modules()},
                              {source_path("tests/apps/report_page.js"), chromium(), d.file("report.html"), d.file("modules.tsv"), gene});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    return r.out;
}

/* A gene of gene_edges.tsv that none of its strongest `strongest` edges names. */
std::string gene_beyond(const std::string &edges, size_t strongest)
{
    std::istringstream in(edges);
    std::set<std::string> named;
    std::string line;
    std::getline(in, line);
    for (size_t k = 0; std::getline(in, line); k++) {
        std::istringstream l(line);
        std::string s, t;
        std::getline(l, s, '\t');
        std::getline(l, t, '\t');
        if (k < strongest) named.insert(s), named.insert(t);
        else if (!named.count(s)) return s;
    }
    return "";
}

/* What a reader must find on the page of a fit, checked on the fruit fly example through
 * KORVEL-PREP (hours from its sample sheet) at sdim 6 and on 5000 simulated genes: the first
 * screen names the genes, the sdim and its modules and not the settings; no sideways scrolling
 * at 1400 and 800 px, no error, no request; each module's gene list (on the page and exported)
 * is its genes in modules.tsv, and the network of its genes the edges of gene_edges.tsv between
 * them; the search selects a gene outside the strongest 300 edges, draws its own edges and opens
 * its neighbourhood, which holds its edges and those among its neighbours as gene_edges.tsv
 * orders them; the way back returns to the network, and a gene table opens a neighbourhood too. */
TEST_F(KorvelReportPage, AFitsFirstScreenModulesAndSearchHoldOnTheFruitflyExampleAndFiveThousandGenes)
{
    SKIP_UNLESS_PLAYWRIGHT();
    struct Case {
        const char *name;
        int genes, sdim;
    };
    for (const Case &c : {Case{"fruitfly", 500, 6}, Case{"simulated", 5000, 4}}) {
        SCOPED_TRACE(c.name);
        TempDir d;
        if (std::string(c.name) == "fruitfly") {
            const std::string ex = source_path("examples/fruitfly/");
            ASSERT_EQ(run_program(program_path("KORVEL-PREP"), d.path(), {},
                                  {"--expr", ex + "expression.csv", "--samples", ex + "samples.tsv", "--center"}).status, 0);
        } else {
            ASSERT_EQ(run_program(program_path("korvel-sim"), d.path(), {}, {"-g", "5000", "-k", "4", "-t", "12", "-r", "3", "-o", d.path()}).status, 0);
        }
        write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(c.sdim, 2, 60, 1)));
        write_file(d.file("KORVEL-GNET.set"), "15\n");
        /* the refined ranking on the example's 500 genes, the lagged one on 5000 (the page is tested
         * here; the refined ranking's cost at that size belongs to its benchmark) */
        const bool lagged = c.genes > 1000;
        for (const char *prog : {"KORVEL-EM", "KORVEL-GNET", "KORVEL-EDGES", "KORVEL-REPORT"})
            ASSERT_EQ(run_program(program_path(prog), d.path(), {},
                                  lagged && std::string(prog) == "KORVEL-EDGES" ? std::vector<std::string>{"--method", "lagged"}
                                                                                : std::vector<std::string>{})
                          .status,
                      0)
                << prog;
        const std::string gene = gene_beyond(read_file(d.file("gene_edges.tsv")), 300);
        ASSERT_FALSE(gene.empty());
        const std::string out = check_page(d, gene);
        EXPECT_NE(out.find("first screen: " + std::to_string(c.genes) + " genes; sdim " + std::to_string(c.sdim) + "; " +
                           std::to_string(c.sdim) + " modules named; settings table not shown\n"),
                  std::string::npos) << out;
        EXPECT_NE(out.find("1400 px: page 1400 px wide"), std::string::npos) << out;
        EXPECT_NE(out.find("800 px: page 800 px wide"), std::string::npos) << out;
        EXPECT_NE(out.find("module gene lists equal to modules.tsv: " + std::to_string(c.sdim) + " of " + std::to_string(c.sdim) + "\n"),
                  std::string::npos) << out;
        EXPECT_NE(out.find("search: " + gene + " selected; added "), std::string::npos) << out;
        EXPECT_NE(out.find("\nmodule networks equal to gene_edges.tsv: 1:"), std::string::npos) << out;
        EXPECT_NE(out.find("\nneighbourhood: " + gene + " with "), std::string::npos) << out;
        EXPECT_NE(out.find("\nback: to the network; "), std::string::npos) << out;
        EXPECT_NE(out.find("\nOK\n"), std::string::npos) << out;
        Page p = open_page(d.file("report.html"), std::string("first screen, ") + c.name);
        expect_every_view_drawn(p, 6, c.name);
    }
}

/* The page of 20000 genes (36 samples, every file of a fit, the 10000 strongest gene edges):
 * at most 10 MB, and its first views drawn within 3 s in this machine's Chromium, the bound
 * stretched by the load per core beyond 1 (a busy machine slows the browser, not the page). */
TEST_F(KorvelReportPage, TwentyThousandGenesWeighAtMostTenMegabytesAndDrawTheirFirstViewsInThreeSeconds)
{
    SKIP_UNLESS_PLAYWRIGHT();
    TempDir d;
    ASSERT_EQ(run_program(program_path("korvel-sim"), d.path(), {}, {"-g", "20000", "-k", "4", "-t", "12", "-r", "3", "-o", d.path()}).status, 0);
    write_file(d.file("KORVEL-EM.set"), settings_text(test_settings(4, 1, 20, 1)));
    write_file(d.file("KORVEL-GNET.set"), "15\n");
    /* the lagged ranking: the page is measured here, not the refined ranking's cost */
    for (const char *prog : {"KORVEL-EM", "KORVEL-GNET", "KORVEL-EDGES", "KORVEL-REPORT"})
        ASSERT_EQ(run_program(program_path(prog), d.path(), {},
                              std::string(prog) == "KORVEL-EDGES" ? std::vector<std::string>{"--method", "lagged"}
                                                                  : std::vector<std::string>{})
                      .status,
                  0)
            << prog;
    const size_t bytes = read_file(d.file("report.html")).size();
    EXPECT_LE(bytes, 10000000u);
    const std::string out = check_page(d, gene_beyond(read_file(d.file("gene_edges.tsv")), 300));
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("first views drawn in (\\d+) ms, every view in (\\d+) ms"))) << out;
    double load = 0;
    std::istringstream(read_file("/proc/loadavg")) >> load;
    const double cores = static_cast<double>(sysconf(_SC_NPROCESSORS_ONLN)), stretch = std::max(1.0, load / cores);
    printf("20000 genes: %.1f MB, first views in %s ms, every view in %s ms (load %.1f on %.0f cores)\n", bytes / 1e6,
           m[1].str().c_str(), m[2].str().c_str(), load, cores);
    EXPECT_LE(std::stod(m[1]), 3000 * stretch) << out;
}

/* A gene edge table with a short row, and one with text for a score: KORVEL-REPORT says which
 * line is wrong, leaves the table out, and the page says so among its warnings. */
TEST_F(KorvelReportPage, AMalformedEdgeTableIsNamedByTheProgramAndOnThePage)
{
    const std::string head = "source\ttarget\tscore\tscore_min\tscore_max\tconsistent\tn\n";
    struct Case {
        std::string rows, says;
    };
    for (const Case &c : {Case{"a\tb\t0.5\t0.4\t0.6\tTRUE\t8\nb\ta\n", "line 3 has 2 cells where the header names 7"},
                          Case{"a\tb\tstrong\t0.4\t0.6\tTRUE\t8\n", "line 2, column \"score\": \"strong\" is not a number"}}) {
        TempDir d;
        write_file(d.file("data.txt"), small_data_text(6, 2));
        write_file(d.file("gene_edges.tsv"), head + c.rows);
        RunResult r = run_program(program_path("KORVEL-REPORT"), d.path());
        ASSERT_EQ(r.status, 0) << r.err;
        const std::string says = "gene_edges.tsv is left out: " + c.says + ".";
        EXPECT_NE(r.err.find("Warning: " + says + "\n"), std::string::npos) << r.err;
        Page p = open_page(d.file("report.html"), "malformed edges");
        expect_every_view_drawn(p, 0, "malformed edges");
        std::string shown = says;
        for (size_t k = 0; (k = shown.find('"', k)) != std::string::npos; k += 6) shown.replace(k, 1, "&quot;");
        EXPECT_TRUE(p.dom.find(says) != std::string::npos || p.dom.find(shown) != std::string::npos) << "the page's warning";
        EXPECT_EQ(p.dom.find("id=\"gene-network\""), std::string::npos) << "no graph of a table that is not there";
    }
}

/* A gene network of thousands of edges, driven as a user drives it (Playwright's driver of the
 * same Chromium, tests/apps/report_slider.js): while 3000 edges are laid out, in a worker, the
 * page answers and says so; moved to 1000 before that layout is done, the graph ends with the
 * 1000; an arrow key held for 20 presses, and a drag, each count at every step and start one
 * layout once released; the page logs no error. */
TEST_F(KorvelReportPage, ALargeGeneNetworkIsLaidOutWhileThePageAnswers)
{
    SKIP_UNLESS_PLAYWRIGHT();
    TempDir d;
    write_file(d.file("data.txt"), small_data_text(400, 3));
    ASSERT_EQ(run_program(program_path("KORVEL-EDGES"), d.path(), {}, {"--top", "4000"}).status, 0);
    ASSERT_EQ(run_program(program_path("KORVEL-REPORT"), d.path()).status, 0);
    RunResult r = run_program(kNode, d.path(), {"NODE_PATH=" + playwright_modules()},
                              {source_path("tests/apps/report_slider.js"), chromium(), d.file("report.html"), "3000", "1000"});
    EXPECT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("while laid out: 3000 of 4000 edges, laying out 3000 edges"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("laid out: 1000 of 4000 edges; the graph shows 1000 edges\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("\nheld key: 1000 to 1020, 1 layout\n"), std::string::npos) << r.out;
    EXPECT_TRUE(std::regex_search(r.out, std::regex("\ndragged: 1020 to \\d+, 1 layout\nOK\n"))) << r.out;
}

/* The cells the data reader takes as missing (NA, NaN in any case, spaces around them, an empty
 * cell) are null in the profiles the page parses, and their neighbours numbers; the replicate
 * labels and times stay one per sample column. */
TEST_F(KorvelReportPage, MissingCellsOfTheDataAreNullInThePagesProfiles)
{
    SKIP_UNLESS_PLAYWRIGHT();
    TempDir d;
    /* line 2 is gene g0, column 1 its first sample */
    write_file(d.file("data.txt"), with_cells(small_data_text(30, 7), {{2, 1, "na"}, {3, 2, " NA "}, {4, 3, "NaN"}, {5, 4, ""},
                                                                        {6, 13, "nan"}}));
    ASSERT_EQ(run_program(program_path("KORVEL-EDGES"), d.path()).status, 0);
    RunResult rep = run_program(program_path("KORVEL-REPORT"), d.path());
    ASSERT_EQ(rep.status, 0) << rep.err;
    std::vector<std::string> args = {source_path("tests/apps/report_profiles.js"), chromium(), d.file("report.html")};
    const std::vector<std::pair<std::string, bool>> cells = {{"g0:0", true},  {"g0:1", false}, {"g1:1", true},
                                                             {"g1:0", false}, {"g2:2", true},  {"g2:3", false},
                                                             {"g3:3", true},  {"g3:2", false}, {"g4:12", true},
                                                             {"g4:11", false}};
    for (const auto &c : cells) args.push_back(c.first);
    RunResult r = run_program(kNode, d.path(), {"NODE_PATH=" + playwright_modules()}, args);
    ASSERT_EQ(r.status, 0) << r.out << r.err;
    EXPECT_NE(r.out.find("columns: 13 replicate labels, 13 times\n"), std::string::npos) << r.out;
    for (const auto &c : cells) {
        std::string at = c.first;
        at[at.find(':')] = ' ';
        std::smatch m;
        ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\n" + at + ": (\\S+)\n"))) << c.first << " in\n" << r.out;
        if (c.second)
            EXPECT_EQ(m[1], "null") << c.first;
        else
            EXPECT_TRUE(std::regex_match(m[1].str(), std::regex("-?[0-9.]+(e[-+]?[0-9]+)?"))) << c.first << ": " << m[1];
    }
}

TEST(KorvelReport, RefusesWhatIsNotAResultDirectoryAndSaysWhenAnAssetIsMissing)
{
    TempDir d;
    RunResult a = run_program(program_path("KORVEL-REPORT"), d.path(), {}, {d.file("nowhere")});
    EXPECT_EQ(a.status, 1);
    EXPECT_NE(a.err.find("is not a directory"), std::string::npos) << a.err;
    write_file(d.file("bic.dat"), "2\t1\t1\t-10.5\t40.25\tMonotone\tConverged\n");
    RunResult b = run_program(program_path("KORVEL-REPORT"), d.path(), {"KORVEL_REPORT_ASSETS=" + d.file("none")}, {});
    EXPECT_EQ(b.status, 1);
    EXPECT_NE(b.err.find("is missing"), std::string::npos) << b.err;
    EXPECT_FALSE(file_exists(d.file("report.html")));
}
