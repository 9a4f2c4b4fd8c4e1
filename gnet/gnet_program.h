/* GnetProgram: the network display program's one step, shared by KORVEL-GNET and the module
 * scan: reads "data.txt", "KORVEL-GNET.set" and the model files of the working directory and
 * writes "module_display.dat" and "gnet_display.dat" there, and the exports for other programs
 * (gnet/gnet_export.h), all put in place together. An input error stops the program. */
#ifndef KORVEL_GNET_GNET_PROGRAM_H
#define KORVEL_GNET_GNET_PROGRAM_H

#include "files/files.h"

void GnetProgram_run(void);
/* KORVEL-GNET's body: the working directory claimed for its result files before the work
 * (util/outdir.h), then GnetProgram_run, whose results in place end the run. */
void GnetProgram_main(void);

#endif
