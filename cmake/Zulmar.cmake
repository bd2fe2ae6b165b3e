# Helpers shared by every CMakeLists.txt of the project.

# zul_add_subdirs(DIR...): add each folder; one without a CMakeLists.txt
# fails the configure (a list naming a folder that is not there has drifted).
function(zul_add_subdirs)
  foreach(dir IN LISTS ARGN)
    if(NOT EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      message(FATAL_ERROR "zul_add_subdirs: ${CMAKE_CURRENT_SOURCE_DIR}/${dir} has no CMakeLists.txt")
    endif()
    add_subdirectory(${dir})
  endforeach()
endfunction()

# zul_add_subdirs_glob(): add every direct subfolder that has a CMakeLists.txt.
function(zul_add_subdirs_glob)
  file(GLOB children LIST_DIRECTORIES true RELATIVE ${CMAKE_CURRENT_SOURCE_DIR}
       ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT children)
  foreach(dir IN LISTS children)
    if(IS_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR}/${dir}
       AND EXISTS ${CMAKE_CURRENT_SOURCE_DIR}/${dir}/CMakeLists.txt)
      add_subdirectory(${dir})
    endif()
  endforeach()
endfunction()

# zul_test_pch(NAME)
# Gives the test program NAME the suites' one precompiled header: GoogleTest
# and the standard headers most suites include. Parsing them took a few
# seconds of every suite's compilation, which made up much of the test build;
# the header is made once, by the program zul_test_pch (with the same flags
# as the suites), and reused. A suite's own #include lines stay as they are.
function(zul_test_pch name)
  if(NOT TARGET zul_test_pch)
    add_executable(zul_test_pch ${PROJECT_SOURCE_DIR}/tests/support/test_pch.cpp)
    target_link_libraries(zul_test_pch PRIVATE GTest::gtest Threads::Threads)
    target_compile_definitions(zul_test_pch PRIVATE
      ZT_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
      ZT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
      ZT_TMP_DIR="${CMAKE_BINARY_DIR}/tmp")
    target_precompile_headers(zul_test_pch PRIVATE
      "$<$<COMPILE_LANGUAGE:CXX>:<gtest/gtest.h$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<algorithm$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<atomic$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<chrono$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<filesystem$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<fstream$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<functional$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<map$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<memory$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<set$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<sstream$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<string$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<thread$<ANGLE-R>>"
      "$<$<COMPILE_LANGUAGE:CXX>:<vector$<ANGLE-R>>")
    set_target_properties(zul_test_pch PROPERTIES
      RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-pch)
  endif()
  target_precompile_headers(${name} REUSE_FROM zul_test_pch)
endfunction()

# zul_add_gtest(NAME LABELS l... SOURCES s... LIBS l... [TIMEOUT s] [COST s])
# A GoogleTest suite run by ctest. Test programs know where the project's
# programs and sources are (see tests/support/test_env.h). COST is the
# seconds its slowest test takes: ctest starts the costliest tests first.
function(zul_add_gtest name)
  cmake_parse_arguments(T "" "TIMEOUT;COST" "LABELS;SOURCES;LIBS" ${ARGN})
  if(NOT T_LABELS)
    set(T_LABELS unit)
  endif()
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} GTest::gtest GTest::gtest_main
                        Threads::Threads)
  zul_test_pch(${name})
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support)
  set_target_properties(${name} PROPERTIES
    RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests-bin)
  # Where the programs, the sources and scratch space are; the environment
  # variables ZULMAR_BIN_DIR, ZULMAR_SOURCE_DIR and ZULMAR_TEST_TMP override.
  target_compile_definitions(${name} PRIVATE
    ZT_BIN_DIR="${CMAKE_BINARY_DIR}/bin"
    ZT_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    ZT_TMP_DIR="${CMAKE_BINARY_DIR}/tmp")
  set(properties LABELS "${T_LABELS}" TIMEOUT ${T_TIMEOUT})
  if(T_COST)
    list(APPEND properties COST ${T_COST})
  endif()
  gtest_discover_tests(${name}
    DISCOVERY_TIMEOUT 120
    PROPERTIES ${properties})
endfunction()

# zul_glob_library(NAME [DEPS dep...] [OPTIONAL_DEPS dep...])
# A static library of every *.cpp in the current folder except *_main.cpp, so
# several modules can live in one folder without editing a shared list.
# OPTIONAL_DEPS are linked only when that target exists.
function(zul_glob_library name)
  cmake_parse_arguments(L "" "" "DEPS;OPTIONAL_DEPS" ${ARGN})
  file(GLOB sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  list(FILTER sources EXCLUDE REGEX "_main\\.cpp$")
  if(NOT sources)
    return()
  endif()
  add_library(${name} STATIC ${sources})
  target_include_directories(${name} PUBLIC ${CMAKE_CURRENT_SOURCE_DIR})
  target_link_libraries(${name} PUBLIC ${L_DEPS} Threads::Threads)
  foreach(dep IN LISTS L_OPTIONAL_DEPS)
    if(TARGET ${dep})
      target_link_libraries(${name} PUBLIC ${dep})
    endif()
  endforeach()
endfunction()

# zul_gtest_dir(LIBS lib... [OPTIONAL_LIBS lib...] [COSTS test_name:seconds...])
# One GoogleTest program per test_*.cpp in the current folder. The label comes
# from the name: *_e2e.cpp is e2e, *_root.cpp is root, the rest unit. COSTS
# gives a program the seconds its slowest test takes on two busy cores, so
# ctest starts it among the first: a fresh build has no timings of its own,
# and a long test started last runs alone on one core while the others idle.
# A COSTS entry naming no test_*.cpp of the folder fails the configure.
function(zul_gtest_dir)
  cmake_parse_arguments(D "" "" "LIBS;OPTIONAL_LIBS;COSTS" ${ARGN})
  file(GLOB tests CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/test_*.cpp)
  set(libs ${D_LIBS})
  foreach(dep IN LISTS D_OPTIONAL_LIBS)
    if(TARGET ${dep})
      list(APPEND libs ${dep})
    endif()
  endforeach()
  set(named "")
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    list(APPEND named ${base})
  endforeach()
  foreach(entry IN LISTS D_COSTS)
    string(REPLACE ":" ";" pair ${entry})
    list(GET pair 0 base)
    if(NOT base IN_LIST named)
      message(FATAL_ERROR "zul_gtest_dir: COSTS names ${base}, which is no test_*.cpp of ${CMAKE_CURRENT_SOURCE_DIR}")
    endif()
  endforeach()
  foreach(src IN LISTS tests)
    get_filename_component(base ${src} NAME_WE)
    set(cost "")
    foreach(entry IN LISTS D_COSTS)
      string(REPLACE ":" ";" pair ${entry})
      list(GET pair 0 costed)
      if(costed STREQUAL base)
        list(GET pair 1 cost)
      endif()
    endforeach()
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "_" prefix ${rel})
    set(label unit)
    if(base MATCHES "_e2e$")
      set(label e2e)
    elseif(base MATCHES "_root$")
      set(label root)
    endif()
    zul_add_gtest(${prefix}_${base} LABELS ${label} SOURCES ${src} LIBS ${libs} COST ${cost})
  endforeach()
endfunction()
