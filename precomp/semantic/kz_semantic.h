/*
** Semantic checking: at the check levels "semantics" and "full" the
** precompiler logs on with the userid option and has the checking layer
** (kxs23) check statement texts and KX/SQL blocks against the database;
** what the database reports becomes diagnostics at the statement's line
** and column (in a block, at the source position of the text reported).
** The layer reaches the database through two callback vectors the
** precompiler fills: the compiler vector (statements prepared, diagnostics,
** the statement's bindings) and the database vector (definitions of tables
** read on the checking session, the functions and procedures a block calls
** looked up there, failures raised back into the layer).
*/
#ifndef KZ_SEMANTIC_H
#define KZ_SEMANTIC_H

#include <cstddef>
#include <cstdint>
#include <vector>

#include "kxs23.h"
#include "kz_diag.h"
#include "kz_run_context.h"

/* Results of a submission. */
enum class CheckResult : int {
  Passed = 0,    /* checked, nothing reported */
  Failed = 1,    /* the database's reports and the statement's own are queued */
  Unchecked = 2, /* not checked: a stored unit, or no database session */
};

/* One binding of the statement under check, as describe_bind hands it out. */
struct CheckBind {
  int32_t type = 0;         /* external type code */
  int32_t length = 0;
  int32_t dimension = 0;    /* elements of a host array, 0 for none */
  int32_t precision = 0;
  int32_t scale = 0;
  int32_t *mode = nullptr;  /* the binding's mode (1 in, 2 out, 3 both), set by set_bind_mode */
};

/*
** The current-statement record: the statement under check, made current in
** the DriverContext for the time of one submission.
*/
struct CheckStatement {
  NodeDiagTarget *diag = nullptr;      /* code generation's node diagnostics (facility KCS) */
  int32_t *checking_error = nullptr;   /* set for every error the database reports */
  const TreeNode *node = nullptr;      /* where the diagnostics land */
  int32_t text_offset =
      0; /* a block's text: columns of the submitted text before its collected text */
  std::vector<CheckBind> binds;        /* the statement's bindings in order */
  int32_t fetch_into = -1; /* a FETCH's INTO host variables; the text is its cursor's query */
  unsigned error_line = 0; /* where the first error the database reported lands (0: none) */
  unsigned error_column = 0;
};

/* The semantic-checking context of a run (DriverContext::semantic). */
struct SemanticContext {
  KxsqlCallbackVector vector{};
  KxsDatabaseVector database{};
  KxsContext *compiler = nullptr;
  std::string user;                    /* the session user's name */
  ZulHda *connection = nullptr;        /* the database vector's session, while one is open */
};

/* Whether the run's check level asks for checking against a database. */
bool semantic_level(OptionSet *options);

/*
** Splits the userid's characters: the user up to the first '/' or '@', the
** password up to an '@' or the end, the connect part the rest. Each
** capacity comes in as the buffer's size in characters and goes out as the
** part's length, or -1 when the part is absent. Returns 0, or 1, 2 or 3 for
** the user, password or connect part that did not fit (its length stays -1
** and the later parts are not read).
*/
int split_userid(const uint32_t *text, size_t len, uint32_t *user, int *user_cap, uint32_t *password,
                 int *password_cap, uint32_t *connect, int *connect_cap);

/*
** The logon of a run: with a check level that logs on and a userid, logs on
** for checking (a missing password is asked for on the terminal). With
** another level a userid draws I 2106 and nothing else. user gets the user
** name. Returns 1 to go on, 0 after F 2104, which carries the database
** layer's text of the failure, when the logon failed.
*/
int logon_userid(DriverContext *ctx, std::string *user);

/*
** Starts the checker: fills the two callback vectors, makes the checking
** session (when the logon opened one) the database vector's connection and
** opens the checking layer over them. Returns 1, or 0 after F 2100.
*/
int init_kxsql_front_end(DriverContext *ctx, SemanticContext *sc, const std::string &user);

/* The driver's semantic start: logon_userid, then init_kxsql_front_end at
** the levels that check. Returns 0, or 1 to fail the run. */
int semantic_start(DriverContext *ctx);

/* Releases the run's semantic-checking context; may run more than once. */
void semantic_end(DriverContext *ctx);

/* The checking layer's callbacks into vector. */
void fill_callback_vector(KxsqlCallbackVector *vector);

/* The database operations of the checking session into vector; each works
** on the semantic context's connection. */
void fill_database_vector(KxsDatabaseVector *vector);

/*
** Raises the client failure code of the connection into the checking layer,
** with the database's text: it ends the layer's step that called the
** database vector.
*/
void raise_database_error(KxsContext *kc, void *host, int code);

/*
** Checks one statement text with the statement record current: the first
** phase, then (when asked and the first passed) the second. A database
** report is S 2000 + n at the statement's position (in a KX/SQL block, at
** the place in the block it names) with the database's text, under its
** heading; a failed phase adds KCS 347 (first) or 346 (second) as S at the
** statement's node, or in a block at the first error's place. A stored unit is accepted unchecked with one line on
** standard error. Does nothing without a started checker.
*/
CheckResult submit_for_check(DriverContext *ctx, CheckStatement *stmt, const char *text, bool second_phase);

/* Callbacks of the vector, reachable for their tests. */
void report_compiler_error(KxsContext *kc, void *host, int number, int severity, int line, int column,
                           const char *text);
void describe_bind(KxsContext *kc, void *host, int position, int *type, int *length, int *array_flag,
                   int *array_size, int *precision, int *scale);
void set_bind_mode(KxsContext *kc, void *host, int position, int direction);
char *compiler_flag_text(KxsContext *kc, void *host);

#endif /* KZ_SEMANTIC_H */
