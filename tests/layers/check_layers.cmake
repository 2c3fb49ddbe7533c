# The direction of the program's dependencies: a folder includes only its own headers and those of
# the folders below it,
#   platform < drive < package < crypto < eligibility, driveupdate < flash < driver
# (eligibility and driveupdate stand side by side: neither includes the other). The emulated drive
# of sim/ includes only its own headers and the seam it plugs into, platform/platform.h. Unit tests
# and benchmarks beside the code (*_test.cpp, *_bench.cpp), tools/, tests/ and fuzz/ may include
# anything.
#
#   cmake -DROOT=<source tree> -P check_layers.cmake
#
# Prints one line per include that breaks the direction and fails when there is any.

if(NOT ROOT)
  message(FATAL_ERROR "ROOT is not set")
endif()

# Level of each folder of the program.
set(level_platform 0)
set(level_drive 1)
set(level_package 2)
set(level_crypto 3)
set(level_eligibility 4)
set(level_driveupdate 4)
set(level_flash 5)
set(level_driver 6)
set(program_folders platform drive package crypto eligibility driveupdate flash driver)
set(sim_seam "platform/platform.h")

# May a file of folder `from` include a header of folder `to` (path `header`)? Sets allowed.
function(include_allowed from to header result)
  set(allowed FALSE)
  if(from STREQUAL "sim")
    if(to STREQUAL "sim" OR header STREQUAL sim_seam)
      set(allowed TRUE)
    endif()
  elseif(to STREQUAL from)
    set(allowed TRUE)
  elseif(DEFINED level_${to} AND level_${to} LESS level_${from})
    set(allowed TRUE)
  endif()
  set(${result} ${allowed} PARENT_SCOPE)
endfunction()

set(violations 0)
foreach(folder ${program_folders} sim)
  file(GLOB_RECURSE sources RELATIVE ${ROOT} ${ROOT}/${folder}/*.h ${ROOT}/${folder}/*.cpp)
  list(SORT sources)
  foreach(source ${sources})
    if(NOT folder STREQUAL "sim" AND source MATCHES "_(test|bench)\\.cpp$")
      continue()
    endif()
    file(STRINGS ${ROOT}/${source} lines REGEX "^[ \t]*#[ \t]*include[ \t]*\"")
    foreach(line ${lines})
      string(REGEX REPLACE "^[ \t]*#[ \t]*include[ \t]*\"([^\"]*)\".*$" "\\1" header "${line}")
      if(header MATCHES "^([^/]+)/")
        set(to ${CMAKE_MATCH_1})
      else()
        set(to "")  # a header named without its folder hides where it comes from
      endif()
      include_allowed(${folder} "${to}" "${header}" allowed)
      if(NOT allowed)
        message("${source} includes ${header}")
        math(EXPR violations "${violations} + 1")
      endif()
    endforeach()
  endforeach()
endforeach()

if(violations GREATER 0)
  message(FATAL_ERROR "${violations} include(s) against the direction "
                      "platform < drive < package < crypto < eligibility, driveupdate < flash < driver")
endif()
message("The includes of ${ROOT} keep the direction of the dependencies.")
