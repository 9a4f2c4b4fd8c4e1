#include "files/files.h"

#include <cstring>

#include "util/util.h"

#define STARTS_HEADER "start\titerations\tllh\tmonotone\tconverged\tstatus\tfailed_at\tnfall\tmaxfall\tlastdiff\tkept\tgap"
#define SCAN_HEADER "sdim\tnparams\tllh\tbic\theldout_llh\tmonotone\tconverged\tkept_start\titerations\tseconds\tstatus"

const FilesEntry Files_catalog[FILES_NENTRIES] = {
    {FILES_DATA, "KORVEL-PREP", "TSdatA_read (tsdat/tsdat.h); Prep_run (prep/prep.h)", nullptr,
     "line 1 `replicate` then each column's replicate label, line 2 `time` then its time point, then one line "
     "per gene: its name and its values (NA, NaN or an empty cell for a missing value)"},
    {FILES_EM_SETTINGS, "korvel-settings", "EMset_check, EMset_read, EMset_text (settings/em_settings.h)", nullptr,
     "one setting per row, its value first, a description after a tab; 15 rows, an optional 16th (accel) and 17th (init)"},
    {FILES_GNET_SETTINGS, "the user", "GnetInputs_read (gnet/gnet_inputs.h)", nullptr, "one row: L"},
    {FILES_TIME_GRID, "KORVEL-PREP", "Prep_run (prep/prep.h)", "time\tgrid", "each time of the sample sheet and its grid point"},
    {FILES_GENE_STATS, "KORVEL-PREP", "Prep_run (prep/prep.h)", "gene\tcenter\tscale",
     "a value is `written * scale + center` before centring and scaling"},
    {FILES_BIC, "KORVEL-EM", "Repli_write_bic (em/results.h)", nullptr,
     "one line: sdim, nstart, the generator index, the log-likelihood and the BIC of the kept run, Monotone, "
     "Converged"},
    {FILES_STARTS, "KORVEL-EM", "RepliStarts_write (em/results.h)", STARTS_HEADER, "one row per start"},
    {FILES_TRACE, "KORVEL-EM", "RepliStarts_write_trace (em/results.h)", "start\titeration\tllh",
     "the log-likelihood of every start by iteration"},
    {FILES_CHECKPOINT, "KORVEL-EM", "Checkpoint_read, Checkpoint_write (em/checkpoint.h)", nullptr,
     "the state of an interrupted fit, with its digest"},
    {FILES_EIGEN, "KORVEL-EM", "mygsl_vector_write, mygsl_vector_read (numeric/matrix_file.h)", nullptr,
     "the s eigenvalues of the normalisation, one per line"},
    {FILES_OBSERVATION_MATRIX, "KORVEL-EM", "mygsl_matrix_write (numeric/matrix_file.h)", nullptr, "H, N x s"},
    {FILES_SYSTEM_MATRIX, "KORVEL-EM", "mygsl_matrix_write, mygsl_matrix_read (numeric/matrix_file.h)", nullptr, "F, s x s"},
    {FILES_OBSERVATION_VARIANCE, "KORVEL-EM", "mygsl_vector_write (numeric/matrix_file.h)", nullptr,
     "R, the N observation noise variances"},
    {FILES_PROJECTION_MATRIX, "KORVEL-EM", "mygsl_matrix_write, mygsl_matrix_read (numeric/matrix_file.h)", nullptr,
     "Psi, s x N"},
    {FILES_INITIAL_STATE, "KORVEL-EM", "mygsl_vector_write (numeric/matrix_file.h)", nullptr, "mu0, s values"},
    {FILES_STATE_PREDICTION, "KORVEL-EM", "Repli_write_estXY (em/results.h)", nullptr, "the predicted states"},
    {FILES_STATE_FILTERING, "KORVEL-EM", "Repli_write_estXY (em/results.h)", nullptr, "the filtered states"},
    {FILES_STATE_SMOOTHING, "KORVEL-EM", "Repli_write_estXY (em/results.h)", nullptr, "the smoothed states"},
    {FILES_DATA_PREDICTION, "KORVEL-EM", "Repli_write_estXY (em/results.h)", nullptr, "the predicted data"},
    {FILES_DATA_FILTERING, "KORVEL-EM", "Repli_write_estXY (em/results.h)", nullptr, "the filtered data"},
    {FILES_DATA_SMOOTHING, "KORVEL-EM", "Repli_write_estXY (em/results.h)", nullptr, "the smoothed data"},
    {FILES_MODULE_DISPLAY, "KORVEL-GNET", "Gnet_write_module_display (gnet/gnet.h)", nullptr,
     "the listed genes of every module with their measured profiles"},
    {FILES_GNET_DISPLAY, "KORVEL-GNET", "Gnet_write_network_display (gnet/gnet.h)", nullptr,
     "the network among the listed genes"},
    {FILES_MODULES, "KORVEL-GNET", "Gnet_write_modules (gnet/gnet_export.h)", nullptr,
     "gene, module_1 .. module_s, top_module, top_sign"},
    {FILES_NETWORK_EDGES, "KORVEL-GNET", "Gnet_write_network_edges (gnet/gnet_export.h)",
     "source\ttarget\tweight\tsource_modules\ttarget_modules", "one row per ordered pair of listed genes"},
    {FILES_NETWORK_NODES, "KORVEL-GNET", "Gnet_write_network_nodes (gnet/gnet_export.h)",
     "gene\tlists\tcoefficients\ttop_module", "one row per listed gene"},
    {FILES_NETWORK_GRAPHML, "KORVEL-GNET", "Gnet_write_graphml (gnet/gnet_export.h)", nullptr,
     "the gene network of network_edges.tsv as GraphML"},
    {FILES_MODULE_NETWORK, "KORVEL-GNET", "Gnet_write_module_network (gnet/gnet_export.h)", "source\ttarget\tweight",
     "every ordered pair of modules"},
    {FILES_MODULE_NODES, "KORVEL-GNET", "Gnet_write_module_nodes (gnet/gnet_export.h)", "module\teigen",
     "one row per module"},
    {FILES_GENE_EDGES, "KORVEL-EDGES", "Edges_print (edges/edges.h)", nullptr,
     "source, target, score, score_min, score_max, consistent, n, evidence, importance, rank, and with modules.tsv "
     "source_module, target_module"},
    {FILES_REPORT, "KORVEL-REPORT", "Report_document, Report_page (report/report.h)", nullptr, "one HTML page"},
    {FILES_RUN_RECORD, "KORVEL-RUN", "RunRecord_read, RunRecord_write (pipeline/run_step.h)", "step\tinputs\toutputs\tkept",
     "one row per step run: the digests of its inputs and outputs, what it printed"},
    {FILES_SCAN_DIR "/" FILES_SCAN_SUMMARY, "KORVEL-SCAN", "ScanSummary_print, ScanRow_parse (scan/summary.h)",
     SCAN_HEADER, "one row per scanned sdim; with folds, heldout_se and fold_1 .. fold_K after status"},
    {FILES_SCAN_DIR "/" FILES_SCAN_HOLDOUT_DATA, "KORVEL-SCAN", "ScanHoldout_write_data (scan/holdout.h)", nullptr,
     "data.txt with the held-out cells NA"},
    {FILES_SCAN_DIR "/" FILES_SCAN_HOLDOUT_CELLS, "KORVEL-SCAN", "ScanHoldout_write_cells (scan/holdout.h)",
     "gene\treplicate\ttime\tvalue", "one row per held-out cell"},
    {FILES_SCAN_DIR "/" FILES_SCAN_FOLD_CELLS, "KORVEL-SCAN", "ScanHoldout_write_fold_cells (scan/holdout.h)",
     "gene\treplicate\ttime\tvalue\tfold", "one row per held-out cell, fold by fold"},
    {FILES_SCAN_DIR "/fold-F_data.txt", "KORVEL-SCAN", "ScanHoldout_write_data (scan/holdout.h)", nullptr,
     "data.txt with the cells of fold F NA"},
    {FILES_SCAN_DIR "/" FILES_SCAN_REPORT_LIBRARIES, "KORVEL-REPORT", "Report_libraries (report/report.h)", nullptr,
     "the browser libraries that the pages of a scan's values share"},
    {FILES_SCAN_DIR "/sdim-K", "KORVEL-SCAN", "Files_scan_value_dir (files/files.h)", nullptr,
     "what KORVEL-EM (and KORVEL-GNET) write with sdim K, fold-F/ for each fold, or holdout/ with --holdout"},
    {FILES_SCAN_DIR "/.sdim-K.inputs", "KORVEL-SCAN", "Files_scan_value_record (files/files.h)", nullptr,
     "the digests of the inputs value K was fitted from and its row of scan.tsv"},
};

const FilesEntry *Files_find(const char *name)
{
    REQUIRE(name != nullptr);
    for (const FilesEntry &e : Files_catalog)
        if (strcmp(e.name, name) == 0) return &e;
    return nullptr;
}

const char *Files_header(const char *name)
{
    const FilesEntry *e = Files_find(name);
    REQUIRE(e != nullptr && e->header != nullptr);
    return e->header;
}

std::string Files_missing_hint(const char *path)
{
    REQUIRE(path != nullptr);
    std::string name = path;
    name = name.substr(name.rfind('/') == std::string::npos ? 0 : name.rfind('/') + 1);
    if (name == FILES_DATA)
        return FILES_DATA " holds the measurements (README.md, Input files): make it from an expression matrix and a "
                          "sample sheet with KORVEL-PREP --expr MATRIX --samples SHEET.";
    if (name == FILES_EM_SETTINGS)
        return FILES_EM_SETTINGS " holds the settings of a fit, one per row (README.md, Input files): "
                                 "korvel-settings >" FILES_EM_SETTINGS " writes the example's, to edit as needed.";
    if (name == FILES_GNET_SETTINGS)
        return FILES_GNET_SETTINGS " holds one number, L, the genes KORVEL-GNET lists at each end of every module: "
                                   "echo 15 >" FILES_GNET_SETTINGS " writes one.";
    const FilesEntry *e = Files_find(name.c_str());
    if (e == nullptr || strncmp(e->written_by, "KORVEL-", 7) != 0) return "";
    return name + " is written by " + e->written_by + ": run " + e->written_by + " in this folder first.";
}

std::string Files_scan_fold_data(int F) { return "fold-" + std::to_string(F) + "_data.txt"; }
std::string Files_scan_fold_fit(int F) { return "fold-" + std::to_string(F); }
std::string Files_scan_fold_data_from_fit(int F) { return "../../" + Files_scan_fold_data(F); }

std::string Files_scan_value_dir(int K) { return std::string(FILES_SCAN_DIR "/sdim-") + std::to_string(K); }
std::string Files_scan_value_tmp(int K) { return std::string(FILES_SCAN_DIR "/.sdim-") + std::to_string(K) + ".tmp"; }
std::string Files_scan_value_record(int K)
{
    return std::string(FILES_SCAN_DIR "/.sdim-") + std::to_string(K) + ".inputs";
}

int Files_scan_value_of(const std::string &name, int *K)
{
    REQUIRE(K != nullptr);
    const std::string head = "sdim-";
    if (name.compare(0, head.size(), head) != 0 || name.size() == head.size() || name.size() > head.size() + 9)
        return FALSE;
    int k = 0;
    for (size_t i = head.size(); i < name.size(); i++) {
        if (name[i] < '0' || name[i] > '9') return FALSE;
        k = 10 * k + (name[i] - '0');
    }
    *K = k;
    return TRUE;
}
