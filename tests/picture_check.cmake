# The picture of the main screen in docs/ must be what the program draws now.
set(work "${OUT_DIR}/picture")
file(REMOVE_RECURSE "${work}")
file(MAKE_DIRECTORY "${work}")
file(COPY "${SRC}/samples" DESTINATION "${work}")
execute_process(
  COMMAND "${TOOL}" "${work}/main-screen.svg" -m4 -b3 samples/letter.txt samples/listing.txt samples/note.txt
  WORKING_DIRECTORY "${work}"
  RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "the picture tool failed: ${rc}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -E compare_files "${work}/main-screen.svg" "${SRC}/docs/main-screen.svg"
  RESULT_VARIABLE same)
if(NOT same EQUAL 0)
  message(FATAL_ERROR "docs/main-screen.svg is out of date: regenerate it with versalo_svgshot (see DEVELOPING.md)")
endif()
