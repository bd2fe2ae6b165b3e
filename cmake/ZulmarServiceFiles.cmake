# Run by `cmake --install` (install(CODE) in ZulmarInstall.cmake): writes the
# agent's unit and its settings file for the prefix the tree is installed
# under, which may differ from the configured one (--prefix). In:
#   zul_source   the source tree          zul_out     where to write them
#   zul_prefix   the install-time prefix  zul_bindir  the programs' directory under it
#
# The places follow one rule, which the programs also follow when the settings
# file is missing (platform/os/install_places.cpp): for /usr the system's own
# /etc, /var/lib and /run; for any other prefix PREFIX/etc and PREFIX/var/lib,
# so that a source install stays under its prefix.
string(REGEX REPLACE "/+$" "" zul_prefix "${zul_prefix}")
if(zul_prefix STREQUAL "/usr")
  set(zul_etc /etc)
  set(zul_var /var)
  set(ZUL_IPC_LINES "#\n# The directory of the ipc sockets (the unit's runtime directory).\nZULMAR_IPC_DIR=/run/zulmar")
else()
  set(zul_etc ${zul_prefix}/etc)
  set(zul_var ${zul_prefix}/var)
  set(ZUL_IPC_LINES "")
endif()
set(ZUL_HOME ${zul_var}/lib/zulmar)
set(ZUL_KEY_FILE ${zul_etc}/zulmar/queue.key)
set(ZUL_SETTINGS ${zul_etc}/default/zulmaragent)
set(ZUL_BINDIR ${zul_prefix}/${zul_bindir})
configure_file(${zul_source}/dist/zulmaragent.service.in ${zul_out}/zulmaragent.service @ONLY)
configure_file(${zul_source}/dist/default-zulmaragent.in ${zul_out}/default-zulmaragent @ONLY)
