# Signed images for machines with Secure Boot on. Given a key and its certificate at configure
# time, the firmware build signs every image a user installs (both drivers, the sample client and
# the report) with sbsign (Debian's sbsigntool), checks each with sbverify against the
# certificate, and puts it beside the unsigned one as Name.signed.efi. Without a key it signs
# nothing and needs no sbsigntool.
#
#   cmake --preset firmware -DZELMO_SIGNING_KEY=db.key -DZELMO_SIGNING_CERTIFICATE=db.pem
#         [-DZELMO_SIGNING_PASSPHRASE_FILE=db.passphrase]
#
# A missing or unreadable key, certificate or passphrase file stops the configuration; a key that
# is encrypted without a passphrase file, a wrong passphrase or a certificate of another key stops
# the build (cmake/SignEfiImage.sh); each names the file, and no signed image is left behind.
set(ZELMO_SIGNING_KEY "" CACHE FILEPATH "PEM private key that signs the images a user installs (empty: no signed images)")
set(ZELMO_SIGNING_CERTIFICATE "" CACHE FILEPATH "PEM certificate of ZELMO_SIGNING_KEY")
set(ZELMO_SIGNING_PASSPHRASE_FILE "" CACHE FILEPATH "file whose first line is the passphrase of an encrypted ZELMO_SIGNING_KEY")

if(ZELMO_TARGET STREQUAL "firmware" AND (ZELMO_SIGNING_KEY OR ZELMO_SIGNING_CERTIFICATE OR ZELMO_SIGNING_PASSPHRASE_FILE))
  if(NOT ZELMO_SIGNING_KEY OR NOT ZELMO_SIGNING_CERTIFICATE)
    message(FATAL_ERROR "Signing needs both ZELMO_SIGNING_KEY and ZELMO_SIGNING_CERTIFICATE")
  endif()
  foreach(Setting ZELMO_SIGNING_KEY ZELMO_SIGNING_CERTIFICATE ZELMO_SIGNING_PASSPHRASE_FILE)
    if(${Setting} AND (NOT EXISTS "${${Setting}}" OR IS_DIRECTORY "${${Setting}}"))
      message(FATAL_ERROR "${Setting}: no file ${${Setting}}")
    endif()
  endforeach()
  foreach(Tool sbsign sbverify openssl)
    find_program(ZELMO_TOOL_${Tool} ${Tool})
    if(NOT ZELMO_TOOL_${Tool})
      message(FATAL_ERROR "Signing needs ${Tool}: install Debian's sbsigntool and openssl")
    endif()
  endforeach()
  message(STATUS "Signing the installed images with ${ZELMO_SIGNING_KEY} (certificate ${ZELMO_SIGNING_CERTIFICATE})")
endif()

# Name.signed.efi beside Name's image, when a key is given; CHECKED (a driver made by
# zelmo_driver_image) puts the signed image through cmake/CheckEfiImage.sh as well.
function(zelmo_sign_image Name)
  cmake_parse_arguments(ARG "CHECKED" "" "" ${ARGN})
  if(NOT ZELMO_SIGNING_KEY)
    return()
  endif()
  set(Signed ${CMAKE_CURRENT_BINARY_DIR}/${Name}.signed.efi)
  set(Options --key ${ZELMO_SIGNING_KEY} --certificate ${ZELMO_SIGNING_CERTIFICATE} --output ${Signed})
  set(Inputs ${ZELMO_SIGNING_KEY} ${ZELMO_SIGNING_CERTIFICATE})
  if(ZELMO_SIGNING_PASSPHRASE_FILE)
    list(APPEND Options --passphrase-file ${ZELMO_SIGNING_PASSPHRASE_FILE})
    list(APPEND Inputs ${ZELMO_SIGNING_PASSPHRASE_FILE})
  endif()
  if(ARG_CHECKED)
    list(APPEND Options --check $<TARGET_FILE:${Name}Rebased> ${CMAKE_CURRENT_BINARY_DIR}/${Name}.map
      ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
    list(APPEND Inputs ${CMAKE_CURRENT_BINARY_DIR}/${Name}.checked ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.sh)
  endif()
  add_custom_command(
    OUTPUT ${Signed}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/SignEfiImage.sh ${Options} $<TARGET_FILE:${Name}>
    DEPENDS ${Name} ${Inputs} ${CMAKE_SOURCE_DIR}/cmake/SignEfiImage.sh
    COMMENT "Signing ${Name}.efi"
    VERBATIM)
  add_custom_target(Sign${Name} ALL DEPENDS ${Signed})
endfunction()
