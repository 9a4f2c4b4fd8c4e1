/* KORVEL-REPORT opened in a real browser (headless Chromium, the network off): the page of a fit
 * with its network and edges, and the pages of a scan, draw every view with no error logged,
 * hold the genes and edges of the files, and keep every gene name as text, markup in a name
 * included, and carry the data's missing cells as null. A screenshot of each page is kept under the
 * build folder (report-screenshots/) for a person to look at. Skipped without Chromium (Debian
 * chromium, or KORVEL_CHROMIUM naming it). */
#include <cstdlib>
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
    std::smatch m;
    ASSERT_TRUE(std::regex_search(p.dom, m, std::regex("<body data-views-expected=\"(\\d+)\" data-views=\"(\\d+)\" data-errors=\"(\\d+)\">")))
        << what << ": the page never finished drawing";
    EXPECT_EQ(m[1], std::to_string(views)) << what;
    EXPECT_EQ(m[2], m[1]) << what << ": views drawn";
    EXPECT_EQ(m[3], "0") << what << ": errors on the page";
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
    /* fit, trace, states, module genes, module network, gene network, gene table */
    expect_every_view_drawn(p, 7, "fit");
    EXPECT_NE(p.dom.find("From em_trace.tsv: the log-likelihood of each start by the number of E-steps done."),
              std::string::npos);
    EXPECT_NE(p.dom.find("40 of 40 genes"), std::string::npos) << "the gene table lists every gene";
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
    expect_every_view_drawn(more, 7, "fit, 350 edges");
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
    expect_every_view_drawn(thinned, 7, "fit, long trace");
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
    /* the settings, the scan */
    expect_every_view_drawn(top, 2, "scan");
    for (int k = 1; k <= 3; k++)
        EXPECT_NE(top.dom.find("href=\"scan/sdim-" + std::to_string(k) + "/report.html\""), std::string::npos) << k;
    Page value = open_page(d.file("scan/sdim-2/report.html"), "scan-sdim-2");
    /* fit, states, module genes, module network, gene network (G), gene table */
    expect_every_view_drawn(value, 7, "sdim 2");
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
    expect_every_view_drawn(p, 7, "fruitfly");
    EXPECT_NE(p.dom.find("300 of 10000 edges"), std::string::npos) << "the gene view starts at the strongest 300";
}

/* A gene network of thousands of edges, driven as a user drives it (Playwright's driver of the
 * same Chromium, tests/apps/report_slider.js): while 3000 edges are laid out, in a worker, the
 * page answers and says so; moved to 1000 before that layout is done, the graph ends with the
 * 1000, and the page logs no error. */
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
    EXPECT_NE(r.out.find("laid out: 1000 of 4000 edges; the graph shows 1000 edges\nOK\n"), std::string::npos) << r.out;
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
