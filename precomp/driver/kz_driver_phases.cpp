/*
** The steps of a run that later components provide. The compile step runs
** pass 1 (the input file into the preprocessing tree), pass 2 (the main
** grammar into the main tree) and code generation (the C file); the
** FIPS flagger is not linked in yet.
*/
#include <cstdio>

#include "kz_codegen.h"
#include "kz_driver.h"
#include "kz_pass2.h"
#include "kz_preproc.h"
#include "kz_semantic.h"

namespace {

/*
** The passes after pass 1, each NULL until its component is linked in:
**   pass2     the main grammar over the preprocessing tree (the pass-1
**             context stays set up for it); non-zero when it failed, its
**             diagnostics reported;
**   generate  code generation and the FIPS report, after the pass-1 context
**             is torn down; non-zero when the unit failed.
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
** succeeds. The pass-1 context lives from pass 1 until after pass 2 and is
** torn down whether or not they succeeded. Returns 0, or 1 when the run
** failed (the diagnostics are queued).
*/
int compile(DriverContext *ctx, FILE *input) {
  CharStream stream{};
  PreprocessorContext pp;
  MainTreeResult tree;
  int failed = pass1_run(ctx, &stream, input, &pp);
  if (!failed && kCompilePasses.pass2) failed = kCompilePasses.pass2(ctx, &pp, &stream, &tree) != 0;
  preproc_context_teardown(&pp);
  if (!failed && kCompilePasses.generate) failed = kCompilePasses.generate(ctx, &tree) != 0;
  return failed ? 1 : 0;
}

}  // namespace

/* The FIPS flagger plugs into the empty slots. */
const DriverPhases kz_driver_phases = {
    .register_checker = nullptr,
    .semantic_start = semantic_start, /* logon and the checker's start */
    .semantic_end = semantic_end,
    .fips_init = nullptr,
    .fips_set_level = nullptr,
    .compile = compile, /* pass 1, then pass 2, code generation, FIPS report */
};
