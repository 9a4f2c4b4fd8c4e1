/* Settings files for the tests of the programs, written by the settings writer: a record of
 * values, with the value cells of named rows replaced by raw text where a test needs a
 * malformed or unusual cell. */
#ifndef KORVEL_TESTS_SETTINGS_TEXT_H
#define KORVEL_TESTS_SETTINGS_TEXT_H

#include <map>
#include <string>

#include "settings/em_settings.h"

/* The example's values with sdim, nstart, nloop and base set, plain EM from random starts (accel
 * and init 0, so the file is the 15 rows the programs' tests were written for); a test of the
 * accelerated EM sets accel, one of the data-driven start init. */
EMset test_settings(int sdim, int nstart, int nloop, int base);

/* EMset_text of s with the value cell of each named row replaced by its raw text
 * (EMset_text_with_value); a named row that the writer leaves out (accel or init 0) is added
 * after the others with its comment. */
std::string settings_text(const EMset &s, const std::map<std::string, std::string> &raw = {});

#endif
