/*
** The package repository of the software-management library as consoles ask
** for it (GetPackageInfo), read in a request interpreter made for the call.
*/
#ifndef AGENT_TCL_PACKAGE_INFO_H
#define AGENT_TCL_PACKAGE_INFO_H

#include <stdint.h>

#include <string>

struct AgentContext;

/*
** Evaluates getPackageInfo with the package name as one word of its own (no
** name at all when it is absent or empty): a name is never pasted into script
** text. Returns the reply status: 0 when the evaluation succeeded, 2
** otherwise (also for a name longer than 496 characters); *text is the
** interpreter's result.
*/
uint32_t sqtatepki_PackageInfo(AgentContext *ctx, const char *name, std::string *text);

#endif /* AGENT_TCL_PACKAGE_INFO_H */
