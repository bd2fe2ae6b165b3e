/*
** The agent's values from its home.
*/
#include "ctl_agent_values.h"

#include <sys/stat.h>

#include <cstdlib>
#include <fstream>

#include "nlpa.h"

// Reads the agent's version, directory and console address from files under its home, afresh on
// each call. Each lookup returns either the text or the reason it is not known, so callers test
// the reason and need no exceptions or error codes. An empty home gives a reason at once, except
// that the console address can still come through XKP_ADMIN.
const char kCtlDefaultConsoleAddress[] = "(ADDRESS=(PROTOCOL=tcp)(HOST=127.0.0.1)(PORT=1748))";

namespace {

const char kNoHome[] = "not known: ZULMAR_HOME is not set";

CtlAgentValue missing(std::string why) { return {"", "not known: " + std::move(why)}; }

}  // namespace

CtlAgentValue ctl_AgentVersion(const std::string &home) {
  if (home.empty()) return {"", kNoHome};
  std::string path = home + "/network/agent/TOLVEX.ver";
  std::ifstream in(path);
  if (!in) return missing(path + " is missing (the agent writes it when it starts)");
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("product=", 0) != 0) continue;
    std::string v = line.substr(8);
    // Strips one pair of quotes: product="abc" gives abc. The size test keeps a lone quote from
    // counting as both ends.
    if (v.size() >= 2 && v.front() == '"' && v.back() == '"') v = v.substr(1, v.size() - 2);
    if (!v.empty()) return {v, ""};
  }
  return missing(path + " names no product");
}

CtlAgentValue ctl_AgentDirectory(const std::string &home) {
  if (home.empty()) return {"", kNoHome};
  std::string dir = home + "/network/agent";
  struct stat st;
  if (stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return missing(dir + " does not exist (lay out the home with zulmkhome)");
  return {dir, ""};
}

CtlAgentValue ctl_ConsoleAddress(const std::string &home) {
  const char *admin = std::getenv("XKP_ADMIN");
  std::string path;
  if (admin && *admin) path = std::string(admin) + "/snmp.zul";
  else if (!home.empty()) path = home + "/network/admin/snmp.zul";
  else return {"", kNoHome};
  nlerr er;
  nlpatbl *tbl = nullptr;
  int rc = nlpainsp(&er, path.c_str(), 0, nullptr, &tbl);
  CtlAgentValue out;
  // A read that failed but still left a table is not given up: the address is looked up in it
  // first.
  if (rc != 0 && !tbl) {
    out = missing(er.text.empty() ? path + " cannot be read" : er.text);
  } else {
    const char *val = nullptr;
    size_t len = 0;
    nlerr look;
    // The default is used only after a read without error; otherwise the file may name an address
    // that was not read.
    if (tbl && nlpagsp(&look, tbl, "tolvex.address", 0, 1, &val, &len) == 0 && len > 0) out = {std::string(val, len), ""};
    else if (rc != 0) out = missing(er.text);
    else out = {kCtlDefaultConsoleAddress, ""};
  }
  nlpatrm(tbl);
  return out;
}
