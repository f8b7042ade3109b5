# Fails when a source outside src/core reads the environment itself: every variable is
# read through core::env, so that the switches a run can be given stay in one place.
# Usage: cmake -DROOT=<source dir> -P env_reads.cmake
file(GLOB_RECURSE sources RELATIVE ${ROOT}
  ${ROOT}/src/*.cpp ${ROOT}/src/*.hpp ${ROOT}/src/*.h
  ${ROOT}/native/*.cpp ${ROOT}/native/*.hpp ${ROOT}/native/*.h)
set(found "")
foreach(source IN LISTS sources)
  if(source MATCHES "^src/core/")
    continue()
  endif()
  file(STRINGS ${ROOT}/${source} lines REGEX "getenv[ \t]*\\(|qEnvironmentVariable|systemEnvironment[ \t]*\\(|[^_a-zA-Z]environ[ \t]*\\[")
  foreach(line IN LISTS lines)
    string(STRIP "${line}" line)
    string(APPEND found "  ${source}: ${line}\n")
  endforeach()
endforeach()
if(found)
  message(FATAL_ERROR "the environment is read outside core::env:\n${found}")
endif()
