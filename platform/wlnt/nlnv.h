/*
** nlnv: name-value bindings, the parenthesised text form of addresses and
** routing data:
**
**     (DESCRIPTION=(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748)))
**
** A binding is (NAME=value); a value is an atom or a list of bindings. Names
** compare without regard to case and keep their spelling. An atom runs to the
** closing parenthesis, blanks at both ends removed; a part in single or double
** quotes may hold parentheses and blanks, and the quotes stay in the atom
** ("(ARGS='a (b)')" has the atom 'a (b)'). An empty value ("(FC=)") is an
** empty atom; it counts 0 values and takes inserted bindings like a list.
** Blanks (space, tab, CR, LF) may stand around names, '=' and list elements.
**
** Texts come from peers, so the parser is iterative and bounded: at most
** NLNV_MAXTEXT bytes, NLNV_MAXDEPTH levels and NLNV_MAXNODES bindings; a
** text beyond them is refused with NLE_NVLIMIT, a malformed one with
** NLE_NVSYNTAX and a message naming the offset. Nothing it is given can make it
** crash or recurse without bound.
**
** Paths are slash-separated names: the first names the binding itself, each
** next one the first child with that name ("DESCRIPTION/ADDRESS/HOST").
**
** The calls return 0 or an NLE_ code (nlerr.h); the optional error record gets
** the failure with a one-line text.
*/
#ifndef WLNT_NLNV_H
#define WLNT_NLNV_H

#include <cstddef>
#include <string>
#include <vector>

#include "nlerr.h"

#define NLNV_MAXTEXT  (1u << 20)  /* bytes of a text to parse */
#define NLNV_MAXDEPTH 64          /* nesting levels */
#define NLNV_MAXNODES 16384       /* bindings in one text */

/* One binding. Children belong to their parent; free the root with nlnvdeb. */
struct nlnv {
  std::string name;
  bool islist = false;          /* value is a list (possibly emptied) */
  std::string atom;             /* value when !islist */
  std::vector<nlnv *> kids;     /* value when islist, in order */
};

/*
** Parses len bytes of text (len 0: up to the NUL) into a new binding *out.
** The text must hold exactly one binding (blanks around it allowed). Returns 0,
** NLE_NVSYNTAX or NLE_NVLIMIT; *out is NULL on failure.
*/
int nlnvcrb(const char *text, size_t len, nlnv **out, nlerr *er = nullptr);

/* Frees a binding and everything below it; NULL is allowed. */
void nlnvdeb(nlnv *nv);

/*
** Finds the binding at a slash path (len 0: up to the NUL) below and including
** nv. Returns 0 and *out (owned by nv), or NLE_NVNOPATH.
*/
int nlnvfbp(const nlnv *nv, const char *path, size_t len, const nlnv **out, nlerr *er = nullptr);
int nlnvfbp(nlnv *nv, const char *path, size_t len, nlnv **out, nlerr *er = nullptr);

/*
** The atom at a slash path: *val points into the binding (not NUL-terminated
** beyond std::string's own NUL), *vallen its length. Returns 0, NLE_NVNOPATH
** or NLE_NVNOTATOM.
*/
int nlnvgap(const nlnv *nv, const char *path, size_t len, const char **val, size_t *vallen,
            nlerr *er = nullptr);

/* The binding's name (owned by it). Returns 0. */
int nlnvgtn(const nlnv *nv, const char **name, size_t *len);

/* The binding's atom. Returns 0, or NLE_NVNOTATOM when its value is a list. */
int nlnvgta(const nlnv *nv, const char **val, size_t *len);

/* 1 when the value is a list, 0 when it is an atom. */
int nlnvisa(const nlnv *nv);

/* Number of values: children of a list, 1 for a non-empty atom, 0 for an empty one. */
int nlnvnnv(const nlnv *nv);

/* The n-th child (from 1) of a list. Returns 0 and *out, NLE_NVNOTLIST or NLE_NVINDEX. */
int nlnvgin(const nlnv *nv, int n, const nlnv **out, nlerr *er = nullptr);
int nlnvgin(nlnv *nv, int n, nlnv **out, nlerr *er = nullptr);

/* A deep copy. Returns 0 and *out, or NLE_NVLIMIT for a tree too deep to copy. */
int nlnvcpb(const nlnv *nv, nlnv **out, nlerr *er = nullptr);

/*
** Appends child (taking ownership) to nv's list; an empty atom becomes a list.
** Returns 0, or NLE_NVNOTLIST when nv holds a non-empty atom (child is then
** freed).
*/
int nlnvibb(nlnv *nv, nlnv *child, nlerr *er = nullptr);

/*
** Replaces nv's value with a list holding child alone (taking ownership); a
** NULL child leaves an empty value. Returns 0.
*/
int nlnvuvb(nlnv *nv, nlnv *child);

/* Replaces nv's value with an atom of len bytes (len 0: up to the NUL). Returns 0. */
int nlnvuva(nlnv *nv, const char *atom, size_t len);

/*
** Deletes the binding at a slash path below nv (the first match of the last
** name under the binding the rest of the path finds). The root itself cannot
** be deleted. Returns 0 or NLE_NVNOPATH.
*/
int nlnvdbp(nlnv *nv, const char *path, size_t len, nlerr *er = nullptr);

/* Length of the text form without the NUL (0 for NULL). */
size_t nlnvszs(const nlnv *nv);

/*
** Writes the text form, "(NAME=atom)" or "(NAME=(child)(child))" without
** blanks, and a NUL into buf. *len (when not NULL) gets the length without
** the NUL. Returns 0, or NLE_TOOSMALL when cap < nlnvszs + 1 (buf untouched).
** Parsing the text gives an equal binding.
*/
int nlnvcrs(const nlnv *nv, char *buf, size_t cap, size_t *len, nlerr *er = nullptr);

/* The text form as a string. */
std::string nlnvtext(const nlnv *nv);

#endif /* WLNT_NLNV_H */
