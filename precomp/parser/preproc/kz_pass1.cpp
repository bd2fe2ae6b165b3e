/*
** Pass 1 of a run: the input file parsed with the preprocessor grammar into
** the preprocessing tree of the pass-1 context.
*/
#include <unistd.h>

#include <vector>

#include "kz_preproc.h"

/*
** Sets pp up, parses the input file over stream and records the input name
** in the tree's root. A syntax or scanner error (the context's status word
** set) is reported as F 2102 with the input name. The stream reads its own
** handle of the input, which it closes at the end of input, so the caller
** keeps and closes input itself. Returns 0, or 1 when the pass failed. pp
** stays set up for pass 2 either way (preproc_context_teardown ends it).
*/
int pass1_run(DriverContext *ctx, CharStream *stream, FILE *input, PreprocessorContext *pp) {
  if (preproc_context_init(ctx->heap, ctx, &ctx->memory, ctx->diag, pp) != 0) return 1;
  int fd = input ? dup(fileno(input)) : -1;
  FILE *own = fd >= 0 ? fdopen(fd, "r") : nullptr;
  if (!own) {
    if (fd >= 0) close(fd);
    return 1;
  }
  std::vector<uint32_t> convert;
  if (ctx->cs && ctx->cs->multibyte) convert.resize(STREAM_CONVERT_CHARS);
  stream_open_source(stream, ctx->input_name.c_str(), own, STREAM_FILE, ctx->cs,
                     convert.empty() ? nullptr : convert.data(), ctx->env);
  parse_preprocessor(pp, stream, 0);
  int failed = 0;
  if (pp->status != 0) {
    std::string text = kz_msg_format(&ctx->kr2, 102, ctx->input_name.c_str());
    diag_report(ctx->diag, "F", 2102, 0, 0, ctx->input_name.c_str(), text.c_str());
    failed = 1;
  } else {
    set_root_file_name(pp, stream);
  }
  stream_close(stream);
  stream->convert = nullptr;
  return failed;
}
