# One variable store, three boots: install, use and remove, then a boot without the drivers.
#boot
#include install.nsh
#boot
# Nothing is loaded by hand here: what answers, the boot manager loaded before the shell.
dh -p 91C23A31-393F-4AA7-A746-DD3E4F437FE0
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
bcfg driver dump
#include run.nsh
#include remove.nsh
bcfg driver dump
reset
#boot
dh -p 91C23A31-393F-4AA7-A746-DD3E4F437FE0
dh -p C0C8F5A9-97E7-4720-80A1-E5FBCD23D78B
bcfg driver dump
reset -s
