/* Report: the one-page HTML report of a result directory. It gathers what the directory holds
 * (settings, bic.dat, starts.tsv, the scan's table, the smoothed states, the module display, the
 * module, gene-module and gene networks, the gene edges, the data set's size and the measured
 * profiles of the genes they show, the time grid, what the files warn of) into one JSON
 * document, and writes the page: the page template with the browser libraries (Vega-Lite,
 * Cytoscape.js) and the document inlined, so that it opens offline from the disk. */
#ifndef KORVEL_REPORT_REPORT_H
#define KORVEL_REPORT_REPORT_H

#include <string>

/* The files the page is made from, in the assets directory: the template and the libraries. */
#define REPORT_TEMPLATE "page.html"
extern const char *const REPORT_LIBRARIES[4];

/* The JSON document of directory dir (every part it holds; the scan's links name the pages of its
 * values, relative to dir). A table that is there but cannot be read is left out with a line in
 * *notes and in the document's "notes" (so is a table whose rows do not match its header, or that
 * lacks a column the page needs, or holds text where numbers go). The data file (dir's, else the
 * scan's for a scanned value's folder) is read as KORVEL-EM reads it: a missing cell is null in
 * the profiles, and a file the data reader refuses stops the program with its message, as it
 * would stop the fit. A scanned value's folder also gets its scan's table, the name of the
 * scan's folder and the address of its page. Text that is not UTF-8 reaches the document with each invalid byte as \xNN, and one line of *notes lists it. */
std::string Report_document(const std::string &dir, std::string *notes);
/* The browser libraries of the assets directory as one script (Cytoscape.js as the function
 * korvelCytoscape, called once); FALSE with *why naming a missing asset. */
int Report_libraries(const std::string &assets, std::string *js, std::string *why);
/* The page of a document with the template of directory assets and its libraries: inlined when
 * libraries is empty, else a script element loading the file of that relative address (the
 * pages of a scan's values share one, Report_libraries written once). FALSE with *why naming a
 * missing asset. The document is escaped so that no text in it can close the script that holds
 * it. */
int Report_page(const std::string &assets, const std::string &document, const std::string &libraries, std::string *page,
                std::string *why);

#endif
