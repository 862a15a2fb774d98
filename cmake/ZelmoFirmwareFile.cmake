# The .ffsinfo beside a driver image: what zelmo-fwimage needs to wrap the image as a file of a
# firmware volume (file GUID, UI name, version, depex), one "key = value" a line. The values are
# the module's kFirmwareFile record in its ModuleConfiguration.h, read from there so that they
# are written once; the compiler checks the same record (FirmwareFileIsUsable).
#
#   zelmo_firmware_file(<Name> <Configuration target> [RECORD <variable>])
#
# writes <Name>.ffsinfo in the calling folder's build folder, where zelmo_driver_image() puts
# <Name>.efi, and reconfigures when the header changes. RECORD names another record of the same
# header than kFirmwareFile, for an image built more than once under different names.

# The string a field of the record holds: one literal, or adjacent literals that the formatter
# made of a long one.
function(zelmo_firmware_file_field Record Field Where Result)
  string(REGEX MATCHALL "\\.${Field} = (\"[^\"\n]*\"[ \t\r\n]*)+," Found "${Record}")
  list(LENGTH Found Count)
  if(NOT Count EQUAL 1)
    message(FATAL_ERROR "${Where}: needs one .${Field} = \"...\", found ${Count}")
  endif()
  string(REGEX REPLACE "^\\.${Field} = " "" Literals "${Found}")
  string(REGEX REPLACE "\"[ \t\r\n]*\"" "" Value "${Literals}")
  string(REGEX REPLACE "^\"(.*)\"[ \t\r\n]*,$" "\\1" Value "${Value}")
  set(${Result} "${Value}" PARENT_SCOPE)
endfunction()

function(zelmo_firmware_file Name Configuration)
  cmake_parse_arguments(ARG "" "RECORD" "" ${ARGN})
  if(NOT ARG_RECORD)
    set(ARG_RECORD kFirmwareFile)
  endif()
  get_target_property(Folder ${Configuration} ZELMO_CONFIGURATION_FOLDER)
  set(Header ${Folder}/ModuleConfiguration.h)
  file(RELATIVE_PATH Where ${CMAKE_SOURCE_DIR} ${Header})
  file(READ ${Header} Text)
  string(REGEX MATCHALL "FIRMWARE_FILE_CONFIG ${ARG_RECORD} = {[^}]*}" Records "${Text}")
  list(LENGTH Records Count)
  if(NOT Count EQUAL 1)
    message(FATAL_ERROR "${Where}: needs one \"inline constexpr FIRMWARE_FILE_CONFIG ${ARG_RECORD} = {...}\", found ${Count}")
  endif()
  foreach(Field FileGuid UiName Version Depex)
    zelmo_firmware_file_field("${Records}" ${Field} "${Where} (${ARG_RECORD})" ${Field})
  endforeach()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${Header})
  file(CONFIGURE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/${Name}.ffsinfo @ONLY CONTENT
"# Generated from ${Where} (${ARG_RECORD}): how zelmo-fwimage wraps ${Name}.efi.
guid = @FileGuid@
name = @UiName@
version = @Version@
depex = @Depex@
")
  set_property(GLOBAL APPEND PROPERTY ZELMO_FIRMWARE_FILES ${Name})
  set_property(GLOBAL PROPERTY ZELMO_FIRMWARE_FILE_${Name} ${CMAKE_CURRENT_BINARY_DIR}/${Name}.ffsinfo)
  set_property(GLOBAL PROPERTY ZELMO_FIRMWARE_FILE_GUID_${Name} ${FileGuid})
  set_property(GLOBAL PROPERTY ZELMO_FIRMWARE_FILE_DEPEX_${Name} "${Depex}")
endfunction()
