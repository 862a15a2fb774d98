# The bench's boot disk, sourced by run-scenario.sh and shell-session.sh: a raw FAT image made
# from a folder, and read back into a folder after the run (needs mtools).
#
# Not QEMU's fat:rw directory: files written there by the firmware did not reliably reach the
# host (QEMU 7.2). A 100-byte file that a boot program wrote, flushed and closed before shutting
# down never arrived, nor did any file that the shell wrote (echo, cp, mkdir), even in a single
# boot; a 20,000-byte file did, and took earlier small ones along, unless the program that wrote
# it had been loaded from the root folder; and a second newly written file got the clusters of a
# file already there. An image keeps every write, across reboots too, as a real disk does.

# make_fat_disk IMAGE FOLDER: a 64 MiB FAT16 volume without a partition table (the firmware
# maps it as FS0) holding FOLDER's files.
make_fat_disk() {
  local image
  rm -f "$1"
  mformat -C -i "$1" -T 131072 -h 64 -s 32 -v ZELMO ::
  image=$(realpath "$1")
  if [ -n "$(ls -A "$2")" ]; then
    (cd "$2" && mcopy -s -i "$image" ./* ::/)
  fi
}

# read_fat_disk IMAGE FOLDER: every file on the disk into FOLDER, made anew.
read_fat_disk() {
  rm -rf "$2"
  mkdir -p "$2"
  mcopy -s -n -i "$1" '::*' "$2/" 2>/dev/null || true
}
