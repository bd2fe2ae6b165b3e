/*
** The panel's settings in the registry stand-in (registry.ini of the
** configuration directory): its own values under SOFTWARE\ZULMAR\AGENT_GUI,
** the product's under SOFTWARE\ZULMAR; and the requests that ask the agent
** for the same values first.
*/
#ifndef CTL_SETTINGS_H
#define CTL_SETTINGS_H

#include <QStringList>
#include <string>

/* The registry's code for a missing key or value. */
constexpr int kSwaauNotFound = 2;

/*
** Reads value name under SOFTWARE\ZULMAR\AGENT_GUI into *dest. Returns 0; on
** failure with a default: the default in *dest and its length plus 1;
** without one: *dest emptied and kSwaauNotFound.
*/
int swaauReadPanelSetting(const char *name, std::string *dest, const char *def);
/* The same under SOFTWARE\ZULMAR. */
int swaauReadProductSetting(const char *name, std::string *dest, const char *def);
/* Writes value name under SOFTWARE\ZULMAR\AGENT_GUI; failures are silent. */
void swaauWriteSetting(const char *name, const std::string &text);
/* Writes NETWORK_PROTOCOL, then AGENT_VERSION. */
void swaauSaveSettings(const std::string &protocol, const std::string &version);
/* The values with their defaults ("TCP/IP" for the protocol). */
int swaauNetworkProtocol(std::string *dest);
int swaauAgentVersion(std::string *dest);
int swaauAgentDir(std::string *dest);
int swaauPackageDir(std::string *dest);
int swaauConsoleAddress(std::string *dest);
/* The agent's status as the package page sees it: always 6. */
int swaauAgentStatus();

/* The agent requests, as word lists for the panel's interpreter. */
QStringList waauAgentDirRequest();
QStringList waauPackageDirRequest();
QStringList waauConsoleAddressRequest();
QStringList waauAgentVersionRequest();
/* The request that sets the package directory; dir is one word of the request. */
QStringList waauSetPackageDirRequest(const QString &dir);

#endif
