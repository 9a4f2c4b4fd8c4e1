/* Threads of one fit. The gene dimension is cut into blocks fixed by the number of genes alone,
 * never by the number of threads; each block's share of a gene-dimensional product is computed by
 * one thread with a single-threaded BLAS call, and the K-dimensional partial sums of the blocks are
 * added in block order afterwards. So every result is the same, bit for bit, for any number of
 * threads. */
#ifndef KORVEL_ENGINE_THREADS_H
#define KORVEL_ENGINE_THREADS_H

/* Genes per block: about a 64th of the genes, a multiple of 8 from 64 to 1024 (so a few hundred
 * genes already make several blocks, and a block of a large set stays a few hundred kB of data);
 * the last block holds the rest. */
#define ENGINE_BLOCK_SHARE 64
#define ENGINE_BLOCK_MIN 64
#define ENGINE_BLOCK_MAX 1024

/* Threads the engine's block loops use from now on, n >= 1 (1 in a fresh process). */
void Engine_set_threads(int n);
int Engine_get_threads(void);
/* The least genes a loop gives each thread, >= 1 (ENGINE_GRAIN in a fresh process): a product
 * over fewer genes runs on fewer threads, as waking threads would cost more than they save. It
 * changes no result; tests lower it to run small data sets on many threads. */
#define ENGINE_GRAIN 1024
void Engine_set_grain(int genes);
/* Genes per block, blocks of nobj >= 1 genes, and the first gene and the length of block b. */
int Engine_block_rows(int nobj);
int Engine_nblocks(int nobj);
void Engine_block(int nobj, int b, int *first, int *len);
/* fn(b, first, len, ctx) for every block b of nobj genes, on the engine's threads (at most one
 * per block and per grain of genes); the calls of
 * different blocks may run at once and in any order, so fn writes only what belongs to block b. */
typedef void (*Engine_block_fn)(int b, int first, int len, void *ctx);
void Engine_for_blocks(int nobj, Engine_block_fn fn, void *ctx);
/* The same with a callable fn(b, first, len). */
template <typename Fn> void Engine_for_blocks(int nobj, Fn &&fn)
{
    Engine_for_blocks(
        nobj, [](int b, int first, int len, void *ctx) { (*static_cast<Fn *>(ctx))(b, first, len); },
        static_cast<void *>(&fn));
}
/* fn(k, ctx) for k = 0..n-1, the items of a fit of nobj genes that are independent of each other
 * (its replicates), one thread each when the fit's gene blocks run on more than one thread. */
typedef void (*Engine_item_fn)(int k, void *ctx);
void Engine_for_items(int nobj, int n, Engine_item_fn fn, void *ctx);
template <typename Fn> void Engine_for_items(int nobj, int n, Fn &&fn)
{
    Engine_for_items(
        nobj, n, [](int k, void *ctx) { (*static_cast<Fn *>(ctx))(k); }, static_cast<void *>(&fn));
}
/* The slot of the calling thread within a loop of the engine, 0 .. Engine_get_threads() - 1 (0
 * outside one): what a block may use as scratch of its own while it runs. */
int Engine_thread_slot(void);
/* The cores this process may run on (its CPU affinity), >= 1. */
int Engine_cores_available(void);

#endif
