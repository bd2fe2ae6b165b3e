/*
** The file-transfer process tolvexf: start-up, the version file, and the loop
** that serves file transfers on the auxiliary address until the stop event.
*/
#ifndef FILE_PROCESS_H
#define FILE_PROCESS_H

#include <stdint.h>

#include <string>

#include "agent_context.h"

/* Name of the version file in network/agent under the home directory. */
#define QTAX_VERSION_FILE "TOLVEX.ver"

/*
** Entry of tolvexf: the pipe record of a process without a pipe, the queue
** key, the stop watcher, then the body; once the body has ended, the wait for
** the stop event. When the stop event is set the watcher sets the stop flag
** that ends the serving loop, and ends the process itself with exit code 0
** should the body not have finished within SQTAI_FILE_STOP_GRACE_MS. Returns
** the body's result (0), or -1 when the stop watcher cannot be started.
*/
int FileProcessMain(int argc, char **argv);

/*
** Start-up, serving loop and teardown. A failed step records its code under
** facility 30 and traces it; the process then serves nothing and stays until
** the stop event. Returns 0.
*/
int FileBody(KsRuntime *rt, AgentContext *ctx, int argc, char **argv);

/*
** Writes network/agent/TOLVEX.ver under the home directory (written to a
** fresh file and renamed over the old one):
**     product="<banner of TOLVEX ZULMAR_VERSION_NUMBER>"
**     rpc_level_cur=1.1
**     rpc_level_oldest=1.1
** *file and *dir (when not NULL) get the file's and the directory's paths.
** Returns 0 or the network support library's code.
*/
int WriteVersionFile(AgentContext *ctx, std::string *file, std::string *dir);

/*
** Serves until *stop becomes non-zero (the stop watcher sets it when the stop
** event is set). Returns 0.
*/
int qtaxflp_FileMainLoop(AgentContext *ctx, volatile int32_t *stop);

#endif /* FILE_PROCESS_H */
