# The firmware image with the drivers in its volume: nothing is loaded here. The recorder's and
# the driver's protocols are there before the shell ran a command, and the report shows the
# regions the sample DXE driver marked during DXE.
dh -p 91C23A31-393F-4AA7-A746-DD3E4F437FE0
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
fs0:\ZelmoReport.efi
reset -s
