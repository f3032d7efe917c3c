# Runs PROGRAM on each of INPUTS, with and without --positions, its output
# dropped; a run that fails stops the build, as a failed test would.
foreach(input IN LISTS INPUTS)
  foreach(options IN ITEMS "" "--positions")
    execute_process(COMMAND ${PROGRAM} ${options} ${input} OUTPUT_QUIET RESULT_VARIABLE status)
    if(NOT status EQUAL 0)
      message(FATAL_ERROR "${PROGRAM} ${options} ${input}: status ${status}")
    endif()
  endforeach()
endforeach()
