# Fails when an include in src/ runs the wrong way between the layers:
#
#   base <- platform <- table <- script <- ui <- app
#
# A file may include headers of its own layer and of the layers below it,
# never of a layer above. The engine (table/) also never includes the
# console, and no layer below app/ names the ways of stopping.
#
# Run as: cmake -DSOURCE_DIR=<src> -P check_layers.cmake

set(layers base platform table script ui app)
set(failures "")

file(GLOB_RECURSE sources RELATIVE "${SOURCE_DIR}" "${SOURCE_DIR}/*.h" "${SOURCE_DIR}/*.cpp")
foreach(source IN LISTS sources)
  string(REGEX MATCH "^[^/]+" own "${source}")
  list(FIND layers "${own}" own_rank)
  if(own_rank EQUAL -1)
    list(APPEND failures "${source}: not in any layer (${layers})")
    continue()
  endif()
  file(STRINGS "${SOURCE_DIR}/${source}" includes REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
  foreach(line IN LISTS includes)
    string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*" "\\1" header "${line}")
    string(REGEX MATCH "^[^/]+" layer "${header}")
    list(FIND layers "${layer}" rank)
    if(rank EQUAL -1)
      list(APPEND failures "${source}: includes \"${header}\", which is in no layer")
    elseif(rank GREATER own_rank)
      list(APPEND failures "${source}: ${own} includes \"${header}\" of ${layer}, a layer above it")
    elseif(own STREQUAL "table" AND header MATCHES "^platform/(console|screen|terminal_|line_stream|percent_row|key_decoder)")
      list(APPEND failures "${source}: the engine includes the console (\"${header}\")")
    endif()
  endforeach()
  if(NOT own STREQUAL "app")
    file(STRINGS "${SOURCE_DIR}/${source}" stops REGEX "(StopProgram|AbortByUser|[^_a-z]exit[ \t]*\\()")
    foreach(line IN LISTS stops)
      list(APPEND failures "${source}: ends the process below app/: ${line}")
    endforeach()
  endif()
endforeach()

if(failures)
  list(JOIN failures "\n  " text)
  message(FATAL_ERROR "Layer rules broken:\n  ${text}")
endif()
list(LENGTH sources count)
message(STATUS "Layers hold: ${count} files checked")
