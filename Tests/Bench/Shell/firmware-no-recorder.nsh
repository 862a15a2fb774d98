# The firmware image with the driver and the sample DXE driver but no recorder: the driver's
# protocol is there, no recorder's, and the report finds no performance protocol.
dh -p 6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
fs0:\ZelmoReport.efi
reset -s
