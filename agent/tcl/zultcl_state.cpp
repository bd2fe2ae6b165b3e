/*
** zultcl_state.cpp - allocation and release of the extension's slots.
*/
#include "zultcl_state.h"

#include <tcl.h>

#include <algorithm>
#include <cstring>

ZultclHeldObj& ZultclHeldObj::operator=(ZultclHeldObj&& other) noexcept {
  // Moving a holder onto itself must do nothing: reset would drop the reference and leave null to
  // copy back.
  if (this != &other) {
    reset(nullptr);
    obj_ = other.obj_;
    thread_ = other.thread_;
    // The reference changes hands with its count untouched, so the source must forget it or its
    // destructor would drop it again.
    other.obj_ = nullptr;
  }
  return *this;
}

void ZultclHeldObj::reset(Tcl_Obj* obj, const void* thread) {
  // Counting the new object up first keeps it alive when it is the one already held.
  if (obj) Tcl_IncrRefCount(obj);
  if (obj_) Tcl_DecrRefCount(obj_);
  obj_ = obj;
  thread_ = thread;
}

ZultclState* Zultcl_AllocState() { return new ZultclState; }

void Zultcl_FreeState(ZultclState* state) {
  if (!state) return;
  for (int i = 0; i < ZULTCL_LOGONS; i++) {
    Zultcl_CloseLogonCursors(state, i);
    // A nonzero serial also catches idle logons, whose in_use is 0.
    if (state->logons[i].serial) Zultcl_DropLogon(&state->logons[i]);
  }
  delete state;
}

// Frees the area without zclose, so a cursor still open in the library goes through
// Zultcl_CloseCursorSlot instead.
void Zultcl_ResetCursor(ZultclCursor* c) {
  c->in_use = 0;
  c->owner = 0;
  c->opener = nullptr;
  delete c->cda;
  c->cda = nullptr;
  c->columns.clear();
  c->rows_per_fetch = ZULTCL_ROWS_PER_FETCH;
  c->batch_position = 0;
  c->end_flag = 1;
  c->delivered = 0;
  c->failed_rc = 0;
  c->failed_text.clear();
}

void Zultcl_CloseCursorSlot(ZultclCursor* c) {
  c->in_use = 0;
  c->owner = 0;
  c->opener = nullptr;
  if (c->cda) zclose(c->cda);
  delete c->cda;
  c->cda = nullptr;
  c->columns.clear();
}

void Zultcl_CloseLogonCursors(ZultclState* state, int logon) {
  // Owner 0 is both logon 0 and the value of a freed slot; in_use tells them apart.
  for (ZultclCursor& c : state->cursors)
    if (c.in_use && c.owner == logon) Zultcl_CloseCursorSlot(&c);
}

void Zultcl_DropLogon(ZultclLogon* l) {
  l->serial = 0;
  l->in_use = 0;
  if (l->lda) zlogof(l->lda);
  delete l->lda;
  delete l->hda;
  l->lda = nullptr;
  l->hda = nullptr;
  /* the logon string holds a password: wipe it before it is freed */
  if (!l->connect.empty()) explicit_bzero(l->connect.data(), l->connect.size());
  // Clearing sets the size to 0, so the wipe, which covers size() bytes, has to come first.
  l->connect.clear();
  l->connect.shrink_to_fit();
  l->users.clear();
  l->users.shrink_to_fit();
}

// With users {A, B}, releasing A closes only A's cursors; releasing B then empties the list and
// logs the slot off.
void Zultcl_ReleaseInterp(ZultclState* state, Tcl_Interp* interp) {
  if (!state || !interp) return;
  for (ZultclCursor& c : state->cursors)
    if (c.in_use && c.opener == interp) Zultcl_CloseCursorSlot(&c);
  for (int i = 0; i < ZULTCL_LOGONS; i++) {
    ZultclLogon& l = state->logons[i];
    auto at = std::find(l.users.begin(), l.users.end(), interp);
    if (at == l.users.end()) continue;
    l.users.erase(at);
    if (!l.users.empty() || !l.serial) continue;
    Zultcl_CloseLogonCursors(state, i);
    Zultcl_DropLogon(&l);
  }
}
