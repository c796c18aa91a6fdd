# Draws every screen picture into OUT with TOOL and compares each with its copy in DOCS.
#   cmake -DTOOL=... -DOUT=... -DDOCS=... -DBUILD=... -P check_screens.cmake
file(REMOVE_RECURSE ${OUT})
file(MAKE_DIRECTORY ${OUT})
execute_process(COMMAND ${TOOL} all ${OUT} RESULT_VARIABLE status)
if(NOT status EQUAL 0)
  message(FATAL_ERROR "${TOOL} all ${OUT} failed (${status})")
endif()

file(GLOB drawn RELATIVE ${OUT} ${OUT}/*.svg)
file(GLOB committed RELATIVE ${DOCS} ${DOCS}/screen-*.svg)
if(NOT drawn)
  message(FATAL_ERROR "${TOOL} drew nothing into ${OUT}")
endif()
set(stale "")
foreach(name IN LISTS drawn)
  execute_process(COMMAND ${CMAKE_COMMAND} -E compare_files ${OUT}/${name} ${DOCS}/${name} RESULT_VARIABLE differs)
  if(NOT differs EQUAL 0)
    list(APPEND stale docs/${name})
  endif()
  list(REMOVE_ITEM committed ${name})
endforeach()
foreach(name IN LISTS committed)
  list(APPEND stale "docs/${name} (no scene draws it)")
endforeach()
if(stale)
  list(JOIN stale "\n  " stale_text)
  message(FATAL_ERROR
    "These pictures are not what the program shows now:\n  ${stale_text}\n"
    "Compare: diff -r ${DOCS} ${OUT}\n"
    "Refresh them: cmake --build ${BUILD} --target tvr_screens\n"
    "(that is: ${TOOL} all ${DOCS})")
endif()
message(STATUS "docs/screen-*.svg are what ${TOOL} draws")
