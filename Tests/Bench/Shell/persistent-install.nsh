# One variable store, three boots: install, use and remove, then a boot without the drivers.
#boot
#include install.nsh
#boot
# Nothing is loaded by hand here: what answers, the boot manager loaded before the shell.
dh -p 6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
bcfg driver dump
#include run.nsh
#include remove.nsh
bcfg driver dump
reset
#boot
dh -p 6F0E3D7A-2B91-4C55-9D3E-8A47C21B5F06
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
bcfg driver dump
reset -s
