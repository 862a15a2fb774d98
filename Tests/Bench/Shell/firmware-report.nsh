# The firmware image with the drivers in its volume: nothing is loaded here. The recorder's and
# the driver's protocols are there before the shell ran a command, and the report shows the
# regions the sample DXE driver marked during DXE.
dh -p 6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
fs0:\ZelmoReport.efi
reset -s
