# Compiles the module description as the firmware build does, against one of the configurations
# in BoardConfiguration.h. With EXPECT set, passes only when the compiler stops with output
# matching it; without, only when the compilation succeeds.
#   cmake -DCOMPILER=... -DSOURCE_DIR=... -DCASE=... [-DEXPECT=regex] -P CheckRule.cmake
execute_process(
  COMMAND ${COMPILER} --target=x86_64-unknown-windows -ffreestanding -nostdlibinc -std=c++20 -fno-exceptions
    -fno-rtti -Wall -Wextra -Werror -fsyntax-only
    -I${SOURCE_DIR}/Include -I${SOURCE_DIR}/Platform/Include -I${SOURCE_DIR}/Feature/ZelmoPerformanceMeasurementDxe
    -I${SOURCE_DIR}/Tests/ConfigurationRules -DZELMO_PATH_CASE=${CASE}
    ${SOURCE_DIR}/Feature/ZelmoPerformanceMeasurementDxe/ModuleDescription.cpp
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
