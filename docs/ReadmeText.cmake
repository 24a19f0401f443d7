# Reading the README's examples, for the tests that build and run them exactly as the README shows.

# readme_block(VAR README LANG): the first ```LANG fenced block of the README text.
function(readme_block var readme lang)
  string(FIND "${readme}" "```${lang}\n" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "README.md has no ```${lang} block")
  endif()
  string(LENGTH "```${lang}\n" skip)
  math(EXPR at "${at} + ${skip}")
  string(SUBSTRING "${readme}" ${at} -1 rest)
  string(FIND "${rest}" "```" end)
  if(end EQUAL -1)
    message(FATAL_ERROR "README.md's ```${lang} block is not closed")
  endif()
  string(SUBSTRING "${rest}" 0 ${end} block)
  set(${var} "${block}" PARENT_SCOPE)
endfunction()

# readme_command(VAR README PLACEHOLDER VALUE): the README's indented `g++` line that names
# PLACEHOLDER (for instance <build>), with the placeholder replaced by VALUE. A placeholder left
# over is an error: the line is run exactly as shown otherwise.
function(readme_command var readme placeholder value)
  string(REGEX MATCH "\n    g\\+\\+ [^\n]*${placeholder}[^\n]*" line "${readme}")
  if(NOT line)
    message(FATAL_ERROR "README.md has no g++ line naming ${placeholder}")
  endif()
  string(STRIP "${line}" line)
  string(REPLACE "${placeholder}" "${value}" line "${line}")
  if(line MATCHES "<[a-z]+>")
    message(FATAL_ERROR "README.md's line names a placeholder other than ${placeholder}: ${line}")
  endif()
  set(${var} "${line}" PARENT_SCOPE)
endfunction()

# run_checked(DIR COMMAND...): runs the command in DIR and fails with its output unless it succeeds.
function(run_checked dir)
  execute_process(COMMAND ${ARGN} WORKING_DIRECTORY "${dir}" RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed (${rc}) in ${dir}: ${ARGN}\n${out}")
  endif()
endfunction()

# check_phones(PROGRAM SAMPLE DIR): runs the README's program on the sample phone book (a copy in
# DIR) and on a table that is not there, and checks what it prints and its exit codes.
function(check_phones program sample dir)
  file(COPY_FILE "${sample}" "${dir}/tab1.dbf")
  execute_process(COMMAND "${program}" "${dir}/tab1.dbf" RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  # The sample's live records in order (the deleted fourth one is not shown), from code page 866.
  set(expected "Иванов Иван Иванович: +7 495 123-45-67\nПетрова Анна Сергеевна: +7 812 765-43-21\nСидоров Пётр: 8 (383) 222-33-44\nКузнецова Ольга: +7 343 555-01-02\nSmith John: +44 20 7946 0018\n")
  if(NOT rc EQUAL 0 OR NOT out STREQUAL expected)
    message(FATAL_ERROR "${program} on the sample table: exit ${rc}\n--- stdout\n${out}--- expected\n${expected}--- stderr\n${err}")
  endif()

  execute_process(COMMAND "${program}" "${dir}/absent.dbf" RESULT_VARIABLE rc
    OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT err MATCHES "^phones: [^\n]*absent\\.dbf" OR err MATCHES "terminate")
    message(FATAL_ERROR "${program} on a missing table: exit ${rc} (1 expected)\n--- stderr\n${err}")
  endif()
endfunction()
