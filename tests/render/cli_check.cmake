# zkhost render through its command line: --jobs 2 writes the same file as
# --jobs 1, and a bad scene fails with exit status 1 and one error line.
# Called with -DZKHOST=... -DSCENE=... -DWORK=... -DMODULES=...
set(common render ${SCENE} --size 48x32 --samples 2 --modules ${MODULES})
execute_process(COMMAND ${ZKHOST} ${common} --jobs 1 -o ${WORK}/jobs1.png RESULT_VARIABLE one)
execute_process(COMMAND ${ZKHOST} ${common} --jobs 2 -o ${WORK}/jobs2.png RESULT_VARIABLE two)
if(NOT one EQUAL 0 OR NOT two EQUAL 0)
  message(FATAL_ERROR "zkhost render failed: ${one} ${two}")
endif()
execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${WORK}/jobs1.png ${WORK}/jobs2.png
                RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "--jobs 2 wrote a different image than --jobs 1")
endif()

file(WRITE ${WORK}/bad.json "{\"objects\": [{\"name\": \"A\", \"geometry\": {\"type\": \"cube\"}, \"deformers\": [{\"type\": \"melt\"}]}]}")
execute_process(COMMAND ${ZKHOST} render ${WORK}/bad.json -o ${WORK}/bad.png --modules ${MODULES}
                RESULT_VARIABLE status ERROR_VARIABLE error OUTPUT_VARIABLE output)
string(REGEX MATCHALL "\n" lines "${error}")
list(LENGTH lines count)
if(NOT status EQUAL 1 OR NOT count EQUAL 1 OR NOT error MATCHES "bad.json.*melt")
  message(FATAL_ERROR "bad scene: status ${status}, error '${error}'")
endif()
if(EXISTS ${WORK}/bad.png)
  message(FATAL_ERROR "a bad scene still wrote an image")
endif()

