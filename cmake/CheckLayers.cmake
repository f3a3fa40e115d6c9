cmake_minimum_required(VERSION 3.25)
# Fails when a source file includes a header of a folder at its own level or above it: the
# folders of src/ are layers, and includes only run downward.
#
#   cmake -DSOURCE_DIR=<top> -P cmake/CheckLayers.cmake
#
# The ranks come from cmake/Layers.cmake, shared with the build's own libraries.
include(${CMAKE_CURRENT_LIST_DIR}/Layers.cmake)

file(GLOB_RECURSE files RELATIVE ${SOURCE_DIR}/src ${SOURCE_DIR}/src/*.cpp ${SOURCE_DIR}/src/*.h)
set(violations "")
foreach(file IN LISTS files)
    if(file MATCHES "/")
        string(REGEX REPLACE "/.*" "" from "${file}")
    else()
        set(from "main") # src/main.cpp
    endif()
    tunora_layer_rank(${from} from_rank)
    if(from_rank LESS 0)
        list(APPEND violations "src/${file}: the folder ${from} has no layer (cmake/Layers.cmake)")
        continue()
    endif()
    file(STRINGS ${SOURCE_DIR}/src/${file} includes REGEX "^[ \t]*#[ \t]*include[ \t]+\"[^\"]+/")
    foreach(line IN LISTS includes)
        string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]+\"([^\"/]+)/.*" "\\1" to "${line}")
        if(to STREQUAL from)
            continue()
        endif()
        tunora_layer_rank(${to} to_rank)
        if(to_rank LESS 0 OR NOT to_rank LESS from_rank)
            string(STRIP "${line}" line)
            list(APPEND violations "src/${file}: ${line} (${from} may include only layers below it)")
        endif()
    endforeach()
endforeach()
if(violations)
    list(JOIN violations "\n  " text)
    message(FATAL_ERROR "Includes that run upward or sideways between layers:\n  ${text}")
endif()
