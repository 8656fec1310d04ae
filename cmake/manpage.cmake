# Writes zkhost's man page with help2man from its --help and --version,
# with one section holding every command's own help, followed by the
# sections of EXTRA (a help2man include file: scene format, examples, files,
# environment, see also).
# Called with -DZKHOST=... -DHELP2MAN=... -DOUTPUT=... -DWORK=... -DEXTRA=...
execute_process(COMMAND ${ZKHOST} --help OUTPUT_VARIABLE usage RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "zkhost --help failed")
endif()
# The command list of the usage text: two spaces, a name, then its summary.
string(REGEX MATCH "Commands:\n(  [a-z]+ +[^\n]*\n)+" block "${usage}")
string(REGEX MATCHALL "\n  [a-z]+ " names "${block}")
set(include "[COMMANDS]\n")
foreach(name ${names})
  string(STRIP "${name}" name)
  if(name STREQUAL "help")
    continue()
  endif()
  execute_process(COMMAND ${ZKHOST} help ${name} OUTPUT_VARIABLE text RESULT_VARIABLE status)
  if(NOT status EQUAL 0)
    message(FATAL_ERROR "zkhost help ${name} failed")
  endif()
  # Only the command's part: the shared options close every command's help.
  string(FIND "${text}" "\nGlobal options" cut)
  if(cut GREATER 0)
    string(SUBSTRING "${text}" 0 ${cut} text)
  endif()
  # roff: backslashes escaped, a leading dot or quote made literal.
  string(REPLACE "\\" "\\e" text "${text}")
  string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" text "${text}")
  string(APPEND include ".SS ${name}\n.nf\n${text}\n.fi\n")
endforeach()
file(READ ${EXTRA} extra)
file(WRITE ${WORK}/zkhost.h2m "${include}\n${extra}")
execute_process(COMMAND ${HELP2MAN} --no-info --section=1
                        "--name=loads, tests and previews Zelkor plug-in modules"
                        --include=${WORK}/zkhost.h2m --output=${OUTPUT} ${ZKHOST}
                RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "help2man failed")
endif()
