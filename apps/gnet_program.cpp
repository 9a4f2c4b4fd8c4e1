#include "apps/gnet_program.h"

#include "gnet/gnet.h"
#include "gnet/gnet_inputs.h"
#include "util/outfile.h"
#include "util/own.h"

void GnetProgram_run(void)
{
    Own<GnetInputs> in(GnetInputs_read("data.txt", GNET_SETTINGS_FILE, "projection_matrix.dat", "system_matrix.dat",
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
}
