/* KORVEL-GNET: the module and gene network display. Reads the measurements "data.txt", the
 * setting L from "KORVEL-GNET.set" and the model files "projection_matrix.dat",
 * "system_matrix.dat" and "eigen.dat" written by KORVEL-EM; lists for every module the L objects
 * with the largest and the L with the smallest projection coefficients with their measured
 * profiles ("module_display.dat"), and the network among them ("gnet_display.dat"). */
#include "gnet/gnet.h"
#include "gnet/gnet_inputs.h"
#include "numeric/blas_threads.h"
#include "util/outfile.h"
#include "util/own.h"

int main(void)
{
    mygsl_error_handler_install();
    mygsl_blas_single_threaded();

    Own<GnetInputs> in(GnetInputs_read("data.txt", "KORVEL-GNET.set", "projection_matrix.dat", "system_matrix.dat",
                                       "eigen.dat"));
    Own<Iary> sel(Gnet_select(in->Psi, in->L));
    Own<Gmat> G(Gnet_network(in->Psi, in->F, in->eigen, sel.get()));

    OutFile_defer_publish();
    OutFile *mod = OutFile_open("module_display.dat");
    OutFile *net = OutFile_open("gnet_display.dat");
    Gnet_write_module_display(OutFile_fp(mod), in->Ys, sel.get(), in->L);
    Gnet_write_network_display(OutFile_fp(net), in->Ys, sel.get(), G.get(), in->L);
    OutFile_commit(mod);
    OutFile_commit(net);
    OutFile_publish();
    return 0;
}
