# Helpers shared by the subsystem folders, the tests and the benchmarks.

function(ondeva_warnings target)
  target_compile_options(${target} PRIVATE -Wall -Wextra -Wpedantic -Wno-missing-field-initializers)
  if(ONDEVA_WERROR)
    target_compile_options(${target} PRIVATE -Werror)
  endif()
endfunction()

# ondeva_module(<folder> [DEPENDS libs...])
# One static library per subsystem folder, named ondeva_<folder>, made of every
# .cpp/.h in the folder and its subfolders (main.cpp excluded). A folder without
# sources yet is an INTERFACE library so dependents can already name it.
function(ondeva_module name)
  cmake_parse_arguments(M "" "" "DEPENDS;PRIVATE_DEPENDS;EXCLUDE" ${ARGN})
  file(GLOB_RECURSE srcs CONFIGURE_DEPENDS
       "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp" "${CMAKE_CURRENT_SOURCE_DIR}/*.h")
  list(FILTER srcs EXCLUDE REGEX "/main\\.cpp$")
  foreach(ex IN LISTS M_EXCLUDE)
    list(FILTER srcs EXCLUDE REGEX "${ex}")
  endforeach()
  set(cpp ${srcs})
  list(FILTER cpp INCLUDE REGEX "\\.cpp$")
  if(cpp)
    add_library(ondeva_${name} STATIC ${srcs})
    target_include_directories(ondeva_${name} PUBLIC ${CMAKE_SOURCE_DIR})
    target_link_libraries(ondeva_${name} PUBLIC ${M_DEPENDS} PRIVATE ${M_PRIVATE_DEPENDS})
    ondeva_warnings(ondeva_${name})
  else()
    add_library(ondeva_${name} INTERFACE)
    target_include_directories(ondeva_${name} INTERFACE ${CMAKE_SOURCE_DIR})
    target_link_libraries(ondeva_${name} INTERFACE ${M_DEPENDS})
  endif()
endfunction()

# ondeva_tests(<folder> LIBS libs...)
# Every tst_*.cpp in the current folder becomes one Qt Test executable and one
# CTest test labelled with the folder name.
function(ondeva_tests folder)
  cmake_parse_arguments(T "" "TIMEOUT" "LIBS" ${ARGN})
  if(NOT T_TIMEOUT)
    set(T_TIMEOUT 300)
  endif()
  file(GLOB tests CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/tst_*.cpp")
  foreach(src IN LISTS tests)
    get_filename_component(name ${src} NAME_WE)
    add_executable(${name} ${src})
    target_link_libraries(${name} PRIVATE ${T_LIBS} ondeva_testsupport Qt6::Test)
    ondeva_warnings(${name})
    add_test(NAME ${folder}/${name} COMMAND ${name})
    set_tests_properties(${folder}/${name} PROPERTIES
      LABELS ${folder} TIMEOUT ${T_TIMEOUT}
      ENVIRONMENT "QT_QPA_PLATFORM=offscreen;ONDEVA_SOURCE_DIR=${CMAKE_SOURCE_DIR};ONDEVA_BINARY_DIR=${CMAKE_BINARY_DIR};ASAN_OPTIONS=detect_leaks=0;TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1:die_after_fork=0:suppressions=${CMAKE_SOURCE_DIR}/tests/tsan.supp")
  endforeach()
endfunction()
