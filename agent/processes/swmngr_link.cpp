/*
** The software-management library's entry points for the interpreters.
*/
#include "swmngr_link.h"

#include "interp_create.h"
#include "swmngr.h"

namespace {

const SwmngrEntryPoints kSwmngr = {
    .init_once = swmngrInitOnce,
    .create_commands = swmngrCreateCommands,
    .free_context = swmngrFreeContext,
};

}  // namespace

void zulpr_UseSwmngr() { sqtateslb_SetSwmngr(&kSwmngr); }
