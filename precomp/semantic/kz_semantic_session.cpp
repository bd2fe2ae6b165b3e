/*
** The semantic-checking session: the userid split into its parts, the logon
** for checking and the start of the checking layer.
*/
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "glossa32_chars.h"
#include "kz_semantic.h"
#include "logon_area.h"

namespace {

/* Characters of the password buffer; a longer password counts as absent. */
enum { PASSWORD_CHARS = 64 };

/* Message numbers of facility KR2. */
enum { KR2_PROMPT = 103, KR2_LOGON_FAILED = 104, KR2_USERID_IGNORED = 106 };

/* Number of the checker's start failure (F). */
enum { START_FAILED = 2100 };

/* Multibyte text of n characters. */
std::string narrow(const uint32_t *chars, int n) {
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n) * 4 + 1, '\0');
  out.resize(lxfromwide(out.data(), out.size(), chars, static_cast<size_t>(n)));
  return out;
}

/* Clears a secret's storage before it is released. */
void wipe(std::string *s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

/* text on one line: each run of line breaks and tabs (a server's message
** may hold several lines) becomes one blank. */
std::string one_line(const char *text) {
  std::string out;
  for (const char *p = text; *p; p++) {
    bool breaks = *p == '\n' || *p == '\r' || *p == '\t';
    if (!breaks) out += *p;
    else if (!out.empty() && out.back() != ' ') out += ' ';
  }
  return out;
}

}  // namespace

bool semantic_level(OptionSet *options) {
  return option_is(options, OPT_SQLCHECK, KW_SEMANTICS) || option_is(options, OPT_SQLCHECK, KW_FULL);
}

int split_userid(const uint32_t *text, size_t len, uint32_t *user, int *user_cap, uint32_t *password,
                 int *password_cap, uint32_t *connect, int *connect_cap) {
  int caps[3] = {*user_cap, *password_cap, *connect_cap};
  *user_cap = *password_cap = *connect_cap = -1;
  for (int i = 0; i < 3; i++)
    if (caps[i] <= 0) return i + 1;
  if (len == 0) return 0;
  size_t i = 0;
  int n = 0;
  while (i < len && text[i] != '/' && text[i] != '@') {
    if (n >= caps[0] - 1) return 1;
    user[n++] = text[i++];
  }
  user[n] = 0;
  *user_cap = n;
  if (i == len) return 0;
  if (text[i] == '/') {
    i++;
    n = 0;
    while (i < len && text[i] != '@') {
      if (n >= caps[1] - 1) return 2;
      password[n++] = text[i++];
    }
    password[n] = 0;
    *password_cap = n;
    if (i == len) return 0;
  }
  i++; /* the '@' */
  n = 0;
  while (i < len) {
    if (n >= caps[2] - 1) return 3;
    connect[n++] = text[i++];
  }
  connect[n] = 0;
  *connect_cap = n;
  return 0;
}

int logon_userid(DriverContext *ctx, std::string *user) {
  user->clear();
  const char *text = option_text(ctx->options, OPT_USERID);
  if (!semantic_level(ctx->options)) {
    if (text[0])
      diag_report(ctx->diag, "I", 2000 + KR2_USERID_IGNORED, 0, 0, "", kz_msg(&ctx->kr2, KR2_USERID_IGNORED));
    return 1;
  }
  if (!text[0]) return 1;
  size_t bytes = std::strlen(text);
  std::vector<uint32_t> wide(bytes + 1);
  size_t len = lxtowide(ctx->cs, wide.data(), wide.size(), text, bytes, nullptr);
  std::vector<uint32_t> ubuf(len + 1), pbuf(PASSWORD_CHARS), cbuf(len + 1);
  int ulen = static_cast<int>(ubuf.size()), plen = PASSWORD_CHARS, clen = static_cast<int>(cbuf.size());
  split_userid(wide.data(), len, ubuf.data(), &ulen, pbuf.data(), &plen, cbuf.data(), &clen);
  std::string name = narrow(ubuf.data(), ulen);
  std::string password;
  if (plen < 0) {
    char typed[PASSWORD_CHARS] = {};
    if (zulpromptpassword(kz_msg(&ctx->kr2, KR2_PROMPT), typed, sizeof typed) == 0) password = typed;
    std::memset(typed, 0, sizeof typed);
  } else {
    password = narrow(pbuf.data(), plen);
  }
  std::string connect = narrow(cbuf.data(), clen);
  std::fill(wide.begin(), wide.end(), 0u);
  std::fill(pbuf.begin(), pbuf.end(), 0u);
  int rc = zullogoncheck(ctx->logon_area, name.c_str(), password.c_str(), connect.c_str());
  wipe(&password);
  *user = name;
  if (rc != 0) {
    /* the database layer's text says why (wrong password, no such database
    ** file, server not reached); it names the user and the service, never
    ** the password */
    char cause[512];
    std::string text = kz_msg(&ctx->kr2, KR2_LOGON_FAILED);
    if (zulerrortext(ctx->logon_area, cause, sizeof cause) > 0)
      text += std::string(": ") + one_line(cause);
    diag_report(ctx->diag, "F", 2000 + KR2_LOGON_FAILED, 0, 0, "", text.c_str());
    return 0;
  }
  return 1;
}

int init_kxsql_front_end(DriverContext *ctx, SemanticContext *sc, const std::string &user) {
  sc->user = user;
  if (sc->user.empty() && zulsessionopen(ctx->logon_area)) {
    char name[64];
    kxs23_CurrentUser(ctx->logon_area, name, sizeof name);
    sc->user = name;
  }
  /* the database vector works on the checking session, when there is one */
  if (zulsessionopen(ctx->logon_area)) sc->connection = ctx->logon_area;
  fill_callback_vector(&sc->vector);
  fill_database_vector(&sc->database);
  sc->compiler = kxs23_Open(&sc->vector, &sc->database, ctx);
  if (!sc->compiler) {
    diag_report(ctx->diag, "F", START_FAILED, 0, 0, "", "the semantic checker could not be started");
    return 0;
  }
  return 1;
}

int semantic_start(DriverContext *ctx) {
  std::string user;
  if (!logon_userid(ctx, &user)) return 1;
  if (!semantic_level(ctx->options)) return 0;
  auto *sc = new SemanticContext;
  ctx->semantic = sc;
  if (!init_kxsql_front_end(ctx, sc, user)) return 1;
  if (!zulsessionopen(ctx->logon_area))
    std::fputs("kazc: no userid given: statements are not checked against a database\n", stderr);
  return 0;
}

void semantic_end(DriverContext *ctx) {
  auto *sc = static_cast<SemanticContext *>(ctx->semantic);
  if (!sc) return;
  kxs23_Close(sc->compiler);
  delete sc;
  ctx->semantic = nullptr;
}
