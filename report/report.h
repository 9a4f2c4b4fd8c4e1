/* Report: the one-page HTML report of a result directory. It gathers what the directory holds
 * (settings, bic.dat, starts.tsv, the scan's table, the smoothed states, the module display, the
 * module, gene-module and gene networks, the gene edges, the measured profiles of the genes they
 * show) into one JSON document, and writes the page: the page template with the browser libraries
 * (Vega-Lite, Cytoscape.js) and the document inlined, so that it opens offline from the disk. */
#ifndef KORVEL_REPORT_REPORT_H
#define KORVEL_REPORT_REPORT_H

#include <string>

/* The files the page is made from, in the assets directory: the template and the libraries. */
#define REPORT_TEMPLATE "page.html"
extern const char *const REPORT_LIBRARIES[4];

/* The JSON document of directory dir (every part it holds; the scan's links name the pages of its
 * values, relative to dir). A table that is there but cannot be read is left out with a line in
 * *notes. The data file (dir's, else the scan's for a scanned value's folder) is read as KORVEL-EM
 * reads it, when a network shows genes: a missing cell is null in the profiles, and a file the
 * data reader refuses stops the program with its message, as it would stop the fit. Text that is
 * not UTF-8 reaches the document with each invalid byte as \xNN, and one line of *notes lists it. */
std::string Report_document(const std::string &dir, std::string *notes);
/* The page of a document with the assets of directory assets; FALSE with *why naming a missing
 * asset. The document is escaped so that no text in it can close the script that holds it. */
int Report_page(const std::string &assets, const std::string &document, std::string *page, std::string *why);

#endif
