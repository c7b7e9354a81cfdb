# Runs the asset compiler on a copy of assets/ in which one source has been
# broken (FROM replaced by TO in FILE) and expects it to refuse: a non-zero
# exit, an error matching EXPECT, and no output file.
#   cmake -DTOOL=... -DSRC=... -DWORK=... -DFILE=... -DFROM=... -DTO=... -DEXPECT=... -P check_asset_rule.cmake
file(REMOVE_RECURSE ${WORK})
file(MAKE_DIRECTORY ${WORK})
file(COPY ${SRC}/ DESTINATION ${WORK}/assets PATTERN music EXCLUDE)
file(READ ${WORK}/assets/${FILE} text)
string(FIND "${text}" "${FROM}" at)
if(at EQUAL -1)
  message(FATAL_ERROR "the case is stale: '${FROM}' no longer occurs in ${FILE}")
endif()
string(REPLACE "${FROM}" "${TO}" text "${text}")
file(WRITE ${WORK}/assets/${FILE} "${text}")
execute_process(COMMAND ${TOOL} ${WORK}/assets ${WORK}/out.cpp
  RESULT_VARIABLE rc ERROR_VARIABLE err OUTPUT_VARIABLE out)
if(rc EQUAL 0)
  message(FATAL_ERROR "assetc accepted the broken source (${FILE}: '${FROM}' -> '${TO}')")
endif()
if(NOT err MATCHES "${EXPECT}")
  message(FATAL_ERROR "assetc failed with an unexpected message:\n${err}\nexpected to match: ${EXPECT}")
endif()
if(EXISTS ${WORK}/out.cpp OR EXISTS ${WORK}/out.cpp.tmp)
  message(FATAL_ERROR "assetc left an output file behind")
endif()
message(STATUS "refused as expected: ${err}")
file(REMOVE_RECURSE ${WORK})
