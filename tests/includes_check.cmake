# The layers keep to their rooms:
# - an outside library's headers are named by its one file of platform/ only,
#   and the dynamic loader's by the file that opens those files' modules;
# - pages/, print/, screen/ and platform/ read of run/ only the two records
#   that lower layers may read, the settings and the file list;
# - of print/, only the driver (and the passes above it) talks to the
#   operator: the sinks, the page layout and the queue states name no
#   header of screen/, and nothing below the driver names the driver, so
#   that no circle can form through it;
# - the page engine (pages/) draws nothing: it names no header of screen/;
# - platform/ knows nothing above it, and screen/ (cells, boxes, the status
#   area) nothing of the page engine or the printing that it shows;
# - below run/, the settings come in as a record handed down, never as
#   the run's global;
# - above platform/, the only system headers are the C++ library's, whose
#   names have neither a dot nor a folder;
# - the program names nothing of tests/ (the stand-ins for the keyboard and
#   the printers live there), and of its files only the driver names the
#   seam those stand-ins use, print/sinkchoice.h.
set(outside
  "ncurses|curses\\.h|term\\.h" "platform/terminal.cpp"
  "cups/" "platform/cups.cpp"
  "fontconfig/|ft2build\\.h|freetype|harfbuzz/|hb\\.h|hb-" "platform/fonts.cpp"
  "zlib\\.h" "platform/pdfpages.cpp"
  "qpdf/" "platform/pdfdocs.cpp"
  "dlfcn\\.h" "platform/modules.cpp")

# Run by hand, SRC may be given relative to where one stands; a check that
# found no file to read would pass whatever the tree holds.
get_filename_component(SRC "${SRC}" ABSOLUTE)
file(GLOB_RECURSE sources RELATIVE "${SRC}"
  "${SRC}/platform/*" "${SRC}/screen/*" "${SRC}/run/*" "${SRC}/pages/*" "${SRC}/print/*"
  "${SRC}/tools/*" "${SRC}/tests/*" "${SRC}/fuzz/*" "${SRC}/bench/*")
list(FILTER sources INCLUDE REGEX "\\.(cpp|h)$")
if(NOT sources MATCHES "print/driver\\.cpp")
  message(FATAL_ERROR "no sources of the program under ${SRC}")
endif()

set(faults "")
foreach(file IN LISTS sources)
  file(STRINGS "${SRC}/${file}" includes REGEX "^[ \t]*#[ \t]*include")
  set(rules ${outside})
  while(rules)
    list(POP_FRONT rules pattern owner)
    if(NOT file STREQUAL owner)
      foreach(line IN LISTS includes)
        if(line MATCHES "<(${pattern})")
          string(APPEND faults "  ${file}: ${line} (only ${owner} may)\n")
        endif()
      endforeach()
    endif()
  endwhile()
  if(file MATCHES "^(pages|print|screen|platform)/")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"run/([^\"]*)\"" AND NOT CMAKE_MATCH_1 MATCHES "^(settings|filelist)\\.h$")
        string(APPEND faults "  ${file}: ${line} (a lower layer reads only run/settings.h and run/filelist.h)\n")
      endif()
    endforeach()
  endif()
  if(file MATCHES "^(pages|print|screen|run)/")
    foreach(line IN LISTS includes)
      if(line MATCHES "<[^>]*[./][^>]*>")
        string(APPEND faults "  ${file}: ${line} (only platform/ names a system header beyond the C++ library)\n")
      endif()
    endforeach()
  endif()
  if(file MATCHES "^pages/")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"screen/[^\"]*\"")
        string(APPEND faults "  ${file}: ${line} (the page engine reports through PageReport)\n")
      endif()
    endforeach()
  endif()
  # What each lower layer may not name of the layers above it (run/'s two
  # records for screen/ are the rule above's).
  set(above "")
  if(file MATCHES "^platform/")
    set(above "screen|pages|print|run")
  elseif(file MATCHES "^screen/")
    set(above "pages|print")
  endif()
  if(above)
    foreach(line IN LISTS includes)
      if(line MATCHES "\"(${above})/")
        string(APPEND faults "  ${file}: ${line} (a lower layer names nothing of the layers above it)\n")
      endif()
    endforeach()
  endif()
  if(file MATCHES "^(pages|print|screen|platform)/")
    file(READ "${SRC}/${file}" text)
    if(text MATCHES "gSettings")
      string(APPEND faults "  ${file}: reads gSettings (a lower layer is handed the settings)\n")
    endif()
  endif()
  if(file MATCHES "^print/" AND NOT file MATCHES "^print/(driver|passes)\\.")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"(screen/[^\"]*|print/driver\\.h|print/passes\\.h)\"")
        string(APPEND faults "  ${file}: ${line} (only the driver shows boxes and reads keys)\n")
      endif()
    endforeach()
  endif()
  if(file MATCHES "^(platform|screen|run|pages|print|tools)/")
    foreach(line IN LISTS includes)
      if(line MATCHES "\"tests/[^\"]*\"")
        string(APPEND faults "  ${file}: ${line} (the program is built without the tests' stand-ins)\n")
      endif()
      if(line MATCHES "\"print/sinkchoice\\.h\"" AND NOT file STREQUAL "print/driver.cpp")
        string(APPEND faults "  ${file}: ${line} (only the tests' stand-ins change the driver's choice of sink)\n")
      endif()
    endforeach()
  endif()
endforeach()
if(faults)
  message(FATAL_ERROR "includes out of their layer:\n${faults}")
endif()
