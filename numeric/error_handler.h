/* The GSL error handler of the programs: a GSL error ends the program like every other failure of
 * the system, with GSL's message and exit status 1, instead of GSL's abort. */
#ifndef KORVEL_NUMERIC_ERROR_HANDLER_H
#define KORVEL_NUMERIC_ERROR_HANDLER_H

/* Replaces GSL's aborting error handler by one that writes GSL's message
 * ("gsl: <file>:<line>: ERROR: <reason>") to standard error and exits with status 1. */
void mygsl_error_handler_install(void);

#endif
