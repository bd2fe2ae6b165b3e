/*
** The steps of a run that later components provide: none are linked in yet,
** so a run reads its options, checks its input file and writes its listing.
*/
#include "kz_driver.h"

const DriverPhases kz_driver_phases = {
    nullptr, /* register_checker: the semantic checker's registrations */
    nullptr, /* semantic_start: logon and semantic-checking start */
    nullptr, /* fips_init: the FIPS flagger */
    nullptr, /* fips_set_level */
    nullptr, /* compile: pass 1, pass 2, code generation, FIPS report */
};
