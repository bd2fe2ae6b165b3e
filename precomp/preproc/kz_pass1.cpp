/*
** Pass 1 of a run: the input file parsed with the preprocessor grammar into
** the preprocessing tree of the pass-1 context.
*/
#include <unistd.h>

#include <vector>

#include "grammar_driver.h"
#include "kz_preproc.h"

namespace {

/* F n with KR2 text n formatted with the input name. */
void fatal_input(DriverContext *ctx, int n) {
  std::string text = kz_msg_format(&ctx->kr2, n, ctx->input_name.c_str());
  diag_report(ctx->diag, "F", 2000 + n, 0, 0, ctx->input_name.c_str(), text.c_str());
}

}  // namespace

/*
** Sets pp up, parses the input file over stream and records the input name
** in the tree's root. The stream reads its own handle of the input, which
** it closes at the end of input, so the caller keeps and closes input
** itself. A pass that failed is reported as F 2102 with the input name,
** after the diagnostics of its cause: scanner and syntax errors, a failed
** parse, a missing grammar catalogue (all through the context's status
** word), or a set-up that ran out of memory. A second handle that cannot be
** made is F 2101. Returns 0, or 1 when the pass failed. pp stays set up for
** pass 2 either way (preproc_context_teardown ends it).
*/
int pass1_run(DriverContext *ctx, CharStream *stream, FILE *input, PreprocessorContext *pp) {
  if (preproc_context_init(ctx->heap, ctx, &ctx->memory, ctx->diag, pp) != 0) {
    fatal_input(ctx, 102);
    return 1;
  }
  int fd = input ? dup(fileno(input)) : -1;
  FILE *own = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (!own) {
    if (fd >= 0) close(fd);
    fatal_input(ctx, 101);
    return 1;
  }
  std::vector<uint32_t> convert;
  if (ctx->cs && ctx->cs->multibyte) convert.resize(STREAM_CONVERT_CHARS);
  stream_open_source(stream, ctx->input_name.c_str(), own, STREAM_FILE, ctx->cs,
                     convert.empty() ? nullptr : convert.data(), ctx->env);
  int parsed = parse_preprocessor(pp, stream, 0);
  int failed = 0;
  if (pp->status != 0 || parsed != PARSE_CLEAN) {
    fatal_input(ctx, 102);
    failed = 1;
  } else {
    set_root_file_name(pp, stream);
  }
  stream_close(stream);
  stream->convert = nullptr;
  return failed;
}
