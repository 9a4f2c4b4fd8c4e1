/* KORVEL-GNET: the module and gene network display. Reads the measurements "data.txt", the
 * setting L from "KORVEL-GNET.set" and the model files "projection_matrix.dat",
 * "system_matrix.dat" and "eigen.dat" written by KORVEL-EM; lists for every module the L objects
 * with the largest and the L with the smallest projection coefficients with their measured
 * profiles ("module_display.dat"), and the network among them ("gnet_display.dat"). */
#include "gnet/gnet_program.h"
#include "runtime/runtime.h"

static const char *const GNET_USAGE =
    "Usage: KORVEL-GNET [-C DIR]\n"
    "Reads data.txt, KORVEL-GNET.set and the model files projection_matrix.dat, system_matrix.dat\n"
    "and eigen.dat that KORVEL-EM writes, in the working directory; KORVEL-GNET.set holds one number,\n"
    "L, the genes listed at each end of every module (echo 15 >KORVEL-GNET.set). Writes the displays\n"
    "module_display.dat and gnet_display.dat and, for other programs, modules.tsv,\n"
    "network_edges.tsv, network_nodes.tsv, network.graphml, module_network.tsv and module_nodes.tsv.\n"
    "  -C DIR, --dir DIR  run in DIR as if started there\n"
    "  -h, --help         print this help and exit;  --version  print the version and exit\n"
    "See README.md (Result files).\n";

int main(int argc, char **argv)
{
    Runtime_start(argc, argv, "KORVEL-GNET", GNET_USAGE, nullptr);
    GnetProgram_main();
    return 0;
}
