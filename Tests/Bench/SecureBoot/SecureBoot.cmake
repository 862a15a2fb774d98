# The bench under enforced Secure Boot: the images its scenarios boot, signed with Debian's test
# key in this build folder (so that a default build runs them without a key of its own), and the
# scenario table's SECURE_BOOT entries' volume files. Included by Tests/Bench/CMakeLists.txt.
set(ZELMO_BENCH_SECURE_BOOT_DIR ${CMAKE_CURRENT_BINARY_DIR}/SecureBoot)
# Debian's test key, its certificate (package ovmf; OVMF_VARS_4M.snakeoil.fd has it in PK, KEK and
# db) and its passphrase, which is the bench's setting and no user build's.
set(ZELMO_BENCH_SECURE_BOOT_KEY /usr/share/ovmf/PkKek-1-snakeoil.key)
set(ZELMO_BENCH_SECURE_BOOT_CERTIFICATE /usr/share/ovmf/PkKek-1-snakeoil.pem)
set(ZELMO_BENCH_SECURE_BOOT_PASSPHRASE_FILE ${CMAKE_CURRENT_SOURCE_DIR}/SecureBoot/PkKek-1-snakeoil.passphrase)
# The images signed for the scenarios; each also gets the copies make-images.sh makes to be
# refused (<name>.unsigned.efi, .tampered.efi, .other-key.efi, .signature-removed.efi).
set(ZELMO_BENCH_SECURE_BOOT_IMAGES ZelmoBench ZelmoPerformanceMeasurementDxe ZelmoPerformanceRecorderDxe
  ZelmoSampleClient ZelmoReport)
set(ZELMO_BENCH_SECURE_BOOT_VARIANTS signed unsigned tampered other-key signature-removed)

# A SECURE_BOOT scenario's VOLUME entry: <target> is the target's signed copy at its usual name,
# <target>:<variant> one of its copies at <folder><target>.<variant>.efi; =<path> places either
# elsewhere; @<folder>/<file> is another file make-images.sh makes (@other-key/db.auth), at
# <folder><file>. Sets File and Path in the caller, or stops with Where's message.
function(zelmo_bench_secure_boot_volume Entry Folder Where)
  if(Entry MATCHES "^@([a-z-]+/[a-z.]+)$")
    get_filename_component(Name ${CMAKE_MATCH_1} NAME)
    set(File ${ZELMO_BENCH_SECURE_BOOT_DIR}/${CMAKE_MATCH_1} PARENT_SCOPE)
    set(Path ${Folder}${Name} PARENT_SCOPE)
    return()
  endif()
  if(NOT Entry MATCHES "^([A-Za-z0-9]+)(:([a-z-]+))?(=(.+))?$")
    message(FATAL_ERROR "${Where}: VOLUME ${Entry} is not <target>[:<variant>][=<path>]")
  endif()
  set(Name ${CMAKE_MATCH_1})
  set(Variant ${CMAKE_MATCH_3})
  set(Path ${CMAKE_MATCH_5})
  if(NOT Name IN_LIST ZELMO_BENCH_SECURE_BOOT_IMAGES)
    message(FATAL_ERROR "${Where}: VOLUME ${Entry}: ${Name} is none of the signed images (${ZELMO_BENCH_SECURE_BOOT_IMAGES})")
  endif()
  if(Variant AND NOT Variant IN_LIST ZELMO_BENCH_SECURE_BOOT_VARIANTS)
    message(FATAL_ERROR "${Where}: VOLUME ${Entry}: no variant ${Variant} (${ZELMO_BENCH_SECURE_BOOT_VARIANTS})")
  endif()
  if(NOT Variant)
    set(Variant signed)
    set(Default ${Folder}${Name}.efi)
  else()
    set(Default ${Folder}${Name}.${Variant}.efi)
  endif()
  if(NOT Path)
    set(Path ${Default})
  endif()
  set(File ${ZELMO_BENCH_SECURE_BOOT_DIR}/${Name}.${Variant}.efi PARENT_SCOPE)
  set(Path ${Path} PARENT_SCOPE)
endfunction()

# What a SECURE_BOOT scenario's ctest adds: it needs the signed images, and each check in OffFails
# (SECURE_BOOT_OFF_FAILS) must fail in the same boot with Secure Boot off, the ctest
# "bench.<name>.secure-boot-off". Command is the scenario's run-scenario.sh command line.
function(zelmo_bench_secure_boot_test Name Limit Command)
  set_tests_properties(bench.${Name} PROPERTIES FIXTURES_REQUIRED ZelmoSecureBootImages)
  if(NOT ARGN)
    return()
  endif()
  set(Expected)
  foreach(Check IN LISTS ARGN)
    list(APPEND Expected --check ${Check})
  endforeach()
  list(REMOVE_AT Command 0)
  add_test(NAME bench.${Name}.secure-boot-off
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/SecureBoot/expect-refusals-fail.sh ${Expected} --
      ${Command} --work ${CMAKE_CURRENT_BINARY_DIR}/${Name}.secure-boot-off)
  set_tests_properties(bench.${Name}.secure-boot-off PROPERTIES
    LABELS bench TIMEOUT ${Limit} FIXTURES_REQUIRED ZelmoSecureBootImages)
endfunction()

if(NOT ZELMO_BENCH_SCENARIOS)
  return()
endif()

set(Command ${CMAKE_CURRENT_SOURCE_DIR}/SecureBoot/make-images.sh
  --source ${CMAKE_SOURCE_DIR} --binary ${CMAKE_BINARY_DIR} --out ${ZELMO_BENCH_SECURE_BOOT_DIR}
  --key ${ZELMO_BENCH_SECURE_BOOT_KEY} --certificate ${ZELMO_BENCH_SECURE_BOOT_CERTIFICATE}
  --passphrase-file ${ZELMO_BENCH_SECURE_BOOT_PASSPHRASE_FILE})
set(Pairs)
foreach(Name IN LISTS ZELMO_BENCH_SECURE_BOOT_IMAGES)
  list(APPEND Command --image ${Name}=$<TARGET_FILE:${Name}>)
  if(TARGET Check${Name})
    list(APPEND Command --check $<TARGET_FILE:${Name}Rebased>,$<TARGET_FILE_DIR:${Name}>/${Name}.map)
  endif()
  list(APPEND Pairs ${ZELMO_BENCH_SECURE_BOOT_DIR}/${Name}.signed.efi=$<TARGET_FILE:${Name}>)
endforeach()
add_test(NAME bench.secure-boot-images COMMAND ${Command})
set_tests_properties(bench.secure-boot-images PROPERTIES LABELS bench FIXTURES_SETUP ZelmoSecureBootImages TIMEOUT 300)

# Each signed image with its signature removed is the unsigned image, byte for byte.
add_test(NAME Signing.SignatureRemoved
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/SecureBoot/check-signature-removed.sh ${Pairs})
set_tests_properties(Signing.SignatureRemoved PROPERTIES LABELS signing FIXTURES_REQUIRED ZelmoSecureBootImages)

# The image checks pass the signed driver and refuse it with a wrong checksum or certificate table.
add_test(NAME Signing.ImageCheckCatches
  COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/SecureBoot/check-image-check-catches.sh
    ${ZELMO_BENCH_SECURE_BOOT_DIR}/ZelmoPerformanceMeasurementDxe.signed.efi
    $<TARGET_FILE:ZelmoPerformanceMeasurementDxeRebased>
    $<TARGET_FILE_DIR:ZelmoPerformanceMeasurementDxe>/ZelmoPerformanceMeasurementDxe.map
    ${CMAKE_SOURCE_DIR} ${CMAKE_BINARY_DIR})
set_tests_properties(Signing.ImageCheckCatches PROPERTIES LABELS signing FIXTURES_REQUIRED ZelmoSecureBootImages)

# The firmware build given a key: each case configures and builds this tree in a folder of its
# own. It signs with a plain key and with an encrypted one and its passphrase file; a missing
# file, an encrypted key without its passphrase, a wrong or empty passphrase, a certificate of
# another key or a file that is no key or certificate stops it, naming the file, with no signed
# image left, not even one an earlier build made.
foreach(Case plain-key encrypted-key)
  add_test(NAME Signing.BuildSigns.${Case}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/SecureBoot/check-signing-build.sh ${Case} ${CMAKE_SOURCE_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/Signing/${Case})
  set_tests_properties(Signing.BuildSigns.${Case} PROPERTIES LABELS signing TIMEOUT 600)
endforeach()
foreach(Case key-missing certificate-missing certificate-not-given passphrase-file-missing passphrase-not-given
    passphrase-empty passphrase-wrong certificate-of-another-key key-not-a-key certificate-not-a-certificate
    older-image-removed)
  add_test(NAME Signing.BuildStops.${Case}
    COMMAND ${CMAKE_CURRENT_SOURCE_DIR}/SecureBoot/check-signing-build.sh ${Case} ${CMAKE_SOURCE_DIR}
      ${CMAKE_CURRENT_BINARY_DIR}/Signing/${Case})
  set_tests_properties(Signing.BuildStops.${Case} PROPERTIES LABELS signing TIMEOUT 600)
endforeach()
