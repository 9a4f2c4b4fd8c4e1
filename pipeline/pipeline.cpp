/*
 * Runs the KORVEL programs one after another in the working directory, from the user's two files
 * to the report page. Pipeline_run describes each step as a RunStep and hands it to Pipeline::run,
 * which starts it or, when its digests match the record, returns the text kept from last time.
 * Steps pass results on through files, so their order matters: a step's inputs must be in place
 * before its digest is taken. The sdim comes from the option or the scan's output and reaches the
 * fit through the settings file. Progress and step output go to standard error, which leaves
 * standard output to the summary.
 */
#include "pipeline/pipeline.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <sstream>
#include <unistd.h>

#include "files/files.h"
#include "pipeline/run_step.h"
#include "settings/em_settings.h"
#include "util/file_text.h"
#include "util/outfile.h"
#include "util/tsv.h"
#include "util/util.h"

namespace {

// A file that cannot be read and an empty one look the same to the callers, which then simply find
// no lines.
std::string read_or_empty(const std::string &path)
{
    std::string text;
    return FileText_read(path.c_str(), &text) == TRUE ? text : std::string();
}

// A separator at the end adds no empty part, but empty parts in between are kept: "a\tb\t" gives
// two parts, "a\t\tb" three and "" none. data_size relies on this for the final newline.
std::vector<std::string> split(const std::string &s, char sep)
{
    std::vector<std::string> out;
    std::istringstream in(s);
    for (std::string part; std::getline(in, part, sep);) out.push_back(part);
    return out;
}

/* The files KORVEL-EM writes. */
const std::vector<std::string> em_outputs = {
    FILES_BIC, FILES_STARTS, FILES_TRACE, FILES_EIGEN, FILES_OBSERVATION_MATRIX, FILES_SYSTEM_MATRIX,
    FILES_OBSERVATION_VARIANCE, FILES_PROJECTION_MATRIX, FILES_INITIAL_STATE, FILES_STATE_PREDICTION,
    FILES_STATE_FILTERING, FILES_STATE_SMOOTHING, FILES_DATA_PREDICTION, FILES_DATA_FILTERING, FILES_DATA_SMOOTHING};
// Used twice in Pipeline_run, as the outputs of KORVEL-GNET and among the inputs of KORVEL-REPORT,
// so a file added here also makes the page depend on it.
const std::vector<std::string> gnet_outputs = {FILES_MODULE_DISPLAY, FILES_GNET_DISPLAY, FILES_MODULES,
                                               FILES_NETWORK_EDGES,  FILES_NETWORK_NODES, FILES_NETWORK_GRAPHML,
                                               FILES_MODULE_NETWORK, FILES_MODULE_NODES};

struct Pipeline {
    // Read once at the start, then written whole after each step that runs, so an interrupted run
    // loses only the step it was in.
    std::map<std::string, RunRecord> records;
    int nsteps = 0, step = 0;
    std::vector<std::string> warnings;

    /* Runs s unless its record says it is current; its standard output (and warnings) either way. */
    std::string run(const RunStep &s, const std::string &what)
    {
        step++;
        const std::string label = "KORVEL-RUN step " + std::to_string(step) + " of " + std::to_string(nsteps) + ", " + what;
        // Taken before the program starts, so the record describes the inputs as the step found
        // them.
        const std::string in = RunStep_inputs_digest(s);
        auto it = records.find(s.name);
        // An empty outputs digest means a file was missing. It must not count as a match, or a
        // step recorded without its output would be skipped for as long as that file stayed away.
        if (it != records.end() && it->second.inputs == in && !it->second.outputs.empty() &&
            it->second.outputs == RunStep_outputs_digest(s)) {
            fprintf(stderr, "%s: up to date, skipped.\n", label.c_str());
            keep_warnings(it->second.kept);
            return it->second.kept;
        }
        fprintf(stderr, "%s.\n", label.c_str());
        RunStepResult r = RunStep_run(s, label);
        if (r.status != 0) {
            fflush(stdout);
            if (r.status > 128)
                fprintf(stderr, "Interrupted in %s: the steps before it are kept; run KORVEL-RUN again here to go on.\n",
                        s.name.c_str());
            else
                fprintf(stderr, "KORVEL-RUN: %s ended with status %d (its message is above); the steps before it are "
                                "kept.\n",
                        s.name.c_str(), r.status);
            // Callers therefore only ever see successful steps. Nothing new is recorded for this
            // one, and the earlier records are already on disk.
            exit(r.status);
        }
        // The warnings are stored behind the standard output so that a later run which skips the
        // step can still repeat them in its summary.
        std::string kept = r.out;
        for (const std::string &w : r.warnings) kept += w + "\n";
        records[s.name] = RunRecord{in, RunStep_outputs_digest(s), kept};
        RunRecord_write(records);
        keep_warnings(kept);
        return kept;
    }

    // The word is looked for anywhere in the line, not just at its start, because RunStep_run puts
    // the step's name in front of each warning.
    void keep_warnings(const std::string &kept)
    {
        for (const std::string &l : split(kept, '\n'))
            if (l.find("Warning:") != std::string::npos) warnings.push_back(l);
    }
};

/* The number of genes and of columns of a data file's text. */
void data_size(const std::string &text, int *nobj, int *ncol)
{
    // Two lines are not counted as genes, and one field of the first line is not counted as a
    // column: 102 lines whose first has 13 fields give 100 genes and 12 columns. An empty text
    // gives 0 and 0.
    std::vector<std::string> lines = split(text, '\n');
    *nobj = std::max(0, static_cast<int>(lines.size()) - 2);
    *ncol = lines.empty() ? 0 : static_cast<int>(split(lines[0], '\t').size()) - 1;
}

/* The summary: the sdim and why, the modules and their sizes, the strongest edges, the warnings. */
void print_summary(const Pipeline &p, int sdim, const std::string &why)
{
    printf("KORVEL-RUN done.\n");
    printf("sdim %d: %s\n", sdim, why.c_str());
    std::map<int, int> sizes;
    std::vector<std::string> lines = split(read_or_empty(FILES_MODULES), '\n');
    // Starts at 1 to pass over the heading. The module is taken from the second field from the
    // end, and the map puts the modules in numeric order whatever the order of the rows.
    for (size_t i = 1; i < lines.size(); i++) {
        std::vector<std::string> c = split(lines[i], '\t');
        if (c.size() >= 3) sizes[atoi(c[c.size() - 2].c_str())]++;
    }
    std::string mods;
    for (const auto &m : sizes) mods += (mods.empty() ? "" : ", ") + ("module " + std::to_string(m.first)) + ": " + std::to_string(m.second);
    printf("Genes by their top module: %s.\n", mods.empty() ? "none" : mods.c_str());
    lines = split(read_or_empty(FILES_GENE_EDGES), '\n');
    printf("Strongest gene edges (%s):\n", FILES_GENE_EDGES);
    // Takes the first five rows below the heading as they stand. Nothing is sorted here, so
    // "strongest" depends on the order of the rows in the file.
    for (size_t i = 1; i < lines.size() && i <= 5; i++) {
        std::vector<std::string> c = split(lines[i], '\t');
        if (c.size() >= 3) printf("  %s -> %s  score %s\n", Tsv_unquote(c[0]).c_str(), Tsv_unquote(c[1]).c_str(), c[2].c_str());
    }
    if (p.warnings.empty()) printf("No warnings.\n");
    for (const std::string &w : p.warnings) printf("%s\n", w.c_str());
    // realpath allocates the result, which is freed below. When it fails the plain file name is
    // printed instead, and free accepts the null pointer.
    char *real = realpath(FILES_REPORT, nullptr);
    printf("%s\n", real != nullptr ? real : FILES_REPORT);
    free(real);
}

} // namespace

int Pipeline_auto_top(int nobj, int nsamples)
{
    // The division rounds down: 500 genes and 20 columns give 6, while 2 columns give 0, which the
    // last line raises to 1 so that the range "1-N" is never empty.
    int top = std::min(12, nobj);
    top = std::min(top, nsamples / 3);
    return std::max(top, 1);
}

int Pipeline_chosen_sdim(const std::string &scan_out, std::string *why)
{
    REQUIRE(why != nullptr);
    // The headings are the outer loop, so a "Chosen sdim: " line wins even when a "Best sdim" line
    // stands above it in the output.
    for (const char *head : {"Chosen sdim: ", "Best sdim by the held-out log-likelihood: ", "Best sdim by the BIC: "})
        for (const std::string &l : split(scan_out, '\n'))
            if (l.compare(0, strlen(head), head) == 0) {
                // atoi stops at the first character that is not a digit, so text after the number
                // does no harm. A value below 1 is passed over and the search goes on.
                int k = atoi(l.c_str() + strlen(head));
                if (k >= 1) {
                    *why = "KORVEL-SCAN: " + l;
                    return k;
                }
            }
    why->clear();
    return 0;
}

int Pipeline_run(const PipelineOptions &o)
{
    Pipeline p;
    p.records = RunRecord_read();
    // A dash marks a range, which needs the scan just as "auto" does. The scan is the sixth step,
    // so nsteps must follow any change to the steps below.
    const bool one = !o.sdim.empty() && o.sdim != "auto" && o.sdim.find('-') == std::string::npos;
    p.nsteps = one ? 5 : 6;

    RunStep prep{"KORVEL-PREP", {"--expr", o.expr, "--samples", o.samples}, {o.expr, o.samples},
                 {FILES_DATA, FILES_TIME_GRID}, {FILES_GENE_STATS}, ""};
    for (const std::string &a : o.prep_args) prep.args.push_back(a);
    p.run(prep, "KORVEL-PREP: data.txt from the matrix and the sheet");

    /* the settings: the folder's own, else the example's */
    if (access(FILES_EM_SETTINGS, F_OK) != 0) {
        // Written only when the file is missing, so the user's own settings survive from run to
        // run.
        EMset s = EMset_example();
        OutFile_write_text(FILES_EM_SETTINGS, EMset_text(&s));
        OutFile_publish();
        fprintf(stderr, "Wrote " FILES_EM_SETTINGS " with the example's settings (korvel-settings shows them).\n");
    }
    if (access(FILES_GNET_SETTINGS, F_OK) != 0) {
        OutFile_write_text(FILES_GNET_SETTINGS, "15\n");
        OutFile_publish();
        fprintf(stderr, "Wrote " FILES_GNET_SETTINGS " with L = 15.\n");
    }
    std::string settings = read_or_empty(FILES_EM_SETTINGS);

    int sdim = 0;
    std::string why;
    if (one) {
        sdim = atoi(o.sdim.c_str());
        why = "as asked (--sdim " + o.sdim + ")";
    } else {
        std::string range = o.sdim;
        if (range.empty() || range == "auto") {
            int nobj = 0, ncol = 0;
            data_size(read_or_empty(FILES_DATA), &nobj, &ncol);
            range = "1-" + std::to_string(Pipeline_auto_top(nobj, ncol));
        }
        // The settings enter the digest as text with the sdim row set to 0, not as an input file.
        // This program rewrites that row after the scan, and with the file itself as input its own
        // edit would make the next run scan again.
        RunStep scan{"KORVEL-SCAN", {range}, {FILES_DATA, FILES_GNET_SETTINGS},
                     {FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY}, {}, EMset_text_with_value(settings, SET_ROW_SDIM, "0")};
        for (const std::string &a : o.scan_args) scan.args.push_back(a);
        const std::string out = p.run(scan, "KORVEL-SCAN " + range + ": the number of modules");
        // When the scan was skipped, this is its kept output, so the same sdim is found without
        // running it.
        sdim = Pipeline_chosen_sdim(out, &why);
        if (sdim < 1) util_user_failure("KORVEL-RUN: KORVEL-SCAN named no sdim (every value failed); see scan/scan.tsv.");
    }
    /* the sdim row set through the settings module; the file rewritten only when that changes it */
    const std::string with_sdim = EMset_text_with_value(settings, SET_ROW_SDIM, std::to_string(sdim));
    // KORVEL-EM has this file among its inputs, so a new sdim redoes the fit, while an unchanged
    // one leaves the file and the fit alone.
    if (with_sdim != settings) {
        settings = with_sdim;
        OutFile_write_text(FILES_EM_SETTINGS, settings);
        OutFile_publish();
    }

    p.run(RunStep{"KORVEL-EM", {}, {FILES_DATA, FILES_EM_SETTINGS}, em_outputs, {}, ""},
          "KORVEL-EM: the fit at sdim " + std::to_string(sdim));
    // Three of these inputs are outputs of KORVEL-EM. If a repeated fit writes the same bytes
    // again, this step still counts as up to date.
    p.run(RunStep{"KORVEL-GNET", {}, {FILES_DATA, FILES_GNET_SETTINGS, FILES_PROJECTION_MATRIX, FILES_SYSTEM_MATRIX, FILES_EIGEN},
                  gnet_outputs, {}, ""},
          "KORVEL-GNET: modules and networks");
    p.run(RunStep{"KORVEL-EDGES", {}, {FILES_DATA, FILES_MODULES}, {FILES_GENE_EDGES}, {}, ""}, "KORVEL-EDGES: gene edges");
    std::vector<std::string> shown = {FILES_DATA, FILES_EM_SETTINGS, FILES_BIC, FILES_STARTS, FILES_TRACE,
                                      FILES_STATE_SMOOTHING, FILES_GENE_EDGES, FILES_TIME_GRID};
    shown.insert(shown.end(), gnet_outputs.begin(), gnet_outputs.end());
    // The scan's table counts as an input only when this run includes a scan. With a fixed sdim, a
    // table left from an earlier run does not affect the page's digest.
    if (!one) shown.push_back(FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY);
    p.run(RunStep{"KORVEL-REPORT", {}, shown, {FILES_REPORT}, {}, ""}, "KORVEL-REPORT: the page");
    print_summary(p, sdim, why);
    return 0;
}
