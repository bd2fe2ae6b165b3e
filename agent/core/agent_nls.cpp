/*
** The language record of an agent process: language, character set and the
** list of open message facilities.
*/
#include <cstdlib>
#include <cstring>
#include <new>

#include "agent_context.h"

void *sqtamem_Alloc(size_t size) { return std::malloc(size == 0 ? 1 : size); }

/* Keeps the text after the first "." of the language description as the
** character-set name (cut to the field). */
static void nls_set_charset(NlsRecord *nls) {
  char desc[128];
  lxldesc(&nls->language, desc, sizeof desc);
  const char *dot = std::strchr(desc, '.');
  const char *cs = dot ? dot + 1 : "";
  std::strncpy(nls->charset, cs, sizeof nls->charset - 1);
  nls->charset[sizeof nls->charset - 1] = '\0';
}

/*
** Allocates the language record from the environment's language setting and
** hangs it in the context. Returns 0, or 1 when memory is short.
*/
int qtanini_InitializeNls(AgentContext *ctx) {
  auto *nls = static_cast<NlsRecord *>(std::calloc(1, sizeof(NlsRecord)));
  if (!nls) return 1;
  lxlfromenv(&nls->language);
  nls->language_handle = 1;
  nls_set_charset(nls);
  ctx->nls = nls;
  return 0;
}

/* Closes and frees every facility node. */
static void nls_free_facilities(NlsRecord *nls) {
  NlsFacility *f = nls->facilities;
  while (f) {
    NlsFacility *next = f->next;
    if (f->open) lxmclose(f->file);
    std::free(f);
    f = next;
  }
  nls->facilities = nullptr;
}

/* Frees the language record and its facilities. */
void qtanfre_FreeNls(AgentContext *ctx) {
  if (!ctx->nls) return;
  nls_free_facilities(ctx->nls);
  std::free(ctx->nls);
  ctx->nls = nullptr;
}

/*
** Closes and frees every open facility, empties the list and switches to the
** named language (the environment's default when the name is absent or
** unknown).
*/
void qtanslg_SetLanguage(AgentContext *ctx, const char *language) {
  if (!ctx->nls) return;
  nls_free_facilities(ctx->nls);
  if (!language || !*language || lxlfromname(language, &ctx->nls->language) != 0)
    lxlfromenv(&ctx->nls->language);
  nls_set_charset(ctx->nls);
}

/*
** Opens the catalogue of (product, facility) in the current language and
** appends it to the list. Returns 0 with *index its position, or 1.
*/
int qtanopm_OpenMessages(AgentContext *ctx, const char *product, const char *facility,
                         int *index) {
  if (!ctx->nls) return 1;
  lxmfile *file = nullptr;
  if (lxmopen(product, facility, ctx->nls->language.abbrev, &file) != LXM_OK) return 1;
  auto *node = static_cast<NlsFacility *>(std::calloc(1, sizeof(NlsFacility)));
  if (!node) {
    lxmclose(file);
    return 1;
  }
  node->file = file;
  node->open = 1;
  std::strncpy(node->product, product, sizeof node->product - 1);
  std::strncpy(node->facility, facility, sizeof node->facility - 1);
  int pos = 0;
  NlsFacility **link = &ctx->nls->facilities;
  while (*link) {
    link = &(*link)->next;
    pos++;
  }
  *link = node;
  *index = pos;
  return 0;
}

/* The node at position index, or NULL. */
static NlsFacility *nls_node(AgentContext *ctx, int index) {
  if (!ctx->nls || index < 0) return nullptr;
  NlsFacility *f = ctx->nls->facilities;
  for (int i = 0; f && i < index; i++) f = f->next;
  return f;
}

/* Closes facility index; the node stays so later positions keep their numbers.
** Returns 0, or 1 when there is no such node. */
int qtanclm_CloseMessages(AgentContext *ctx, int index) {
  NlsFacility *f = nls_node(ctx, index);
  if (!f) return 1;
  if (f->open) lxmclose(f->file);
  f->file = nullptr;
  f->open = 0;
  return 0;
}

/*
** Sets *text to message number of facility index, or to the fixed fallback
** text when the catalogue lacks it (kept per thread until the next call).
** Returns 0, or 1 when there is no such node or it is closed.
*/
int qtangmt_GetMessageText(AgentContext *ctx, int index, int number, const char **text) {
  NlsFacility *f = nls_node(ctx, index);
  if (!f || !f->open) return 1;
  const char *t = lxmtext(f->file, number);
  if (!t) {
    static thread_local char fallback[128];
    lxmfallback(f->facility, number, fallback, sizeof fallback);
    t = fallback;
  }
  *text = t;
  return 0;
}

/*
** Converts text from one character set to another into a new buffer of four
** bytes per input byte plus the terminator, which the caller frees. Equal
** names copy. Returns 0, 3 when the conversion failed (the output is still
** returned, and *fault, when given, names the first character that failed),
** or 1 when memory is short.
*/
int qtancvt_ConvertCharset(AgentContext *ctx, const char *source_cs, const char *target_cs,
                           const char *text, char **converted, LxConvFault *fault) {
  (void)ctx;
  *converted = nullptr;
  if (fault) {
    *fault = LxConvFault{};
    fault->code_point = -1;
  }
  size_t len = std::strlen(text);
  if (std::strcmp(source_cs, target_cs) == 0) {
    char *copy = static_cast<char *>(sqtamem_Alloc(len + 1));
    if (!copy) return 1;
    std::memcpy(copy, text, len + 1);
    *converted = copy;
    return 0;
  }
  size_t cap = len * 4 + 1;
  char *out = static_cast<char *>(sqtamem_Alloc(cap));
  if (!out) return 1;
  size_t outlen = 0;
  int rc = lxcsconvx(target_cs, source_cs, text, len, out, cap, &outlen, fault);
  *converted = out;
  return rc == 0 ? 0 : 3;
}
