/* Report: the one-page HTML report of a result directory. It gathers what the directory holds
 * (settings, bic.dat, starts.tsv, the scan's table, the smoothed states, the module display, the
 * module, gene-module and gene networks, the gene edges) into one JSON document, and writes the
 * page: the page template with the browser libraries (Vega-Lite, Cytoscape.js) and the document
 * inlined, so that it opens offline from the disk. */
#ifndef KORVEL_REPORT_REPORT_H
#define KORVEL_REPORT_REPORT_H

#include <string>

#define REPORT_FILE "report.html"
/* The files the page is made from, in the assets directory: the template and the libraries. */
#define REPORT_TEMPLATE "page.html"
extern const char *const REPORT_LIBRARIES[4];

/* The JSON document of directory dir (every part it holds; links names the reports of a scan's
 * values, relative to dir). A file that is there but cannot be read as its program writes it is
 * left out with a line in *notes. */
std::string Report_document(const std::string &dir, std::string *notes);
/* The page of a document with the assets of directory assets; FALSE with *why naming a missing
 * asset. The document is escaped so that no text in it can close the script that holds it. */
int Report_page(const std::string &assets, const std::string &document, std::string *page, std::string *why);

#endif
