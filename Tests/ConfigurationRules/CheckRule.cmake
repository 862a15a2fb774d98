# Compiles the module description as the firmware build does (the firmware toolchain's compiler
# and flags, from cmake/X64Uefi.cmake), against one of the configurations in
# BoardConfiguration.h. With EXPECT set, passes only when the compiler stops with output matching
# it; without, only when the compilation succeeds.
#   cmake -DSOURCE_DIR=... -DCASE=... -DWARNINGS=a|b|... -DSTANDARD=... -DINCLUDE_DIRS=a|b|...
#         -DBOARD_DIR=... [-DMODULE=Feature/<module>] [-DRULE_DIR=...] [-DEXPECT=regex] -P CheckRule.cmake
# MODULE is the module whose description is compiled (the measurement driver by default), RULE_DIR
# the folder of the cases' BoardConfiguration.h (this one by default).
include(${SOURCE_DIR}/cmake/X64Uefi.cmake)
if(NOT DEFINED MODULE)
  set(MODULE Feature/ZelmoPerformanceMeasurementDxe)
endif()
if(NOT DEFINED RULE_DIR)
  set(RULE_DIR ${CMAKE_CURRENT_LIST_DIR})
endif()
find_program(Compiler ${CMAKE_CXX_COMPILER})
if(NOT Compiler)
  message(FATAL_ERROR "${CASE}: the firmware toolchain's compiler ${CMAKE_CXX_COMPILER} is not installed")
endif()
separate_arguments(FirmwareFlags UNIX_COMMAND "${CMAKE_CXX_FLAGS_INIT}")

# The rule cases' board comes first and the selected board's folder goes.
string(REPLACE "|" ";" Warnings "${WARNINGS}")
string(REPLACE "|" ";" Folders "${INCLUDE_DIRS}")
list(REMOVE_ITEM Folders "${BOARD_DIR}")
set(Includes -I${RULE_DIR})
foreach(Folder IN LISTS Folders)
  list(APPEND Includes -I${Folder})
endforeach()

execute_process(
  COMMAND ${Compiler} ${FirmwareFlags} -std=c++${STANDARD} ${Warnings} -fsyntax-only
    ${Includes} -DZELMO_PATH_CASE=${CASE}
    ${SOURCE_DIR}/${MODULE}/ModuleDescription.cpp
  RESULT_VARIABLE Result
  OUTPUT_VARIABLE Output
  ERROR_VARIABLE Output)

if(NOT DEFINED EXPECT)
  if(NOT Result EQUAL 0)
    message(FATAL_ERROR "${CASE}: a usable configuration did not build:\n${Output}")
  endif()
elseif(Result EQUAL 0)
  message(FATAL_ERROR "${CASE}: the build accepted a configuration that cannot work")
elseif(NOT Output MATCHES "${EXPECT}")
  message(FATAL_ERROR "${CASE}: the build stopped, but without naming the entry and value (${EXPECT}):\n${Output}")
endif()
