/* KORVEL-GNET: the module and gene network display. Reads the measurements "data.txt", the
 * setting L from "KORVEL-GNET.set" and the model files "projection_matrix.dat",
 * "system_matrix.dat" and "eigen.dat" written by KORVEL-EM; lists for every module the L objects
 * with the largest and the L with the smallest projection coefficients with their measured
 * profiles ("module_display.dat"), and the network among them ("gnet_display.dat"). */
#include "apps/gnet_program.h"
#include "numeric/blas_threads.h"
#include "numeric/error_handler.h"

int main(void)
{
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();
    GnetProgram_run();
    return 0;
}
