# Toolchain for the firmware build: freestanding x86_64 code in COFF objects, linked by lld-link
# into PE32+ UEFI images.
set(CMAKE_SYSTEM_NAME Generic)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(CMAKE_C_COMPILER clang)
set(CMAKE_CXX_COMPILER clang++)
set(CMAKE_C_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_CXX_COMPILER_TARGET x86_64-unknown-windows)
set(CMAKE_AR llvm-ar CACHE FILEPATH "")
set(CMAKE_RANLIB llvm-ranlib CACHE FILEPATH "")
set(CMAKE_TRY_COMPILE_TARGET_TYPE STATIC_LIBRARY)

# No host headers or libraries: only what the compiler itself provides (stddef.h, stdint.h).
# Firmware code stays off the floating-point and vector registers, which the firmware does not
# save for us, and has no red zone, because interrupts run on the same stack. Debug information
# (CodeView) goes into the PDB beside each image, with file names relative to the repository;
# the image itself only names that file.
set(ZELMO_FIRMWARE_FLAGS
  "--target=x86_64-unknown-windows -ffreestanding -nostdlibinc -fno-builtin -mno-red-zone -mgeneral-regs-only -fno-stack-protector -mno-stack-arg-probe -fshort-wchar -fno-unwind-tables -fno-asynchronous-unwind-tables -Os -flto -ffunction-sections -fdata-sections -gline-tables-only -gcodeview -fdebug-compilation-dir=.")
set(CMAKE_C_FLAGS_INIT "${ZELMO_FIRMWARE_FLAGS}")
set(CMAKE_CXX_FLAGS_INIT "${ZELMO_FIRMWARE_FLAGS} -fno-exceptions -fno-rtti")

set(CMAKE_C_LINK_EXECUTABLE "lld-link <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_CXX_LINK_EXECUTABLE "lld-link <LINK_FLAGS> <OBJECTS> <LINK_LIBRARIES> /out:<TARGET>")
set(CMAKE_EXECUTABLE_SUFFIX .efi)

# For a Windows target CMake takes clang for an MSVC-like compiler and asks it for no header
# dependencies, so a changed header would rebuild nothing; clang's own driver writes them.
set(CMAKE_DEPFILE_FLAGS_C "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
set(CMAKE_DEPFILE_FLAGS_CXX "-MD -MT <DEP_TARGET> -MF <DEP_FILE>")
