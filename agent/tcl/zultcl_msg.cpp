/*
** zultcl_msg.cpp - the global array zulmsg through which the extension's
** commands report: writes that leave out a value the element already holds,
** and reads of the entries the extension itself consults.
**
** zulfetch reports for every row, so each interpreter keeps what it last
** wrote into or read from each entry. A trace on every entry so kept (write
** and unset) marks it unknown as soon as anything else changes it: a script,
** a link made with upvar or global, an unset of the entry or of the whole
** array, or other C code. While an entry is known, a write of the same value
** and a read need no variable lookup at all; otherwise the element is read
** and written as a script would.
**
** zulmsg(rows) changes with every row a fetch delivers, so it is written
** every time, as a script would write it (its traces run), but through the
** element's variable found once rather than by its name: finding a global
** array element by name costs more than the rest of a row's delivery. An
** unset trace on the element forgets the variable when the element goes.
*/
#include "zultcl_init.h"
#include "zultcl_internal.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

/* Writing through a variable already found: exported by the Tcl library
** (its internal stubs, kept for extensions through the 8.6 releases) but
** declared only in its private headers, whose other internals the
** extension has no business including. */
extern "C" {
Tcl_Var TclLookupVar(Tcl_Interp* interp, const char* part1, const char* part2, int flags,
                     const char* msg, int createPart1, int createPart2, Tcl_Var* arrayPtrPtr);
Tcl_Obj* TclPtrSetVar(Tcl_Interp* interp, Tcl_Var varPtr, Tcl_Var arrayPtr, Tcl_Obj* part1Ptr,
                      Tcl_Obj* part2Ptr, Tcl_Obj* newValuePtr, const int flags);
}

namespace {

const char kMsgStoreKey[] = "zultcl-msg-store";
/* Entries kept per interpreter; any further key is read and written afresh
** on each use. */
const size_t kMaxKeys = 32;

struct MsgStore;

/* One entry of zulmsg as the extension last saw it. */
struct MsgKey {
  MsgStore* store = nullptr; /* the store the entry belongs to */
  std::string name;
  Tcl_Obj* name_obj = nullptr;
  std::string value;              /* the element's value while known */
  bool known = false;             /* value is the element's value now */
  bool traced = false;            /* our trace sits on the element */
  bool tracked = true;            /* kept at all: see kUntracked */
};

struct MsgStore {
  Tcl_Obj* array = nullptr;  /* "zulmsg" */
  Tcl_Obj* empty = nullptr;  /* the empty value, shared by every reset */
  std::vector<std::unique_ptr<MsgKey>> keys;
  /* Key text pointers entries were asked with, side by side for a quick
  ** scan (keys are mostly literals). */
  std::vector<std::pair<const char*, MsgKey*>> pointers;
  /* Counts every change of what is kept of any entry; a reset that left
  ** the per-call entries known to be empty notes the count, and the next
  ** such reset has nothing to do while it is the same. */
  uint64_t changes = 0;
  uint64_t clean_at = UINT64_MAX;
  /* zulmsg and its element rows while the element exists and our unset
  ** trace is on it; nullptr otherwise. */
  Tcl_Var rows_array = nullptr;
  Tcl_Var rows_var = nullptr;
};

/* Trace on a kept entry: anything that writes or unsets it makes what we
** kept stale. An unset removes the trace with the element. While the
** interpreter is being deleted nothing is touched: its variables go before
** the store does. */
char* EntryTouched(ClientData cd, Tcl_Interp*, const char*, const char*, int flags) {
  if (flags & TCL_INTERP_DESTROYED) return nullptr;
  auto* key = static_cast<MsgKey*>(cd);
  key->known = false;
  key->store->changes++;
  if (flags & TCL_TRACE_DESTROYED) key->traced = false;
  return nullptr;
}

/* The interpreter whose store was found last on this thread (interpreters
** belong to one thread): a status write needs no assoc-data lookup. */
thread_local Tcl_Interp* last_interp = nullptr;
thread_local MsgStore* last_store = nullptr;

const int kTraceFlags = TCL_GLOBAL_ONLY | TCL_TRACE_WRITES | TCL_TRACE_UNSETS;

/* Frees the store when the interpreter is deleted. Its variables, and with
** them the traces on the entries, were torn down before assoc data goes. */
void FreeStore(ClientData data, Tcl_Interp*) {
  auto* store = static_cast<MsgStore*>(data);
  Tcl_DecrRefCount(store->array);
  Tcl_DecrRefCount(store->empty);
  for (auto& k : store->keys) Tcl_DecrRefCount(k->name_obj);
  if (last_store == store) {
    last_interp = nullptr;
    last_store = nullptr;
  }
  delete store;
}

const char* const kPerCallKeys[] = {"rc",         "sqlfunc",  "zcifunc",  "errortxt", "rows",
                                    "collengths", "coltypes", "colprecs", "colscales"};
const size_t kPerCall = sizeof kPerCallKeys / sizeof kPerCallKeys[0];
/* The outcome entries among them. */
const size_t kRcKey = 0, kRowsKey = 4;
/* rows changes with every row a fetch delivers: keeping it would only add
** our trace's cost to each of those writes, so it is written every time
** (through its variable, see WriteRows) and always read from the variable;
** every other entry is kept. */
const size_t kUntracked = kRowsKey;
/* After the per-call entries, in this order. */
const size_t kHandleKey = kPerCall, kNullvalueKey = kPerCall + 1;
/* The place in the store of each ZultclMsgEntry. */
const size_t kEntryPlace[] = {kRcKey, kRowsKey, kHandleKey, kNullvalueKey};
static_assert(sizeof kEntryPlace / sizeof kEntryPlace[0] == ZULTCL_MSG_NULLVALUE + 1);
/* Zultcl_SetMsgRows writes rows as an entry that is never kept. */
static_assert(kUntracked == kRowsKey);

MsgKey* AddKey(MsgStore* store, const char* key) {
  auto k = std::make_unique<MsgKey>();
  k->store = store;
  store->pointers.emplace_back(key, k.get());
  k->name = key;
  k->name_obj = Tcl_NewStringObj(key, -1);
  Tcl_IncrRefCount(k->name_obj);
  store->keys.push_back(std::move(k));
  return store->keys.back().get();
}

/* The interpreter's store, made on first use with the per-call entries
** first (in their order, so a reset walks them without lookups), then
** handle and nullvalue, which every fetch consults. */
MsgStore* StoreOf(Tcl_Interp* interp) {
  if (interp == last_interp) return last_store;
  auto* store = static_cast<MsgStore*>(Tcl_GetAssocData(interp, kMsgStoreKey, nullptr));
  if (!store) {
    store = new MsgStore;
    store->array = Tcl_NewStringObj("zulmsg", -1);
    store->empty = Tcl_NewObj();
    Tcl_IncrRefCount(store->array);
    Tcl_IncrRefCount(store->empty);
    store->keys.reserve(kMaxKeys);
    store->pointers.reserve(4 * kMaxKeys);
    for (const char* k : kPerCallKeys) AddKey(store, k);
    store->keys[kUntracked]->tracked = false;
    AddKey(store, "handle");
    AddKey(store, "nullvalue");
    Tcl_SetAssocData(interp, kMsgStoreKey, FreeStore, store);
  }
  last_interp = interp;
  last_store = store;
  return store;
}

/* The kept entry of a key: found by the caller's text pointer first (the
** pointers an entry was found by are kept; the text is still compared, as a
** pointer may be a buffer used again), then by its text alone; made when
** there is room. nullptr when the store is full and the key is new. */
MsgKey* KeyOf(MsgStore* store, const char* key) {
  for (const auto& [pointer, k] : store->pointers)
    if (pointer == key && std::strcmp(k->name.c_str(), key) == 0) return k;
  for (auto& k : store->keys) {
    if (k->name != key) continue;
    if (store->pointers.size() < 4 * kMaxKeys) store->pointers.emplace_back(key, k.get());
    return k.get();
  }
  if (store->keys.size() >= kMaxKeys) return nullptr;
  return AddKey(store, key);
}

/* The entry now holds value: keep it, known while our trace is on it. */
void Remember(Tcl_Interp* interp, MsgKey* key, std::string_view value) {
  if (!key->tracked) return;
  key->store->changes++;
  if (!key->traced) {
    /* A trace that cannot be set leaves its message in the result, which
    ** holds the command's own result. */
    Tcl_InterpState result = Tcl_SaveInterpState(interp, TCL_OK);
    key->traced =
        Tcl_TraceVar2(interp, "zulmsg", key->name.c_str(), kTraceFlags, EntryTouched, key) == TCL_OK;
    Tcl_RestoreInterpState(interp, result);
  }
  key->value.assign(value.data(), value.size());
  key->known = key->traced;
}

std::string_view TextOf(Tcl_Obj* obj) {
  int length = 0;
  const char* text = Tcl_GetStringFromObj(obj, &length);
  return std::string_view(text, static_cast<size_t>(length));
}

/* Reads the element as a script would (its read traces run). */
Tcl_Obj* ReadLive(Tcl_Interp* interp, MsgStore* store, MsgKey* key, const char* name) {
  if (key) return Tcl_ObjGetVar2(interp, store->array, key->name_obj, TCL_GLOBAL_ONLY);
  return Tcl_GetVar2Ex(interp, "zulmsg", name, TCL_GLOBAL_ONLY);
}

/* A new value object (the shared empty one for ""). */
Tcl_Obj* ValueObj(MsgStore* store, std::string_view value) {
  return value.empty() ? store->empty : Tcl_NewStringObj(value.data(), static_cast<int>(value.size()));
}

/* The element's value as a script would read it ("" when it is not set). */
std::string ReadEntry(Tcl_Interp* interp, MsgStore* store, MsgKey* key, const char* name) {
  if (key && key->known) return key->value;
  Tcl_Obj* now = ReadLive(interp, store, key, name);
  if (!now) return "";
  std::string_view text = TextOf(now);
  if (key) Remember(interp, key, text);
  return std::string(text);
}

/* Unset trace on zulmsg(rows): the element, and perhaps the array, is going,
** and its variable with it. */
char* RowsUnset(ClientData cd, Tcl_Interp*, const char*, const char*, int) {
  auto* store = static_cast<MsgStore*>(cd);
  store->rows_array = nullptr;
  store->rows_var = nullptr;
  return nullptr;
}

/*
** zulmsg(rows) = value (a new object, or the shared empty one), as a script
** would set it: through the element's variable while our unset trace says it
** is there, else by name, after which the variable is found and the trace
** set. A write that fails (zulmsg no array, a script's trace refusing) is
** dropped, as any status write is.
*/
void WriteRows(Tcl_Interp* interp, MsgStore* store, Tcl_Obj* value) {
  const MsgKey* key = store->keys[kRowsKey].get();
  if (store->rows_var) {
    TclPtrSetVar(interp, store->rows_var, store->rows_array, store->array, key->name_obj, value,
                 TCL_GLOBAL_ONLY);
    return;
  }
  if (!Tcl_ObjSetVar2(interp, store->array, key->name_obj, value, TCL_GLOBAL_ONLY)) return;
  /* A trace that cannot be set leaves its message in the result, which
  ** holds the command's own result. */
  Tcl_InterpState result = Tcl_SaveInterpState(interp, TCL_OK);
  Tcl_Var array = nullptr;
  Tcl_Var var = TclLookupVar(interp, "zulmsg", "rows", TCL_GLOBAL_ONLY, nullptr, 0, 0, &array);
  if (var && array &&
      Tcl_TraceVar2(interp, "zulmsg", "rows", TCL_GLOBAL_ONLY | TCL_TRACE_UNSETS, RowsUnset,
                    store) == TCL_OK) {
    store->rows_array = array;
    store->rows_var = var;
  }
  Tcl_RestoreInterpState(interp, result);
}

/* Writes value into the element named name (key: its kept entry, or
** nullptr past the store's room) unless it holds the value already. */
void SetEntry(Tcl_Interp* interp, MsgStore* store, MsgKey* key, const char* name,
              std::string_view value) {
  if (key && !key->tracked) {
    WriteRows(interp, store, ValueObj(store, value));
    return;
  }
  if (key && key->known) {
    if (key->value == value) return;
  } else {
    Tcl_Obj* now = ReadLive(interp, store, key, name);
    if (now && TextOf(now) == value) {
      if (key) Remember(interp, key, value);
      return;
    }
  }
  Tcl_Obj* v = ValueObj(store, value);
  Tcl_IncrRefCount(v);
  Tcl_Obj* now = key ? Tcl_ObjSetVar2(interp, store->array, key->name_obj, v, TCL_GLOBAL_ONLY)
                     : Tcl_SetVar2Ex(interp, "zulmsg", name, v, TCL_GLOBAL_ONLY);
  if (key) {
    /* A write trace of a script may have put something else there. */
    if (now == v) {
      Remember(interp, key, value);
    } else {
      key->known = false;
      store->changes++;
    }
  }
  Tcl_DecrRefCount(v);
}

/* The per-call entries but those at the positions skip1 and skip2 set to "".
** A reset that leaves rc and rows alone is skipped when the last one left
** every other per-call entry known to be empty and nothing changed since. */
void ResetEntries(Tcl_Interp* interp, size_t skip1, size_t skip2) {
  MsgStore* store = StoreOf(interp);
  const bool but_outcome = skip1 == kRcKey && skip2 == kRowsKey;
  if (but_outcome && store->clean_at == store->changes) return;
  bool clean = true;
  for (size_t i = 0; i < kPerCall; i++) {
    if (i == skip1 || i == skip2) continue;
    const MsgKey* key = store->keys[i].get();
    SetEntry(interp, store, store->keys[i].get(), kPerCallKeys[i], "");
    clean = clean && key->known && key->value.empty();
  }
  if (but_outcome && clean) store->clean_at = store->changes;
}

}  // namespace

void Zultcl_SetMsg(Tcl_Interp* interp, const char* name, std::string_view value) {
  MsgStore* store = StoreOf(interp);
  SetEntry(interp, store, KeyOf(store, name), name, value);
}

std::string Zultcl_GetMsg(Tcl_Interp* interp, const char* name) {
  MsgStore* store = StoreOf(interp);
  return ReadEntry(interp, store, KeyOf(store, name), name);
}

void Zultcl_SetMsgEntry(Tcl_Interp* interp, ZultclMsgEntry entry, std::string_view value) {
  MsgStore* store = StoreOf(interp);
  MsgKey* key = store->keys[kEntryPlace[entry]].get();
  SetEntry(interp, store, key, key->name.c_str(), value);
}

std::string Zultcl_GetMsgEntry(Tcl_Interp* interp, ZultclMsgEntry entry) {
  MsgStore* store = StoreOf(interp);
  MsgKey* key = store->keys[kEntryPlace[entry]].get();
  return ReadEntry(interp, store, key, key->name.c_str());
}

void Zultcl_SetMsgRows(Tcl_Interp* interp, unsigned long rows) {
  WriteRows(interp, StoreOf(interp), Tcl_NewWideIntObj(static_cast<Tcl_WideInt>(rows)));
}

void Zultcl_ResetStatus(Tcl_Interp* interp) { ResetEntries(interp, kPerCall, kPerCall); }

void Zultcl_ResetStatusButOutcome(Tcl_Interp* interp) { ResetEntries(interp, kRcKey, kRowsKey); }
