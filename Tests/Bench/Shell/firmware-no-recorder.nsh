# The firmware image with the driver and the sample DXE driver but no recorder: the driver's
# protocol is there, no recorder's, and the report finds no performance protocol.
dh -p 91C23A31-393F-4AA7-A746-DD3E4F437FE0
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
fs0:\ZelmoReport.efi
reset -s
