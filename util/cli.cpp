/*
 * Walks the command line once, from left to right, acting on the shared options as it meets them
 * and collecting the rest for the program. Order therefore counts: a directory that cannot be
 * entered ends the run before a later --help is seen.
 */
#include "util/cli.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include "util/util.h"

void Cli_usage_error(const char *usage, const std::string &why)
{
    fprintf(stderr, "%s\n%s", why.c_str(), usage);
    fflush(nullptr);
    exit(2);
}

void Cli_common(int argc, char **argv, const char *program, const char *usage, std::vector<std::string> *rest)
{
    REQUIRE(program != nullptr && usage != nullptr && rest != nullptr);
    rest->clear();
    for (int i = 1; i < argc; i++) {
        std::string a = argv[i];
        if (a == "-h" || a == "--help") {
            fputs(usage, stdout);
            exit(0);
        }
        if (a == "--version") {
            printf("%s %s\n", program, CLI_VERSION);
            exit(0);
        }
        if (a == "-C" || a == "--dir" || a.rfind("--dir=", 0) == 0) {
            std::string dir = a.rfind("--dir=", 0) == 0 ? a.substr(6) : "";
            // An empty "--dir=" takes the next argument as its directory, just as -C does.
            if (dir.empty() && i + 1 >= argc) Cli_usage_error(usage, a + " needs a directory.");
            if (dir.empty()) dir = argv[++i];
            // Each change starts from the directory reached so far, so "-C a -C b" ends in a/b.
            if (chdir(dir.c_str()) != 0) util_user_failure("Cannot run in \"%s\": %s.", dir.c_str(), strerror(errno));
            continue;
        }
        rest->push_back(a);
    }
}

void Cli_no_arguments(int argc, char **argv, const char *program, const char *usage)
{
    std::vector<std::string> rest;
    Cli_common(argc, argv, program, usage, &rest);
    if (!rest.empty()) Cli_usage_error(usage, "Unknown argument \"" + rest[0] + "\".");
}
