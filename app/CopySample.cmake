# Puts the sample table beside the built phone book unless a tab1.dbf is already there:
# an existing table is the user's data and is never replaced.
if(NOT EXISTS "${DEST}/tab1.dbf")
  file(COPY "${SAMPLE}" DESTINATION "${DEST}")
  message(STATUS "Sample table copied to ${DEST}/tab1.dbf")
endif()
