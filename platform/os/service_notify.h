/*
** Service-manager status reports and the system log.
**
** When NOTIFY_SOCKET names a datagram socket (a path, or "@name" for the
** abstract namespace), status lines such as "READY=1" or "STOPPING=1" are sent
** to it, as a service manager with notify support expects. Without the
** variable nothing is sent.
*/
#ifndef OS_SERVICE_NOTIFY_H
#define OS_SERVICE_NOTIFY_H

/*
** Sends text (newline-separated KEY=VALUE lines) to NOTIFY_SOCKET. Returns 1
** when sent, 0 when there is no NOTIFY_SOCKET, -1 when sending failed.
*/
int os_Notify(const char *text);

/* Writes one error entry to syslog under the given ident (the service name). */
void os_EventLogError(const char *ident, const char *text);

#endif
