# A boot-service driver image: the named object libraries linked into one PE32+ image that imports
# nothing, and the image checks (cmake/CheckEfiImage.sh) as part of the build.
#
#   zelmo_driver_image(Name PIECES <object libraries>...)
#
# Builds Name.efi in the calling folder with Name.pdb beside it, a copy linked at another base for
# the relocation check, and the target CheckName, which fails the build when the image is off. A
# build given a signing key also makes Name.signed.efi beside it, which passes the same checks.
#
# The image's debug entry names its PDB by file name alone, so that a debugger (and the
# firmware's exception dump) can find it while no build-machine path enters the image. With
# /Brepro the PDB's identifier in that entry is a hash of the PDB, so the PDB holds no
# build-machine path either: every path on the link line is relative to the build folder, where
# the link runs, and /pdbsourcepath:/ stands for that folder where the PDB would record it.
set(ZELMO_IMAGE_LINK_OPTIONS
  /machine:x64 /subsystem:efi_boot_service_driver /entry:_ModuleEntryPoint /nodefaultlib
  /dynamicbase /nxcompat /highentropyva /filealign:32
  /Brepro /debug /opt:ref /opt:icf /incremental:no /pdbaltpath:%_PDB% /pdbsourcepath:/ /merge:.xdata=.rdata /merge:.rdata=.text)

function(zelmo_driver_image Name)
  cmake_parse_arguments(ARG "" "" "PIECES" ${ARGN})
  set(Map ${CMAKE_CURRENT_BINARY_DIR}/${Name}.map)
  foreach(Image ${Name} ${Name}Rebased)
    add_executable(${Image})
    target_link_libraries(${Image} PRIVATE ${ARG_PIECES})
    target_link_options(${Image} PRIVATE ${ZELMO_IMAGE_LINK_OPTIONS})
    set_target_properties(${Image} PROPERTIES SUFFIX .efi)
    zelmo_image_checksum(${Image})
  endforeach()
  file(RELATIVE_PATH Here ${CMAKE_BINARY_DIR} ${CMAKE_CURRENT_BINARY_DIR})
  if(Here STREQUAL "")
    set(Here .)
  endif()
  target_link_options(${Name} PRIVATE /map:${Here}/${Name}.map /pdb:${Here}/${Name}.pdb)
  # The same image linked at another base: the bytes that differ must all be covered by base
  # relocations, which proves the image holds no absolute address the loader would not fix. Its
  # PDB has the same name, in a folder of its own, so that its debug entry names the same file.
  file(MAKE_DIRECTORY ${CMAKE_CURRENT_BINARY_DIR}/${Name}Rebased)
  target_link_options(${Name}Rebased PRIVATE /base:0x263450000 /pdb:${Here}/${Name}Rebased/${Name}.pdb)

  set(Checked ${CMAKE_CURRENT_BINARY_DIR}/${Name}.checked)
  add_custom_command(
    OUTPUT ${Checked}
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.sh
      $<TARGET_FILE:${Name}> $<TARGET_FILE:${Name}Rebased> ${Map} ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR}
    COMMAND ${CMAKE_COMMAND} -E touch ${Checked}
    DEPENDS ${Name} ${Name}Rebased ${CMAKE_SOURCE_DIR}/cmake/CheckEfiImage.sh
    COMMENT "Checking ${Name}.efi"
    VERBATIM)
  add_custom_target(Check${Name} ALL DEPENDS ${Checked})
  zelmo_sign_image(${Name} CHECKED)
endfunction()

# Any other image the firmware build makes (an application, or a test image): Name.efi from
# SOURCES, compiled as firmware code and entered at ENTRY, importing nothing; LINK_OPTIONS are
# added to the link. An INSTALLED image is one a user copies to a machine: a build given a
# signing key signs it too (cmake/ZelmoSigning.cmake).
#
#   zelmo_efi_image(Name SUBSYSTEM <efi_application|efi_boot_service_driver> ENTRY <function>
#                   SOURCES <files>... [LINK_OPTIONS <options>...] [INSTALLED])
function(zelmo_efi_image Name)
  cmake_parse_arguments(ARG "INSTALLED" "SUBSYSTEM;ENTRY" "SOURCES;LINK_OPTIONS" ${ARGN})
  if(NOT ARG_SUBSYSTEM OR NOT ARG_ENTRY OR NOT ARG_SOURCES OR ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "zelmo_efi_image(${Name}): SUBSYSTEM, ENTRY and SOURCES are required")
  endif()
  add_executable(${Name} ${ARG_SOURCES})
  zelmo_firmware_code(${Name})
  set_target_properties(${Name} PROPERTIES SUFFIX .efi)
  target_link_options(${Name} PRIVATE /subsystem:${ARG_SUBSYSTEM} /entry:${ARG_ENTRY} /nodefaultlib ${ARG_LINK_OPTIONS})
  zelmo_image_checksum(${Name})
  if(ARG_INSTALLED)
    zelmo_sign_image(${Name})
  endif()
endfunction()

# Every image loses the DOS program and the unused section-table room that lld-link writes
# (cmake/CompactPeHeaders.py), then carries its PE checksum, which lld-link leaves 0: sbsign sets
# it in the signed image and sbattach --remove in what remains, and only so is a signed image with
# its signature removed the same file as the unsigned one.
function(zelmo_image_checksum Target)
  add_custom_command(TARGET ${Target} POST_BUILD
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/CompactPeHeaders.py $<TARGET_FILE:${Target}>
    COMMAND ${CMAKE_SOURCE_DIR}/cmake/WritePeChecksum.sh $<TARGET_FILE:${Target}>
    VERBATIM)
endfunction()
