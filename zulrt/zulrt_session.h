/*
** zulrt_session.h - the state of the run-time library: runtime contexts,
** their logons, the per-unit statement caches and the cursors.
**
** A runtime context holds named logons (the default one has the empty
** name), the text pieces sent ahead with sqlbuft, the extended area given
** with sqlzult and the SQLSTATE of the last statement. Programs without
** contexts use one default context; CONTEXT ALLOCATE makes more.
**
** Caches are keyed by the address of the unit's static data (the sqlctx
** the generated file passes), never by its value, which is the clock at
** precompile time and so can be equal for two units:
**   - static statements by (cud table, offset): the parsed statement (a
**     unit too large for one table has several, each its own address);
**   - cursors and prepared statements by (unit, statement number), which a
**     cursor declared for a prepared statement shares with it.
*/
#ifndef ZULRT_SESSION_H
#define ZULRT_SESSION_H

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "zul73.h"
#include "zulrt_positioned.h"
#include "zulrt_sqltext.h"

struct zulca;

/* One logon of a context. */
struct ZulrtLogon {
  std::string name;  /* upper case; empty for the default database */
  ZulLda lda{};
  ZulHda hda{};
};

/* One parsed statement: a cached static statement, a cursor or a prepared
** statement. */
struct ZulrtStatement {
  ZulrtLogon* logon = nullptr;  /* the logon it was parsed on */
  std::string text;             /* the text as the program gave it */
  ZulrtScannedSql scan;
  ZulCda cda{};
  bool parsed = false;
  bool prepared = false;        /* PREPARE gave it its text */
  bool open = false;            /* a cursor executed and not closed */
  int columns = 0;              /* the select list's length (without the row identity) */
  ZulrtRowIdentity rowid;       /* a FOR UPDATE cursor's row identity */
};

using ZulrtKey = std::pair<const void*, int>;

struct ZulrtContext {
  std::mutex lock;
  std::map<std::string, std::unique_ptr<ZulrtLogon>> logons;
  std::map<ZulrtKey, std::unique_ptr<ZulrtStatement>> statements;
  std::map<ZulrtKey, std::unique_ptr<ZulrtStatement>> cursors;
  std::string pending;  /* text pieces of the next statement */
  struct zulca* extra = nullptr;
  char sqlstate[6] = {'0', '0', '0', '0', '0', 0};
};

/* zulrt_DefaultContext: the context of calls without one. */
ZulrtContext* zulrt_DefaultContext();

/* zulrt_NewContext / zulrt_FreeContext: CONTEXT ALLOCATE and FREE; freeing
** logs off what the context still holds. zulrt_FindContext: the context a
** handle names, or null when it names none made here (or was freed). */
ZulrtContext* zulrt_NewContext();
void zulrt_FreeContext(ZulrtContext* ctx);
ZulrtContext* zulrt_FindContext(void* handle);

/* zulrt_DropLogon: closes every statement parsed on the logon, logs it off
** (committing, as a release does) and forgets it. */
void zulrt_DropLogon(ZulrtContext* ctx, const std::string& name);

/* zulrt_CloseStatement: closes the statement's cursor in the database
** layer; the entry stays. */
void zulrt_CloseStatement(ZulrtStatement* st);

#endif
