/* ScanValues: the state dimensions a module scan fits, from its arguments. */
#ifndef KORVEL_SCAN_VALUES_H
#define KORVEL_SCAN_VALUES_H

#include <string>
#include <vector>

#define SCAN_VALUES_MAX 100000 /* values of one range at most */

/* The values of args, each a whole number N or a range A-B (A <= B), sorted and without repeats,
 * into *vals. FALSE, with *why naming the argument and what was expected, when an argument is
 * neither or there is none. The range of sensible values is the caller's to check. */
int ScanValues_parse(const std::vector<std::string> &args, std::vector<int> *vals, std::string *why);

#endif
