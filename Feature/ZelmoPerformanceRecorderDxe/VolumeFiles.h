// A firmware volume that lies in memory, read in place: the USER_INTERFACE section of one of its
// files, as the public Platform Initialization (PI) standard lays volumes, files and sections out.
#ifndef ZELMO_PERFORMANCE_RECORDER_VOLUME_FILES_H_
#define ZELMO_PERFORMANCE_RECORDER_VOLUME_FILES_H_

#include <Uefi.h>

// The data of the USER_INTERFACE section among the top-level sections of the valid file File in
// the volume whose header is at Volume: *Text points into the volume (CHAR16s, perhaps not
// aligned), *Size is in bytes. FALSE where the header is not a volume's, the file is not there,
// or a size in the way runs past what holds it; nothing past the volume's own length is read.
BOOLEAN VolumeFileUserInterface(CONST VOID *Volume, CONST EFI_GUID &File, CONST UINT8 **Text, UINTN *Size);

// Forgets where the last search ended.
VOID VolumeFilesForget(VOID);

#endif  // ZELMO_PERFORMANCE_RECORDER_VOLUME_FILES_H_
