# Runs the service-file writer (tools/service_files) and saves its text; with TEMPLATE, the text
# replaces @EXEC@ in that template instead (the manager's desktop entry).
#   cmake -DWRITER=… -DMODE=… [-DIDENTIFIER=…] -DPROGRAM=… [-DTEMPLATE=…] -DOUTPUT=… -P write_service_file.cmake
# Fails the build, writing nothing, when the writer refuses the path.
if(IDENTIFIER)
  set(_args "${MODE}" "${IDENTIFIER}" "${PROGRAM}")
else()
  set(_args "${MODE}" "${PROGRAM}")
endif()
execute_process(COMMAND "${WRITER}" ${_args} OUTPUT_VARIABLE _text RESULT_VARIABLE _status ERROR_VARIABLE _error)
if(NOT _status EQUAL 0)
  message(FATAL_ERROR "${MODE} for ${PROGRAM}: ${_error}")
endif()
if(TEMPLATE)
  set(EXEC "${_text}")
  configure_file("${TEMPLATE}" "${OUTPUT}" @ONLY)
else()
  file(WRITE "${OUTPUT}" "${_text}")
endif()
