# cmake -DNPM=<npm> -DUI_DIR=<ui folder> -P EnsureDependencies.cmake
set(marker ${UI_DIR}/node_modules/.package-lock.json)
set(lock ${UI_DIR}/package-lock.json)
if(EXISTS ${marker} AND NOT ${lock} IS_NEWER_THAN ${marker})
  return()
endif()
message(STATUS "installing the interface's locked npm dependencies")
execute_process(COMMAND ${NPM} --prefix ${UI_DIR} ci --no-audit --no-fund COMMAND_ERROR_IS_FATAL ANY)
