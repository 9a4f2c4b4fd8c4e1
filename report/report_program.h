/* ReportProgram: what KORVEL-REPORT does once its arguments are read: the page of a result
 * directory, and first, in a directory with a module scan, the libraries the values' pages share
 * (scan/report-libraries.js) and the page of every scanned value in the order of its sdim, each
 * written whole (util/outfile.h) with its size on standard output. */
#ifndef KORVEL_REPORT_REPORT_PROGRAM_H
#define KORVEL_REPORT_REPORT_PROGRAM_H

#include <string>

/* Writes the pages of dir, the notes of each document on standard error. The page's template and
 * libraries come from the folder KORVEL_REPORT_ASSETS names when it is set, else from the one
 * installed in share/korvel/report-assets beside the program's bin/, else from the build's. A dir
 * that is not a directory, a missing asset and a page that cannot be written stop the program
 * (status 1). */
void ReportProgram_run(const std::string &dir);

#endif
