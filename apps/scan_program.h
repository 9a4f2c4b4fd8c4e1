/* ScanProgram: the module scan as a program: its arguments, the checks of its inputs, every
 * value's fits in folders of their own that are put in place whole, the reuse of values fitted
 * earlier with the same inputs, scan.tsv and the closing lines.
 *
 * Layout under scan/: sdim-K/ (the files of KORVEL-EM run with sdim K, its settings file
 * included, then KORVEL-GNET's; with --holdout, holdout/ beside them: KORVEL-EM's files for the
 * data with the held-out cells missing); .sdim-K.tmp/ while value K is being fitted (its
 * checkpoint there when interrupted); .sdim-K.inputs, the digests of the inputs value K was
 * fitted from and its row of scan.tsv; holdout_data.txt and holdout_cells.tsv; scan.tsv. */
#ifndef KORVEL_APPS_SCAN_PROGRAM_H
#define KORVEL_APPS_SCAN_PROGRAM_H

#define SCAN_DIR "scan"

int ScanProgram_main(int argc, char **argv);

#endif
