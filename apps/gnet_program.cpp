/*
 * Turns a fitted model into module and gene network files, both as displays and as tables for
 * other programs. One selection of L genes at each end of every module and one network are
 * computed up front and passed to the writers that need them, so the files agree with each other.
 * Each file is opened, written and committed in turn, and a single publish at the end puts the set
 * in place.
 */
#include "apps/gnet_program.h"

#include "gnet/gnet.h"
#include "gnet/gnet_export.h"
#include "gnet/gnet_inputs.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/util.h"

void GnetProgram_run(void)
{
    Own<GnetInputs> in(GnetInputs_read("data.txt", GNET_SETTINGS_FILE, "projection_matrix.dat", "system_matrix.dat",
                                       "eigen.dat"));
    Own<Iary> sel(Gnet_select(in->Psi, in->L));
    Own<Gmat> G(Gnet_network(in->Psi, in->F, in->eigen, sel.get()));

    // Has to precede the first commit; otherwise a later failure could leave new files beside old
    // ones.
    OutFile_defer_publish();
    OutFile *mod = OutFile_open("module_display.dat");
    OutFile *net = OutFile_open("gnet_display.dat");
    Gnet_write_module_display(OutFile_fp(mod), in->Ys, sel.get(), in->L);
    Gnet_write_network_display(OutFile_fp(net), in->Ys, sel.get(), G.get(), in->L);
    OutFile_commit(mod);
    OutFile_commit(net);
    /* the same results for other programs (gnet/gnet_export.h) */
    OutFile *f = OutFile_open("modules.tsv");
    Gnet_write_modules(OutFile_fp(f), in->Ys, in->Psi);
    OutFile_commit(f);
    f = OutFile_open("network_edges.tsv");
    Gnet_write_network_edges(OutFile_fp(f), in->Ys, sel.get(), G.get(), in->L);
    OutFile_commit(f);
    f = OutFile_open("network_nodes.tsv");
    Gnet_write_network_nodes(OutFile_fp(f), in->Ys, in->Psi, sel.get(), in->L);
    OutFile_commit(f);
    f = OutFile_open("network.graphml");
    /* a failed write of the stream is named by the commit; any other failure is the writer's */
    int err = 0;
    // An err of 0 after a failure means the stream was sound and the XML writer refused the
    // content, so the program stops here. A nonzero err is noted on the file, and the commit below
    // reports it.
    if (Gnet_write_graphml(OutFile_fp(f), in->Ys, in->Psi, sel.get(), G.get(), in->L, &err) != TRUE) {
        if (err == 0)
            util_user_failure("Cannot write \"network.graphml\": the XML writer failed (is every gene name UTF-8 text?).");
        OutFile_note_error(f, err);
    }
    OutFile_commit(f);
    f = OutFile_open("module_network.tsv");
    Gnet_write_module_network(OutFile_fp(f), in->F);
    OutFile_commit(f);
    f = OutFile_open("module_nodes.tsv");
    Gnet_write_module_nodes(OutFile_fp(f), in->eigen);
    OutFile_commit(f);
    OutFile_publish();
}
