// A ZULMAR_HOME in which job interpreters can be made and job processes run:
// the agent's Tcl start-up scripts, the message catalogues of the source
// tree and a parameter file.
#ifndef ZULMAR_JOB_HOME_H
#define ZULMAR_JOB_HOME_H

#include <filesystem>
#include <string>

#include "test_env.h"

namespace zt {

inline void lay_out_job_home(const std::string &home, const std::string &snmp_zul) {
  namespace fs = std::filesystem;
  fs::create_directories(home + "/network/agent/tcl");
  fs::create_directories(home + "/network/admin");
  for (const char *f : {"zulinit.tcl", "szulinit.tcl"})
    fs::copy_file(source_dir() + "/scripts/tcl/" + f, home + "/network/agent/tcl/" + f);
  fs::create_directory_symlink(source_dir() + "/messages", home + "/messages");
  write_file(home + "/network/admin/snmp.zul", snmp_zul);
}

}  // namespace zt

#endif
