/*
** zultcl_state.h - the per-process state of the Tcl database extension: 6
** logon slots and 25 cursor slots shared by every interpreter of the process.
*/
#ifndef ZULTCL_STATE_H
#define ZULTCL_STATE_H

#include "zul73.h"

#include <cstdint>
#include <string>
#include <vector>

struct Tcl_Interp;
struct Tcl_Obj;

/* A reference of the extension's own to a Tcl object, let go of when the
** holder goes: a column's last delivered value, which the next row may
** take over (see DeliverRow). Moved, never copied. */
class ZultclHeldObj {
 public:
  ZultclHeldObj() = default;
  ZultclHeldObj(const ZultclHeldObj&) = delete;
  ZultclHeldObj& operator=(const ZultclHeldObj&) = delete;
  ZultclHeldObj(ZultclHeldObj&& other) noexcept : obj_(other.obj_), thread_(other.thread_) {
    other.obj_ = nullptr;
  }
  ZultclHeldObj& operator=(ZultclHeldObj&& other) noexcept;
  ~ZultclHeldObj() { reset(nullptr); }
  Tcl_Obj* get() const { return obj_; }
  /* The thread the object was made in (objects belong to their thread). */
  const void* thread() const { return thread_; }
  /* Holds obj (nullptr: nothing), made in thread, and lets the old one go. */
  void reset(Tcl_Obj* obj, const void* thread = nullptr);

 private:
  Tcl_Obj* obj_ = nullptr;
  const void* thread_ = nullptr;
};

enum {
  ZULTCL_LOGONS = 6,
  ZULTCL_CURSORS = 25,
  ZULTCL_ROWS_PER_FETCH = 10,
  ZULTCL_NAME_SIZE = 256,
  ZULTCL_EVENT_SLEEP_CAP_MS = 5000,
};

/* One select-list column of a cursor. */
struct ZultclColumn {
  int16_t type = 0;                  /* database type as described */
  char name[ZULTCL_NAME_SIZE] = {};  /* NUL-terminated after the trim */
  int32_t name_length = ZULTCL_NAME_SIZE;
  int32_t width = 0;                 /* display size, then one row's slot */
  int32_t internal_size = 0;
  int16_t precision = 0;
  int16_t scale = 0;
  int16_t nulls_allowed = 0;
  std::vector<char> data;            /* rows per fetch times width bytes */
  uint16_t returned_lengths[ZULTCL_ROWS_PER_FETCH] = {};
  uint16_t return_codes[ZULTCL_ROWS_PER_FETCH] = {};
  ZultclHeldObj last_value; /* the value object delivered last */
};

struct ZultclLogon {
  int in_use = 0;
  uint32_t serial = 0;      /* 0: empty; else the logon counter when made */
  ZulLda* lda = nullptr;
  ZulHda* hda = nullptr;
  std::string connect;      /* the logon string; wiped when freed */
  /* The interpreters that logged on to the slot and still live: the slot is
  ** logged off when the last of them is deleted. */
  std::vector<Tcl_Interp*> users;
};

struct ZultclCursor {
  int in_use = 0;
  int owner = 0;            /* logon slot index */
  Tcl_Interp* opener = nullptr;  /* the interpreter that opened it */
  ZulCda* cda = nullptr;
  std::vector<ZultclColumn> columns;
  int rows_per_fetch = ZULTCL_ROWS_PER_FETCH;
  int batch_position = 0;
  int end_flag = 1;
  uint32_t delivered = 0;
  /* The code and text of the cursor's statement's failure (0: none), kept
  ** until the next statement: every zulfetch on the cursor raises it rather
  ** than report the end of its rows. */
  uint16_t failed_rc = 0;
  std::string failed_text;
};

struct ZultclState {
  uint32_t serial_counter = 0;
  ZultclLogon logons[ZULTCL_LOGONS];
  ZultclCursor cursors[ZULTCL_CURSORS];
  int delivered_flag = 0;   /* the last zulfetch delivered a row */
  /* The longest zulsleep of an event interpreter, in milliseconds: event
  ** scripts run inside the work loop's pass, which must go on to its next
  ** poll, so a longer sleep there is cut to this. */
  long long event_sleep_cap_ms = ZULTCL_EVENT_SLEEP_CAP_MS;
};

/* Zultcl_AllocState: a new, empty state. Zultcl_FreeState logs off every
** logon (in use or idle) and frees the state. */
ZultclState* Zultcl_AllocState();
void Zultcl_FreeState(ZultclState* state);

/* Zultcl_ResetCursor: a cursor slot back to its reset values (no area). */
void Zultcl_ResetCursor(ZultclCursor* cursor);

/* Zultcl_CloseCursorSlot: close the library cursor, free its area and
** columns, clear in-use and owner. */
void Zultcl_CloseCursorSlot(ZultclCursor* cursor);

/* Zultcl_CloseLogonCursors: close every cursor in use owned by a logon. */
void Zultcl_CloseLogonCursors(ZultclState* state, int logon);

/* Zultcl_DropLogon: log a slot off and free its areas and logon string; the
** slot becomes empty. */
void Zultcl_DropLogon(ZultclLogon* logon);

/* Zultcl_ReleaseInterp: an interpreter is going away. Closes the cursors it
** opened, takes it from the users of every slot and logs off each slot that
** no living interpreter uses any more (in use or idle). Other interpreters'
** logons and cursors stay as they are. */
void Zultcl_ReleaseInterp(ZultclState* state, Tcl_Interp* interp);

#endif
