#include "gnet/gnet_program.h"

#include "files/files.h"
#include "gnet/gnet.h"
#include "gnet/gnet_export.h"
#include "gnet/gnet_inputs.h"
#include "util/outdir.h"
#include "util/outfile.h"
#include "util/own.h"
#include "util/util.h"

void GnetProgram_run(void)
{
    Own<GnetInputs> in(GnetInputs_read(FILES_DATA, FILES_GNET_SETTINGS, FILES_PROJECTION_MATRIX, FILES_SYSTEM_MATRIX,
                                       FILES_EIGEN));
    Own<Iary> sel(Gnet_select(in->Psi, in->L));
    Own<Gmat> G(Gnet_network(in->Psi, in->F, in->eigen, sel.get()));

    OutFile_defer_publish();
    OutFile *mod = OutFile_open(FILES_MODULE_DISPLAY);
    OutFile *net = OutFile_open(FILES_GNET_DISPLAY);
    Gnet_write_module_display(OutFile_fp(mod), in->Ys, sel.get(), in->L);
    Gnet_write_network_display(OutFile_fp(net), in->Ys, sel.get(), G.get(), in->L);
    OutFile_commit(mod);
    OutFile_commit(net);
    /* the same results for other programs (gnet/gnet_export.h) */
    OutFile *f = OutFile_open(FILES_MODULES);
    Gnet_write_modules(OutFile_fp(f), in->Ys, in->Psi);
    OutFile_commit(f);
    f = OutFile_open(FILES_NETWORK_EDGES);
    Gnet_write_network_edges(OutFile_fp(f), in->Ys, sel.get(), G.get(), in->L);
    OutFile_commit(f);
    f = OutFile_open(FILES_NETWORK_NODES);
    Gnet_write_network_nodes(OutFile_fp(f), in->Ys, in->Psi, sel.get(), in->L);
    OutFile_commit(f);
    f = OutFile_open(FILES_NETWORK_GRAPHML);
    /* a failed write of the stream is named by the commit; any other failure is the writer's */
    int err = 0;
    if (Gnet_write_graphml(OutFile_fp(f), in->Ys, in->Psi, sel.get(), G.get(), in->L, &err) != TRUE) {
        if (err == 0)
            util_user_failure("Cannot write \"" FILES_NETWORK_GRAPHML "\": the XML writer failed (is every gene name UTF-8 text?).");
        OutFile_note_error(f, err);
    }
    OutFile_commit(f);
    f = OutFile_open(FILES_MODULE_NETWORK);
    Gnet_write_module_network(OutFile_fp(f), in->F);
    OutFile_commit(f);
    f = OutFile_open(FILES_MODULE_NODES);
    Gnet_write_module_nodes(OutFile_fp(f), in->eigen);
    OutFile_commit(f);
    OutFile_publish();
}

void GnetProgram_main(void)
{
    static const char *const names[] = {FILES_MODULE_DISPLAY,  FILES_GNET_DISPLAY,     FILES_MODULES,
                                        FILES_NETWORK_EDGES,   FILES_NETWORK_NODES,    FILES_NETWORK_GRAPHML,
                                        FILES_MODULE_NETWORK,  FILES_MODULE_NODES};
    OutDir_claim(".", names, sizeof names / sizeof names[0]);
    OutFile_finish_with_publish();
    GnetProgram_run();
}
