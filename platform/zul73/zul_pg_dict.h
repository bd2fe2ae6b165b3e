/*
** zul_pg_dict.h - the text of the PostgreSQL dictionary views.
*/
#ifndef ZUL_PG_DICT_H
#define ZUL_PG_DICT_H

#include <string>

/* zulpg_DictionarySql: the statements that install the dictionary views on a
** server of the given version (server_version_num, e.g. 150004), ';' and a
** line end after each. agent_role, an already quoted role name or null, gets
** the grants. */
std::string zulpg_DictionarySql(int server_version, const char* agent_role);

#endif
