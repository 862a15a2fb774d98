# An FPDT of the firmware's own before the recorder loads; then as linux-fpdt.nsh.
fs0:\ZelmoOwnFpdt.efi
#include load.nsh
#include run.nsh
fs0:\vmlinuz console=ttyS0 quiet initrd=\initrd.img
