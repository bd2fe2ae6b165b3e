/*
** zulpgdict - install the dictionary views of the database client into a
** PostgreSQL database, and optionally the agent's role.
**
**   zulpgdict [--host H] [--port P] [--dbname D] [--admin-user U]
**             [--admin-password-file F] [--agent-user NAME]
**             [--agent-password-file F]
**   zulpgdict --print [--server-version N] [--agent-user NAME]
**
** Passwords are read from the first line of a file, never from the command
** line. Without --admin-password-file libpq's own sources apply (PGPASSWORD,
** the password file, peer authentication). --print writes the statements
** instead of running them.
*/
#include "zul73.h"
#include "zul_pg_dict.h"
#include "product_version.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>

namespace {

/* The usage on to; 0 for --help on the standard output, else 2. */
int Usage(FILE* to = stderr) {
  std::fprintf(to,
               "usage: zulpgdict [--host H] [--port P] [--dbname D] [--admin-user U]\n"
               "                 [--admin-password-file F] [--agent-user NAME]\n"
               "                 [--agent-password-file F]\n"
               "       zulpgdict --print [--server-version N] [--agent-user NAME]\n");
  return to == stdout ? 0 : 2;
}

/* The first line of a file; false when it cannot be read. */
bool FirstLine(const std::string& path, std::string* out) {
  std::ifstream in(path);
  if (!in) return false;
  std::getline(in, *out);
  if (!out->empty() && out->back() == '\r') out->pop_back();
  return true;
}

/* A role name quoted as an SQL identifier. */
std::string Quoted(const std::string& name) {
  std::string q = "\"";
  for (char c : name) q += c == '"' ? std::string("\"\"") : std::string(1, c);
  return q + "\"";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0)) return Usage(stdout);
  if (ProductVersionAsked(argc, argv, "zulpgdict")) return 0;
  std::string host, port, dbname, admin_user, admin_pw_file, agent_user, agent_pw_file;
  bool print = false;
  int version = 150000;
  for (int i = 1; i < argc; i++) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    std::string v;
    if (a == "--print") {
      print = true;
    } else if (a == "--host" && value(&host)) {
    } else if (a == "--port" && value(&port)) {
    } else if (a == "--dbname" && value(&dbname)) {
    } else if (a == "--admin-user" && value(&admin_user)) {
    } else if (a == "--admin-password-file" && value(&admin_pw_file)) {
    } else if (a == "--agent-user" && value(&agent_user)) {
    } else if (a == "--agent-password-file" && value(&agent_pw_file)) {
    } else if (a == "--server-version" && value(&v)) {
      version = std::atoi(v.c_str());
    } else {
      return Usage();
    }
  }
  if (print) {
    std::string role = agent_user.empty() ? "" : Quoted(agent_user);
    std::fputs(zulpg_DictionarySql(version, role.empty() ? nullptr : role.c_str()).c_str(), stdout);
    return 0;
  }
  std::string admin_pw, agent_pw;
  if (!admin_pw_file.empty() && !FirstLine(admin_pw_file, &admin_pw)) {
    std::fprintf(stderr, "zulpgdict: cannot read %s\n", admin_pw_file.c_str());
    return 1;
  }
  if (!agent_pw_file.empty() && !FirstLine(agent_pw_file, &agent_pw)) {
    std::fprintf(stderr, "zulpgdict: cannot read %s\n", agent_pw_file.c_str());
    return 1;
  }
  ZulPgAdmin admin = {host.c_str(), port.c_str(), dbname.c_str(), admin_user.c_str(),
                      admin_pw.c_str()};
  char err[2048];
  int rc = zulpg_InstallDictionary(&admin, agent_user.empty() ? nullptr : agent_user.c_str(),
                                   agent_pw.c_str(), err, sizeof err);
  if (rc != 0) {
    std::fprintf(stderr, "zulpgdict: %s\n", err);
    return 1;
  }
  std::printf("dictionary views installed in schema zul_dict%s%s\n",
              agent_user.empty() ? "" : " for role ", agent_user.c_str());
  return 0;
}
