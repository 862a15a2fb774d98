# The recorder and the driver for this boot, the sample client and the report; then Debian's
# kernel, started from the shell like any program, whose initramfs reads the FPDT back and
# powers the machine off.
#include load.nsh
#include run.nsh
fs0:\vmlinuz console=ttyS0 quiet initrd=\initrd.img
