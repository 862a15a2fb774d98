# The firmware bench's scenarios, one entry each: everything about a scenario except its code in
# the bench application. Tests/Bench/CMakeLists.txt registers each as the ctest "bench.<name>",
# generates the bench application's dispatch from this table (name "cmos-19200" runs the
# function ScenarioCmos19200 in BenchMain.cpp) and passes the rest to run-scenario.sh.
#
#   zelmo_bench_scenario(<name>
#     BOARD <board>                 board folder (Configuration/ZelmoPerformanceMeasurementDxe/Boards/)
#                                   whose driver image goes on the volume, and whose
#                                   QemuDevices.txt QEMU adds to the machine
#     [SHELL <script>]              boot the firmware's own shell instead of the bench
#                                   application, with a startup.nsh made from
#                                   Tests/Bench/Shell/<script>.nsh (see make-startup-nsh.sh)
#     [ENDS_IN_DUMP]                a SHELL scenario that ends in the firmware's exception dump,
#                                   where the run stops it
#     [VOLUME <image>[=<path>]...]  more files on the volume: a target of this build or a file
#                                   under Tests/Bench/, at <path> (default EFI/Zelmo/<file name>,
#                                   for SHELL scenarios <file name> at the root, as is the
#                                   driver image)
#     [CHECKS <check>...]           checks of the serial logs, named functions check_<check> in
#                                   run-scenario.sh (dashes become underscores)
#     [QEMU_OPTIONS <argument>...]  more arguments for QEMU
#     [TIMEOUT <seconds>]           QEMU's time limit (default 240)
#     [ALONE]                       run while no other test runs: its checks hold the guest's
#                                   time against Stall, which a loaded host stretches
#     [KEEP <path>...])             files the run leaves on the volume, copied into the work folder
#
# <name> is lower case words joined by dashes, at most 31 characters. Every scenario but a SHELL
# one runs the bench application, whose report (one PASS or FAIL line per check) run-scenario.sh
# judges before the CHECKS. A SHELL scenario passes only when its session ends as it should: in
# a shutdown, or with ENDS_IN_DUMP in the exception dump; its checks read the console boot by
# boot, and its KEEP files come from the disk after the last boot.

# The shipped image without any performance protocol: protocol found, version 0x01000000, 4000
# marks return, nothing on the serial port during the load and the marks; UART divisor 1 and line
# control 0x03 with CMOS 0x6F = 0x00; LPC register 0x80 = 0x040B1010; a second load writes the
# assertion line on the console, takes the breakpoint once, and the protocol is on two handles.
zelmo_bench_scenario(shipped BOARD Shipped
  CHECKS quiet-first-load quiet-marks assertion-on-console)

# CMOS 0x6F = 0x04 before the load: divisor 6, line control 0x03.
zelmo_bench_scenario(cmos-19200 BOARD Shipped)

# Marks arrive with the caller's handle, token, module (same pointers) and time stamp,
# identifier 0: on the extended performance protocol; on the basic one when only it exists; only
# on the extended one when both do; after a late installation, the later marks.
zelmo_bench_scenario(recorder-extended BOARD Shipped)
zelmo_bench_scenario(recorder-basic BOARD Shipped)
zelmo_bench_scenario(recorder-both BOARD Shipped)
zelmo_bench_scenario(recorder-late BOARD Shipped)

# The QemuPciUart board's image with a PCI UART behind a root port: a second load's assertion
# line appears once in the PCI UART's log, and nothing on the firmware console.
zelmo_bench_scenario(pci-uart BOARD QemuPciUart
  CHECKS assertion-on-pci-uart quiet-second-load)

# The sample client started by the bench: it prints version 0x01000000, and its marks (an outer
# region around three stages) reach the bench's recorder through the driver with its image
# handle, token and module.
zelmo_bench_scenario(sample-client BOARD Shipped
  VOLUME ZelmoSampleClient
  CHECKS client-version)

# The recorder driver in place of a firmware recorder, the driver, the sample client and the
# report: the recorder installs both performance protocols and steps aside when loaded again; the
# client's marks reach it only through the driver; the report prints the table and writes
# marks.csv (over a longer one left from an earlier run) and timeline.svg on its volume, with each
# stage within 25 % of its Stall length at depth 1 under the outer region.
zelmo_bench_scenario(recorder-report BOARD Shipped ALONE
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport StaleMarks.csv=marks.csv
  CHECKS report-table report-files
  KEEP marks.csv timeline.svg)

# A firmware recorder of the basic performance protocol alone (the bench's, stamping 0 with the
# counter), the driver, the sample client and the report: the report reads the client's 4 regions
# through GetGauge, lists them with the stages at depth 1 under the outer region, all ended, says
# drops and unmatched ends are not counted, and writes marks.csv and timeline.svg.
zelmo_bench_scenario(report-basic BOARD Shipped
  VOLUME ZelmoSampleClient ZelmoReport
  CHECKS report-through-basic report-files-untimed
  KEEP marks.csv timeline.svg)

# The report's file code on the firmware's FAT driver, behind a volume whose Delete keeps the file
# and answers EFI_WARN_DELETE_FAILURE: a two-row marks.csv written over a longer file from an
# earlier run leaves exactly those two rows.
zelmo_bench_scenario(report-delete-warning BOARD Shipped
  VOLUME StaleMarks.csv=kept.csv
  CHECKS report-delete-warning
  KEEP kept.csv)

# Exact instruction counts, which run-benchmarks.sh reports: under -icount shift=0 one time-stamp
# tick is one guest instruction. The driver's start-up against an image that returns at once;
# marks through the protocol and by direct calls, while no performance protocol exists, into the
# recorder driver and into one minimal recorder; a second load, whose assertion line goes out on
# the console. It fails when a count cannot be taken or the counted marks did not all arrive. One
# boot takes over a minute of CPU.
zelmo_bench_scenario(exact-count BOARD Shipped
  VOLUME ZelmoEmptyImage ZelmoPerformanceRecorderDxe
  CHECKS assertion-on-console
  QEMU_OPTIONS -icount shift=0
  TIMEOUT 540)

# The firmware's own shell, as a user meets it (Tests/Bench/Shell/).
# The demo (run-demo.sh): `load` the recorder and the driver, run the sample client and the report,
# power off; the report's table and files as in recorder-report.
zelmo_bench_scenario(shell-demo BOARD Shipped SHELL demo ALONE
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport
  CHECKS client-version report-in-shell report-files
  KEEP marks.csv timeline.svg)

# One variable store, three boots. Boot 1: `bcfg driver add` the recorder and the driver, `reset`.
# Boot 2: the boot manager has loaded both before the shell starts (`dh -p` lists both protocols,
# nothing is loaded by hand), the sample client's marks reach the recorder and the report lists
# them, `bcfg driver rm` removes both options. Boot 3: neither protocol, no option. The report's
# files of boot 2 come from the disk after boot 3.
zelmo_bench_scenario(shell-persistent-install BOARD Shipped SHELL persistent-install ALONE
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport
  CHECKS added-in-boot-1 installed-in-boot-2 removed-in-boot-3 report-files
  KEEP marks.csv timeline.svg)

# A second `load` of the driver (after the recorder and the driver): the assertion line, then the
# firmware's breakpoint dump, whose last line names the driver's PDB by its file name alone and
# the second copy's load address and entry point, with the breakpoint inside it.
zelmo_bench_scenario(shell-second-load BOARD Shipped SHELL second-load ENDS_IN_DUMP
  VOLUME ZelmoPerformanceRecorderDxe
  CHECKS assertion-on-console-in-shell dump-names-image dump-names-pdb)

# Linux reads the boot back: in the firmware's shell the recorder and the driver, the sample
# client and the report (which writes marks.csv), then Debian's kernel with an initramfs whose
# init runs zelmo-boot read and powers off. The basic record's times are in order from ResetEnd
# to ExitBootServicesExit, with the kernel's start before ExitBootServices; every region of the
# report's marks.csv arrives with the same module, token and depth, and the same start and
# duration once the two counter frequencies (the report's, the recorder's) are allowed for.
zelmo_bench_scenario(linux-fpdt BOARD Shipped SHELL linux-fpdt TIMEOUT 240
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport ZelmoLinuxKernel ZelmoLinuxInitramfs
  CHECKS linux-basic-record linux-same-regions
  KEEP marks.csv)

# Firmware with an FPDT of its own (the bench's ZelmoOwnFpdt.efi, run before the recorder loads):
# the recorder leaves it alone, and on Linux zelmo-boot read shows its basic record untouched
# (1111 to 5555 ns) and says, with exit status 1, that the table holds none of our records.
zelmo_bench_scenario(linux-own-fpdt BOARD Shipped SHELL linux-own-fpdt TIMEOUT 240
  VOLUME ZelmoOwnFpdt ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport ZelmoLinuxKernel ZelmoLinuxInitramfs
  CHECKS linux-own-fpdt-untouched)
