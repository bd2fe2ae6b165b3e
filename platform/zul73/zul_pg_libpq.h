/*
** zul_pg_libpq.h - libpq, loaded on the first PostgreSQL connection.
**
** No program links libpq: its dependency tree (Kerberos, LDAP, TLS, ...)
** costs every start-up several milliseconds of mapping and relocation, and
** only a PostgreSQL logon needs it. The PostgreSQL backend calls libpq
** through the table below, filled by dlopen and dlsym the first time a
** connection is made. libpq-fe.h is included for its types only.
*/
#ifndef ZUL_PG_LIBPQ_H
#define ZUL_PG_LIBPQ_H

#include <libpq-fe.h>

#include <string>

/* The libpq entry points the backend calls, one slot each. */
// clang-format off
#define ZUL_LIBPQ_ENTRIES(X)                                                                 \
  X(PQcancel) X(PQclear) X(PQcmdStatus) X(PQcmdTuples) X(PQconnectdbParams)                 \
  X(PQconsumeInput) X(PQdescribePrepared) X(PQencryptPasswordConn) X(PQerrorMessage)        \
  X(PQescapeIdentifier) X(PQescapeLiteral) X(PQexec) X(PQexecParams) X(PQfinish) X(PQfmod)  \
  X(PQfname) X(PQfreeCancel) X(PQfreemem) X(PQftype) X(PQgetCancel) X(PQgetResult)          \
  X(PQgetisnull) X(PQgetlength) X(PQgetvalue) X(PQisBusy) X(PQnfields) X(PQnparams)         \
  X(PQntuples) X(PQparamtype) X(PQprepare) X(PQresultErrorField) X(PQresultErrorMessage) X(PQresultStatus) \
  X(PQsendQueryPrepared) X(PQserverVersion) X(PQsetNoticeProcessor) X(PQsetSingleRowMode)   \
  X(PQstatus) X(PQtransactionStatus) X(PQftable) X(PQftablecol) X(PQenterPipelineMode)     \
  X(PQexitPipelineMode) X(PQpipelineSync) X(PQsendPrepare)
// clang-format on

/* The loaded entry points, each slot named and typed as libpq's function. */
struct ZulLibpq {
#define ZUL_LIBPQ_SLOT(f) decltype(&::f) f;
  ZUL_LIBPQ_ENTRIES(ZUL_LIBPQ_SLOT)
#undef ZUL_LIBPQ_SLOT
};

/* The library opened, by its run-time name. */
inline constexpr const char* kZulLibpqName = "libpq.so.5";

/* zulpq_Load: opens libpq and resolves every entry point, once per process
** whatever the number of threads calling. Returns the table, or null with
** *why (when why is not null) saying which library could not be loaded or
** which entry point it lacks, with the loader's reason. A failed load is
** remembered: later calls fail the same way without retrying. */
const ZulLibpq* zulpq_Load(std::string* why);

/* zulpq: the table of a successful zulpq_Load. Only code that works on a
** connection calls it, and a connection exists only after a load, so the
** slots are always filled there. */
const ZulLibpq& zulpq();

/* zulpq_UseLibrary: names another library to open in place of libpq.so.5
** (tests use it to show how a missing libpq is reported). Returns false, and
** changes nothing, once a load has been attempted. */
bool zulpq_UseLibrary(const char* soname);

#endif
