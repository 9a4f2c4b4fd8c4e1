/* EmProgram: KORVEL-EM in the working directory: the inputs read, the fit run with its progress
 * line and checkpoints, the results written, the warnings and the "calculation time" line. */
#ifndef KORVEL_FIT_EM_PROGRAM_H
#define KORVEL_FIT_EM_PROGRAM_H

/* The whole program after its arguments; returns its exit status. */
int EmProgram_run(void);

#endif
