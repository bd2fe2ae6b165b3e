/*
** The steps of a run that later components provide. The compile step runs
** pass 1 (the input file into the preprocessing tree) and pass 2 (the main
** grammar into the main tree); code generation with the FIPS report, the
** semantic checker and the FIPS flagger are not linked in yet, so a run
** reads its options, parses its input, and writes its listing.
*/
#include <cstdio>

#include "kz_driver.h"
#include "kz_pass2.h"
#include "kz_preproc.h"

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
  int (*pass2)(DriverContext *ctx, PreprocessorContext *pp, CharStream *stream);
  int (*generate)(DriverContext *ctx, PreprocessorContext *pp);
};

const CompilePasses kCompilePasses = {
    pass2_run, /* pass2 */
    nullptr, /* generate */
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
  int failed = pass1_run(ctx, &stream, input, &pp);
  if (!failed && kCompilePasses.pass2) failed = kCompilePasses.pass2(ctx, &pp, &stream) != 0;
  preproc_context_teardown(&pp);
  if (!failed && kCompilePasses.generate) failed = kCompilePasses.generate(ctx, &pp) != 0;
  /* Until code generation is linked in, an output file that was asked for
  ** is neither written nor touched: say so, once. */
  const char *output = option_text(ctx->options, OPT_ONAME);
  if (!kCompilePasses.generate && output && output[0])
    std::fprintf(stderr, "kazc: code generation is not built yet: no C file written, %s left as it was\n",
                 output);
  return failed ? 1 : 0;
}

}  // namespace

/* Semantic checking and the FIPS flagger plug into the empty slots. */
const DriverPhases kz_driver_phases = {
    .register_checker = nullptr,
    .semantic_start = nullptr,
    .fips_init = nullptr,
    .fips_set_level = nullptr,
    .compile = compile, /* pass 1, then pass 2, code generation, FIPS report */
};
