/*
** The steps of a run that later components provide. The compile step runs
** pass 1 (the input file into the preprocessing tree), pass 2 (the main
** grammar into the main tree) and code generation (the C file); the
** FIPS flagger is started with the tree heap, takes its level from the
** option reconciliation and prints its report after code generation; the
** semantic checker logs on before the compile step and off after it.
*/
#include <cstdio>

#include "kz_codegen.h"
#include "kz_driver.h"
#include "kz_fips.h"
#include "kz_pass2.h"
#include "kz_preproc.h"
#include "kz_semantic.h"

namespace {

/*
** The passes after pass 1, each NULL until its component is linked in:
**   pass2     the main grammar over the preprocessing tree (the pass-1
**             context stays set up for it); non-zero when it failed, its
**             diagnostics reported;
**   generate  code generation, after the pass-1 context is torn down;
**             non-zero when the unit failed.
*/
struct CompilePasses {
  int (*pass2)(DriverContext *ctx, PreprocessorContext *pp, CharStream *stream, MainTreeResult *out);
  int (*generate)(DriverContext *ctx, const MainTreeResult *tree);
};

const CompilePasses kCompilePasses = {
    pass2_run, /* pass2 */
    codegen_run, /* generate */
};

/*
** Pass 1 over the open input file, then the later passes while each one
** succeeds. The pass-1 context and the preprocessing trees live from pass 1
** until after pass 2 and are torn down whether or not they succeeded. Returns 0, or 1 when the run
** failed (the diagnostics are queued).
*/
int compile(DriverContext *ctx, FILE *input) {
  CharStream stream{};
  PreprocessorContext pp;
  MainTreeResult tree;
  int failed = pass1_run(ctx, &stream, input, &pp);
  if (!failed && kCompilePasses.pass2) failed = kCompilePasses.pass2(ctx, &pp, &stream, &tree) != 0;
  preproc_context_teardown(&pp);
  heap_release_trees(ctx->heap, &tree_schema_pre); /* code generation reads only the main tree */
  if (!failed && kCompilePasses.generate) {
    failed = kCompilePasses.generate(ctx, &tree) != 0;
    /* the report follows code generation, whether or not the unit failed */
    if (ctx->fips) fips_print_report(ctx->fips);
  }
  return failed ? 1 : 0;
}

/*
** Starts the run's FIPS flagger on the tree heap, printing to standard
** output. Its record comes from the driver's memory and lives until the
** run's memory is released; without memory the run has no flagger.
*/
void start_fips(DriverContext *ctx) {
  auto *f = static_cast<FipsFlagger *>(kz_alloc(&ctx->memory, sizeof(FipsFlagger)));
  if (!f) return;
  fips_flagger_init(ctx->heap, ctx, f, console_print, ctx->cs, ctx->env);
  ctx->fips = f;
}

/* Sets the flagging level from line on. */
void set_fips_level(DriverContext *ctx, int level, unsigned line) {
  if (!ctx->fips) return;
  FipsLevelChange change{static_cast<uint8_t>(level), line};
  fips_set_level(ctx->fips, &change);
}

}  // namespace

const DriverPhases kz_driver_phases = {
    .register_checker = nullptr,
    .semantic_start = semantic_start, /* logon and the checker's start */
    .semantic_end = semantic_end,
    .fips_init = start_fips,
    .fips_set_level = set_fips_level,
    .compile = compile, /* pass 1, then pass 2, code generation, FIPS report */
};
