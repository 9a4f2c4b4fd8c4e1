/* Cli: the command-line conventions every program shares: --help (usage on standard output,
 * status 0), --version (status 0), -C DIR / --dir DIR (run in DIR as if started there), and an
 * unknown option refused with the usage on standard error and status 2. */
#ifndef KORVEL_UTIL_CLI_H
#define KORVEL_UTIL_CLI_H

#include <string>
#include <vector>

#define CLI_VERSION "1.0.0"

/* Takes --help, --version and -C/--dir out of argv (program names the program in --version);
 * the other arguments, in order, into *rest. -C DIR changes the working directory here; a
 * directory that cannot be entered stops the program (status 1). */
void Cli_common(int argc, char **argv, const char *program, const char *usage, std::vector<std::string> *rest);
/* Cli_common for a program that takes no other argument: the first one left is refused. */
void Cli_no_arguments(int argc, char **argv, const char *program, const char *usage);
/* Refuses an argument: the reason and the usage on standard error, status 2. */
[[noreturn]] void Cli_usage_error(const char *usage, const std::string &why);

#endif
