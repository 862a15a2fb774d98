# The firmware image with the recorder dispatched first, before the ACPI tables exist: nothing is
# loaded by hand. The sample client and the report, then Debian's kernel, whose initramfs reads
# back the FPDT that the recorder installed at the boot manager's first load.
fs0:\ZelmoSampleClient.efi
fs0:\ZelmoReport.efi
fs0:\vmlinuz console=ttyS0 quiet initrd=\initrd.img
