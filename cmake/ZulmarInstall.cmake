# What `cmake --install` puts in place, and the Debian package made from it.
#
# Everything a user runs or reads, under the GNU install directories:
#   bin/                     the programs; the agent finds its three children
#                            beside itself, so all four stay together here
#   lib/ (libdir)            libzulrt.so.N with its link name and zulrt.pc;
#                            zulmar/swmngr, the software-management Tcl package
#   include/zulmar/          sqlca.h, zulca.h, sqlda.h for precompiled programs
#   share/zulmar/            messages, the agent's Tcl scripts, MIB name files,
#                            kaz22/c/include (the precompiler's system include
#                            directory, which zulmkhome also copies into homes),
#                            the control panel's resource files
#   share/snmp/mibs/         the SMIv2 module of the agent's private MIB
#   share/man/man1, man8     manual pages
#   the agent's unit, its settings file default/zulmaragent and the PAM
#   service through which it checks accounts: for the prefix /usr (the
#   package) in /lib/systemd/system and /etc; for any other prefix under it
#   (lib/systemd/system, etc/), so that `cmake --install --prefix DIR` writes
#   nothing outside DIR.
set(ZUL_DATADIR ${CMAKE_INSTALL_DATADIR}/zulmar)

# The build tree's share/zulmar: links to the source tree's catalogues and the
# headers of precompiled programs, where the programs look beside their bin/
# as they do in an installation (kazc runs from the build tree without a home).
file(MAKE_DIRECTORY ${CMAKE_BINARY_DIR}/${ZUL_DATADIR}/kaz22/c)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/messages ${CMAKE_BINARY_DIR}/${ZUL_DATADIR}/messages SYMBOLIC)
file(CREATE_LINK ${PROJECT_SOURCE_DIR}/dist/include ${CMAKE_BINARY_DIR}/${ZUL_DATADIR}/kaz22/c/include SYMBOLIC)

foreach(program zulmaragent tolvexc tolvexf tolvexj tolvexr zulconsole kazc zuldbadm zulpgdict nnresolve)
  if(TARGET ${program})
    install(TARGETS ${program} RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  endif()
endforeach()
# mkhome with the product version written in (the source tree's copy reads it
# from CMakeLists.txt).
configure_file(scripts/mkhome ${CMAKE_BINARY_DIR}/dist/zulmkhome @ONLY)
install(PROGRAMS ${CMAKE_BINARY_DIR}/dist/zulmkhome DESTINATION ${CMAKE_INSTALL_BINDIR})

if(TARGET ctlpanel)
  install(TARGETS ctlpanel RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
  install(DIRECTORY ${CMAKE_BINARY_DIR}/bin/ DESTINATION ${ZUL_DATADIR}/ctlpanel
          FILES_MATCHING PATTERN "ctlres*.rcc")
endif()

# The run-time library of precompiled programs and what builds against it.
install(TARGETS zulrt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_SKIP)
install(TARGETS zulrt LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} NAMELINK_ONLY)
install(FILES dist/include/sqlca.h dist/include/zulca.h dist/include/sqlda.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/zulmar)
# zulrt.pc finds the prefix from its own place, so a tree installed with
# DESTDIR or moved elsewhere builds against itself.
file(RELATIVE_PATH zul_pc_to_prefix ${CMAKE_INSTALL_FULL_LIBDIR}/pkgconfig ${CMAKE_INSTALL_PREFIX})
string(REGEX REPLACE "/$" "" zul_pc_to_prefix "${zul_pc_to_prefix}")
configure_file(dist/pkgconfig/zulrt.pc.in ${CMAKE_BINARY_DIR}/pkgconfig/zulrt.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/pkgconfig/zulrt.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)

if(TARGET swmngr_tclpkg)
  install(TARGETS swmngr_tclpkg LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/zulmar/swmngr)
  install(FILES ${CMAKE_BINARY_DIR}/lib/swmngr/pkgIndex.tcl
          DESTINATION ${CMAKE_INSTALL_LIBDIR}/zulmar/swmngr)
endif()

# What homes are laid out from (zulmkhome looks beside its bin/ for share/zulmar).
install(DIRECTORY messages/ DESTINATION ${ZUL_DATADIR}/messages)
install(DIRECTORY scripts/tcl/ DESTINATION ${ZUL_DATADIR}/scripts)
install(DIRECTORY scripts/mibs/ DESTINATION ${ZUL_DATADIR}/mibs)
install(FILES dist/include/sqlca.h dist/include/zulca.h dist/include/sqlda.h DESTINATION ${ZUL_DATADIR}/kaz22/c/include)
install(FILES dist/mibs/ZULMAR-AGENT-MIB.txt DESTINATION ${CMAKE_INSTALL_DATADIR}/snmp/mibs)

# Manual pages, kept beside their programs' sources, installed compressed with
# the product version in their title lines (the sources say only "Zulmar").
set(zul_manpages agent/processes/zulmaragent.8 agent/processes/tolvexc.8 agent/processes/tolvexf.8
    agent/processes/tolvexj.8 agent/processes/tolvexr.8 tools/zulconsole/zulconsole.1
    precomp/driver/kazc.1
    tools/zuldbadm/zuldbadm.1 tools/nnresolve/nnresolve.1 scripts/zulmkhome.1
    tools/zulpgdict/zulpgdict.1)
if(TARGET ctlpanel)
  list(APPEND zul_manpages ctlpanel/ctlpanel.1)
endif()
set(zul_manpages_gz "")
foreach(page IN LISTS zul_manpages)
  get_filename_component(name ${page} NAME)
  string(REGEX REPLACE ".*\\." "" section ${name})
  set(out ${CMAKE_BINARY_DIR}/man/${name}.gz)
  add_custom_command(OUTPUT ${out}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
    COMMAND ${CMAKE_COMMAND} -DIN=${PROJECT_SOURCE_DIR}/${page} -DOUT=${out}
            -DVERSION=${ZULMAR_VERSION_FULL} -P ${PROJECT_SOURCE_DIR}/cmake/ZulmarManPage.cmake
    DEPENDS ${PROJECT_SOURCE_DIR}/${page} ${PROJECT_SOURCE_DIR}/cmake/ZulmarManPage.cmake VERBATIM)
  list(APPEND zul_manpages_gz ${out})
  install(FILES ${out} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()
add_custom_target(zul_manpages ALL DEPENDS ${zul_manpages_gz})

# The service: its unit, its settings and the PAM service of job accounts. The
# unit and the settings name the places of the prefix the tree is installed
# under, so they are written at install time (cmake/ZulmarServiceFiles.cmake).
if(CMAKE_INSTALL_PREFIX STREQUAL "/usr")
  set(zul_unitdir /lib/systemd/system)
  set(zul_etcdir /etc)
else()
  set(zul_unitdir lib/systemd/system)
  set(zul_etcdir etc)
endif()
install(CODE "set(zul_source \"${PROJECT_SOURCE_DIR}\")
  set(zul_out \"${CMAKE_BINARY_DIR}/dist/installed\")
  set(zul_prefix \"\${CMAKE_INSTALL_PREFIX}\")
  set(zul_bindir \"${CMAKE_INSTALL_BINDIR}\")
  include(\"${PROJECT_SOURCE_DIR}/cmake/ZulmarServiceFiles.cmake\")")
install(FILES ${CMAKE_BINARY_DIR}/dist/installed/zulmaragent.service DESTINATION ${zul_unitdir})
install(FILES ${CMAKE_BINARY_DIR}/dist/installed/default-zulmaragent DESTINATION ${zul_etcdir}/default
        RENAME zulmaragent)
install(FILES dist/pam.d-zulmaragent DESTINATION ${zul_etcdir}/pam.d RENAME zulmaragent)

# The package's documents: copyright and the Debian changelog, compressed.
add_custom_command(OUTPUT ${CMAKE_BINARY_DIR}/dist/changelog.gz
  COMMAND gzip -9nc ${PROJECT_SOURCE_DIR}/dist/debian/changelog > ${CMAKE_BINARY_DIR}/dist/changelog.gz
  DEPENDS ${PROJECT_SOURCE_DIR}/dist/debian/changelog)
add_custom_target(zul_changelog ALL DEPENDS ${CMAKE_BINARY_DIR}/dist/changelog.gz)
install(FILES dist/debian/copyright ${CMAKE_BINARY_DIR}/dist/changelog.gz
        DESTINATION ${CMAKE_INSTALL_DOCDIR})

# The Debian package (scripts/package): dependencies from the programs'
# libraries, plus what the maintainer scripts and the agent call.
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME zulmar)
set(CPACK_PACKAGE_VERSION ${ZULMAR_VERSION_FULL})
set(CPACK_PACKAGE_CONTACT "Zulmar host toolset maintainers <maintainers@zulmar.example.org>")
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY
    "host tools of the Zulmar database: agent, control panel, precompiler")
# The extended description (CPack puts the summary above it).
set(CPACK_DEBIAN_PACKAGE_DESCRIPTION
    "The management agent (zulmaragent with its children tolvexc, tolvexf and
 tolvexj) runs scheduled Tcl jobs under operating-system accounts, keeps
 enciphered queue files, monitors SQLite and PostgreSQL databases with Tcl
 event scripts and serves an SNMP MIB over AgentX. The package also holds
 the console zulconsole, the control panel ctlpanel, the embedded-SQL
 precompiler kazc with its run-time library libzulrt, and zuldbadm.")
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION database)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The shlibs file names libzulrt, the one library other packages link. Written
# here rather than generated: CPack would also look for a soname in the Tcl
# package's libswmngr.so, a module that Tcl loads by path and that has none.
get_target_property(zul_zulrt_soversion zulrt SOVERSION)
file(WRITE ${CMAKE_BINARY_DIR}/dist/shlibs
     "libzulrt ${zul_zulrt_soversion} zulmar (>= ${ZULMAR_VERSION_FULL})\n")
# libpq is opened at run time, when a PostgreSQL service is first reached.
set(CPACK_DEBIAN_PACKAGE_DEPENDS "adduser, libpam-runtime, libpq5, tcl8.6")
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS "snmpd, postgresql-client")
set(CPACK_DEBIAN_PACKAGE_SUGGESTS "gcc | c-compiler")
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${PROJECT_SOURCE_DIR}/dist/debian/preinst
    ${PROJECT_SOURCE_DIR}/dist/debian/postinst
    ${PROJECT_SOURCE_DIR}/dist/debian/prerm
    ${PROJECT_SOURCE_DIR}/dist/debian/postrm
    ${PROJECT_SOURCE_DIR}/dist/debian/conffiles
    ${PROJECT_SOURCE_DIR}/dist/debian/triggers
    ${CMAKE_BINARY_DIR}/dist/shlibs)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
