# The program built from a profile of its own runs (GCC): a copy of it,
# instrumented and built in a tree of its own, reads each example and
# golden input and a program of the language generated for it (200 KB, by
# bench/gen_corpus.py from a seed of its own, not the benchmark's corpus),
# with and without positions, and what those runs counted lets the compiler
# lay out the chain's common path and keep its values in registers
# (bench/README.md has the figures). Both trees put the program's objects
# at the same paths below them, which is how the counts find their
# compile; a count that does not is a warning (-Wmissing-profile).
include(ExternalProject)
set(orvanec_profile ${PROJECT_BINARY_DIR}/profile)
set(orvanec_profiling_tree ${PROJECT_BINARY_DIR}/profiling)
file(GLOB orvanec_profiled_inputs CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/examples/*.orv
     ${PROJECT_SOURCE_DIR}/tests/golden/*.orv)
find_package(Python3 COMPONENTS Interpreter)
if(Python3_Interpreter_FOUND)
  set(orvanec_profile_program ${orvanec_profiling_tree}/profile-program.orv)
  set(orvanec_make_profile_program
      COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/bench/gen_corpus.py
              --program ${orvanec_profile_program} --size 200000)
  list(APPEND orvanec_profiled_inputs ${orvanec_profile_program})
else()
  message(STATUS "No python3: the program is built from a profile of the examples and golden inputs alone, and runs slower")
endif()
string(REPLACE ";" "|" orvanec_profiled_list "${orvanec_profiled_inputs}")
ExternalProject_Add(orvanec-profiling
  SOURCE_DIR ${PROJECT_SOURCE_DIR}
  BINARY_DIR ${orvanec_profiling_tree}
  CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=${CMAKE_CXX_COMPILER}
             -DORVANE_PGO=OFF -DORVANE_TESTS=OFF -DORVANE_INSTALL=OFF
             -DORVANE_MIMALLOC=${ORVANE_MIMALLOC} -DORVANE_WERROR=${ORVANE_WERROR}
             "-DCMAKE_CXX_FLAGS=${CMAKE_CXX_FLAGS} -fprofile-generate -fprofile-update=single -fprofile-dir=${orvanec_profile} -fprofile-prefix-path=${orvanec_profiling_tree}"
             -DCMAKE_EXE_LINKER_FLAGS=-fprofile-generate
  # Its own build, not a part of the parent's make: two sources, one at a time.
  BUILD_COMMAND ${CMAKE_COMMAND} -E env --unset=MAKEFLAGS
                ${CMAKE_COMMAND} --build <BINARY_DIR> --target orvanec
  BUILD_ALWAYS ON
  # The runs, counted afresh each time: the counts of earlier runs would add up.
  INSTALL_COMMAND ${CMAKE_COMMAND} -E rm -rf ${orvanec_profile}
  ${orvanec_make_profile_program}
  # The inputs go over as one argument, their list's separators as "|":
  # the command line would otherwise cut the list at each, and the script
  # read the first input alone.
  COMMAND ${CMAKE_COMMAND} -DPROGRAM=<BINARY_DIR>/orvanec "-DINPUTS=${orvanec_profiled_list}"
          -P ${PROJECT_SOURCE_DIR}/cmake/profile_runs.cmake
  LIST_SEPARATOR |)
add_dependencies(orvanec orvanec-profiling)
target_compile_options(orvanec PRIVATE -fprofile-use -fprofile-dir=${orvanec_profile}
                       -fprofile-prefix-path=${PROJECT_BINARY_DIR})
