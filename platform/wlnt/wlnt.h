/*
** wlnt: the network support library. Include this header for all of it.
*/
#ifndef WLNT_H
#define WLNT_H

#include "nlerr.h"  /* error records, error stack, frames, message facilities */
#include "nlnv.h"   /* name-value bindings */
#include "nlfn.h"   /* file names and file operations */
#include "nlpa.h"   /* parameter tables */
#include "nldt.h"   /* trace and log streams */
#include "nltm.h"   /* clock, timers, host name, process id */
#include "nlst.h"   /* NetworkGlobalContext: nlstdgg, nlstdstp, nlerpestk, nlershow */

#endif /* WLNT_H */
