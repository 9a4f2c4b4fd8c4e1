/* RunStep: one step of KORVEL-RUN, a program run in the working directory as a child process:
 * its inputs and outputs by name, the record of the digests it last ran with (so that a step
 * whose inputs and outputs are as it left them is skipped), and the running itself with a
 * progress line on a terminal, the child's lines passed on and its warnings kept. */
#ifndef KORVEL_PIPELINE_RUN_STEP_H
#define KORVEL_PIPELINE_RUN_STEP_H

#include <map>
#include <string>
#include <vector>

struct RunStep {
    std::string name;                 /* the program, e.g. "KORVEL-EM" */
    std::vector<std::string> args;    /* its arguments */
    std::vector<std::string> inputs;  /* files it reads; a missing one counts as empty */
    std::vector<std::string> outputs; /* files it writes (each must be there afterwards) */
    std::vector<std::string> optional_outputs; /* files it writes only in some runs */
    std::string extra;                /* more that decides its results (options, a settings text) */
};

/* What a step wrote besides its files: its standard output and the warnings it gave. */
struct RunStepResult {
    std::string out;                   /* standard output */
    std::vector<std::string> warnings; /* lines of standard error that begin "Warning:" */
    int status;                        /* exit status; 128 + signal when a signal ended it */
};

/* The records of the steps, by step name, from the record file in the working directory (none
 * when it is missing or unreadable): the digest of the inputs and of the outputs a step ran with,
 * and what it kept (a step's standard output). */
struct RunRecord {
    std::string inputs, outputs, kept;
};
std::map<std::string, RunRecord> RunRecord_read(void);
/* Writes the records through OutFile (whole, in place). */
void RunRecord_write(const std::map<std::string, RunRecord> &records);

/* The digest of a step's inputs (their bytes in order, its extra text and arguments) and of its
 * outputs (empty when an output is missing). */
std::string RunStep_inputs_digest(const RunStep &s);
std::string RunStep_outputs_digest(const RunStep &s);

/* Runs step s's program (found beside this program's executable) as a child with its standard
 * output kept and both of its streams passed on to standard error, with a line on a terminal
 * naming the step (label) and the time spent. A signal that ends this program while the child
 * runs goes on to the child, whose end is awaited. */
RunStepResult RunStep_run(const RunStep &s, const std::string &label);

#endif
