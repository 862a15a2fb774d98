# The firmware image with the recorder first in its DXE volume: the shell lists every loaded image
# with its file path (the firmware's own account of what it loaded, in the order it made their
# handles), then the report lists the recorder's records of the boot.
dh -v -p 5B1B31A1-9562-11D2-8E3F-00A0C969723B
fs0:\ZelmoReport.efi
reset -s
