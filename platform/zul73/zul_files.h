/*
** zul_files.h - the files of the SQLite backend beside its databases: the
** service map and the instance state side file.
*/
#ifndef ZUL_FILES_H
#define ZUL_FILES_H

#include "zul_backend.h"

#include <sys/stat.h>

#include <string>
#include <vector>

/* zul_MapFileName: $ZULMAR_HOME/database/services.map, or "" without
** ZULMAR_HOME. */
std::string zul_MapFileName();

/* zul_ResolveServiceFile: the database file of a service: its line in the
** map file, or the service itself when it holds a '/'. 12505 otherwise, also
** for a line written as a descriptor (a server, not a file). */
int zul_ResolveServiceFile(const std::string& service, std::string* path, ZulError* err);

/* zul_LookupService: the value of a service's line in the map (names
** compare without regard to case); false when it has none, or when the map
** cannot be read: then, with why not NULL, *why is "PATH: reason". */
bool zul_LookupService(const std::string& service, std::string* value, std::string* why = nullptr);

/* zul_SetServiceMapText: from now on this process reads text as its service
** map in place of the file: a process that runs under an account which may
** not read the file (a job's) is handed the map by the one that started it. */
void zul_SetServiceMapText(const std::string& text);

/* A services map value written as a descriptor: "(KEY=value)(KEY=value)...",
** keywords upper-cased. False, with *why set, for any other form: text
** outside the parentheses, a group without '=', a keyword given twice, or a
** value holding '(', ')' or '='. */
struct ZulDescriptorItem {
  std::string key;
  std::string value;
};
bool zul_ParseDescriptor(const std::string& text, std::vector<ZulDescriptorItem>* items,
                         std::string* why);

/* zul_StateFileName: "<database file>.state". */
std::string zul_StateFileName(const std::string& dbpath);

/* Of zul_ReadStateFile: the account of the database file itself. */
const uid_t kZulDatabaseOwner = static_cast<uid_t>(-1);

/* zul_ReadStateFile: the instance state of a database file. A missing side
** file reads as open, not restricted. The side file is read only when its
** name (not followed) is a plain file of one name, of at most 4096 bytes,
** belonging to root, to this process's account or to owner (the account
** that owns the database: for kZulDatabaseOwner the database file's);
** anything else is never opened. 1114 with the file's name and why when it
** is refused, cannot be read or holds an unknown state. */
int zul_ReadStateFile(const std::string& dbpath, ZulInstanceInfo* info, ZulError* err,
                      uid_t owner = kZulDatabaseOwner);

/*
** What a session last read of a side file, so that it reads the file
** again only once it changed. The file read stays open (fd): while it is
** open its inode number is given to no other file, so a side file written
** anew (zul_WriteStateFile renames a new file over it) never shows the
** identity of the one read, however soon after the read it comes. A file
** rewritten in place is told by its size and its change and modification
** times (nanoseconds).
*/
struct ZulStateCache {
  std::string name;    /* the side file's name, once known */
  int fd = -1;         /* the file read, open; -1: nothing read */
  struct stat seen {}; /* its identity when read */
  ZulInstanceInfo info;
  uid_t owner = kZulDatabaseOwner; /* the account its file may belong to (zul_ReadStateFile) */
};

/* zul_ReadStateFileCached: as zul_ReadStateFile (for cache->owner), from
** the cache when the side file is the one it read last (device, inode,
** size, modification and change times), else read and kept in the cache. */
int zul_ReadStateFileCached(const std::string& dbpath, ZulStateCache* cache, ZulInstanceInfo* info,
                            ZulError* err);

/* zul_ForgetStateFile: closes the cache's file; the next read reads it
** anew. */
void zul_ForgetStateFile(ZulStateCache* cache);

/* zul_WriteStateFile: write the side file to a unique temporary name in the
** same directory, flush it and rename it over the old one, so a reader sees
** the old state or the new, never a part. 1114 on failure. */
int zul_WriteStateFile(const std::string& dbpath, const ZulInstanceInfo& info, ZulError* err);

/* zul_StateName, zul_ParseStateName: "down", "started", "mounted", "open". */
const char* zul_StateName(ZulInstanceState state);
bool zul_ParseStateName(const std::string& text, ZulInstanceState* state);

#endif
