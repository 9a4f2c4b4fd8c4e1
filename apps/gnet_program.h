/* The network display program's one step, shared by KORVEL-GNET and the module scan: reads
 * "data.txt", "KORVEL-GNET.set" and the model files of the working directory and writes
 * "module_display.dat" and "gnet_display.dat" there. An input error stops the program. */
#ifndef KORVEL_APPS_GNET_PROGRAM_H
#define KORVEL_APPS_GNET_PROGRAM_H

#define GNET_SETTINGS_FILE "KORVEL-GNET.set"

void GnetProgram_run(void);

#endif
