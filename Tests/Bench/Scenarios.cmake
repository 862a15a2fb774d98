# The firmware bench's scenarios, one entry each: everything about a scenario except its code in
# the bench application. Tests/Bench/CMakeLists.txt registers each as the ctest "bench.<name>",
# generates the bench application's dispatch from this table (name "cmos-19200" runs the
# function ScenarioCmos19200 in BenchMain.cpp) and passes the rest to run-scenario.sh.
#
#   zelmo_bench_scenario(<name>
#     BOARD <board>                 board folder (Configuration/ZelmoPerformanceMeasurementDxe/Boards/)
#                                   whose driver image goes on the volume (and whose recorder and
#                                   sample DXE driver, for VOLUME entries of those), and whose
#                                   QemuDevices.txt QEMU adds to the machine; in a build of another
#                                   board, a scenario that boots this build's signed or firmware
#                                   images is left out, and configure says so
#     [SHELL <script>]              boot the firmware's own shell instead of the bench
#                                   application, with a startup.nsh made from
#                                   Tests/Bench/Shell/<script>.nsh (see make-startup-nsh.sh)
#     [ENDS_IN_DUMP]                a SHELL scenario that ends in the firmware's exception dump,
#                                   where the run stops it
#     [VOLUME <image>[=<path>]...]  more files on the volume: a target of this build or a file
#                                   under Tests/Bench/, at <path> (default EFI/Zelmo/<file name>,
#                                   for SHELL scenarios <file name> at the root, as is the
#                                   driver image)
#     [CHECKS <check>...]           checks of the logs and the report's files, by their names in
#                                   the judge (Tests/Bench/Judge/Checks.cpp; zelmo-judge --list)
#     [QEMU_OPTIONS <argument>...]  more arguments for QEMU
#     [TIMEOUT <seconds>]           QEMU's time limit (default 240)
#     [FIRMWARE <image>]            the firmware code image QEMU boots: debian (the installed
#                                   OVMF_CODE_4M.fd, the default) or an image that
#                                   FirmwareImage/CMakeLists.txt makes, with drivers in its volume
#     [COMPARE_FIRMWARE <image>]    a SHELL scenario's session runs a second time on this image
#                                   (into <work>/compare), for checks that hold the two against
#                                   each other
#     [ALONE]                       run while no other test runs: its checks hold the guest's
#                                   time against Stall, which a loaded host stretches
#     [KEEP <path>...]              files the run leaves on the volume, copied into the work folder
#     [BOOT_PROGRAM <path>          boot another program than ours as EFI/BOOT/BOOTX64.EFI, by its
#      [PACKAGES <package>...]]     absolute path, from the Debian packages named (installed before
#                                   the run); only the CHECKS judge the run
#     [SECURE_BOOT]                 boot Debian's Secure Boot build of OVMF with its test key
#                                   enrolled (OVMF_VARS_4M.snakeoil.fd); the bench, the driver and
#                                   each VOLUME target are their copies signed with that key, and
#                                   <target>:<variant> is one of the target's copies made to be
#                                   refused (unsigned, tampered, other-key, signature-removed), at
#                                   EFI/Zelmo/<target>.<variant>.efi, and @other-key/db.auth the
#                                   update that enrolls the other key (Tests/Bench/SecureBoot/)
#     [UNSIGNED_BOOT_PROGRAM]       with SECURE_BOOT: the bench unsigned, which the boot manager
#                                   must refuse; the run ends where the boot manager gives up
#     [SECURE_BOOT_OFF_FAILS <check>...])
#                                   with SECURE_BOOT: checks (the bench's or CHECKS) that must fail
#                                   when the same boot has Secure Boot off (the plain variable
#                                   store), registered as the ctest "bench.<name>.secure-boot-off"
#
# <name> is lower case words joined by dashes, at most 31 characters. Every scenario but a SHELL
# one runs the bench application, whose report (one PASS or FAIL line per check) the judge
# weighs before the CHECKS. A SHELL scenario passes only when its session ends as it should: in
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
# marks.csv (over a longer one left from an earlier run), timeline.svg and boot.json on its volume,
# with each stage within 25 % of its Stall length at depth 1 under the outer region, and boot.json
# read by a JSON parser and holding the client's 4 regions on tracks that nest exactly.
zelmo_bench_scenario(recorder-report BOARD Shipped ALONE
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport StaleMarks.csv=marks.csv
  CHECKS report-table report-files report-trace
  KEEP marks.csv timeline.svg boot.json)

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
# The demo (run-demo.sh), on the rebuilt firmware image, whose dispatcher started the recorder,
# the driver and the sample DXE driver: run the sample client and the report, power off. The
# report's table and files start with the sample DXE driver's regions, made during DXE, and go on
# with the client's, each as in recorder-report; its boot.json keeps the track rule.
zelmo_bench_scenario(shell-demo BOARD Shipped SHELL demo FIRMWARE zelmo ALONE
  VOLUME ZelmoSampleClient ZelmoReport
  CHECKS client-version demo-report-in-shell demo-report-files demo-report-trace
  KEEP marks.csv timeline.svg boot.json samples.folded flame.svg)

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
  CHECKS linux-own-fpdt-untouched linux-metrics-not-ours)
# The recorder driver while marks land on top of marks. First a periodic timer event at
# TPL_NOTIFY (tick period 30 us, restored afterwards) marks on top of the bench's tight loop of
# marks, wherever the host's load lets its ticks fall; then, with the firmware's timer off, the
# bench single-steps starts (trap flag, its own handler on vector 1) and signals a TPL_NOTIFY event
# that marks at one instruction after another of them, as a timer interrupt landing there would:
# at the first instruction from there whose interrupt flag is set, as a real one is held while
# the recorder has interrupts off. Every start that answered
# success is in the log exactly once, no record mixes two marks (each carries its serial number
# in token, handle, identifier and both time stamps), every end closed its own start, and every
# stepped start was interrupted. At most 160 stepped starts, each an exception per instruction:
# a minute or two of emulation.
zelmo_bench_scenario(timer-marks BOARD Shipped
  VOLUME ZelmoPerformanceRecorderDxe
  TIMEOUT 480)

# The firmware image with the drivers in its DXE volume (FirmwareImage/): the DXE dispatcher
# starts the recorder, the driver and the sample DXE driver, and nothing loads them by hand.
# The bench as the rebuilt image's boot program: the recorder, the driver and the sample DXE
# driver were each loaded from its firmware file (the file path of its loaded image), in this
# order, before the bench; the recorder holds exactly the sample's four regions, made with the
# sample's image handle (which it passes only to the measurement protocol), all ended before the
# bench started. Info lines give each one's place among the loaded images and the records' times
# since reset.
zelmo_bench_scenario(firmware-dispatch BOARD Shipped FIRMWARE zelmo)

# The image without the recorder: the driver and the sample from the volume, in order, before
# the bench; no performance protocol anywhere; the sample, whose marks the driver dropped,
# returned success and stays loaded.
zelmo_bench_scenario(firmware-dispatch-no-recorder BOARD Shipped FIRMWARE zelmo-no-recorder)

# The rebuilt image booted into its own shell, which runs only the report: no image is loaded
# by hand, `dh -p` lists the recorder's and the measurement protocol's handles, and the report's
# table and files show the sample DXE driver's regions (the stages within 25 % of their Stall
# length at depth 1 under the outer one), as the demo's do.
zelmo_bench_scenario(firmware-shell BOARD Shipped SHELL firmware-report FIRMWARE zelmo ALONE
  VOLUME ZelmoReport
  CHECKS dispatched-before-shell dxe-report-in-shell dxe-report-files
  KEEP marks.csv timeline.svg)

# The image without the recorder reaches the shell: the measurement protocol is installed, the
# recorder's is not, and the report says there is no performance protocol.
zelmo_bench_scenario(firmware-shell-no-recorder BOARD Shipped SHELL firmware-no-recorder FIRMWARE zelmo-no-recorder
  VOLUME ZelmoReport
  CHECKS no-recorder-in-shell)

# Debian's image and the rebuilt one, one session each on the same volume: the consoles are the
# same once the lines that name our protocols are taken out, and only the rebuilt one has them.
zelmo_bench_scenario(firmware-same-boot BOARD Shipped SHELL firmware-same-boot FIRMWARE zelmo COMPARE_FIRMWARE debian
  CHECKS same-boot-but-ours)

# Under enforced Secure Boot (Debian's OVMF_CODE_4M.secboot.fd, its test key in db), with every
# image signed by that key: the same as recorder-report, after the bench has seen Secure Boot on
# and past setup mode. Under -icount, as the stages' 25 % needs on a loaded host, where a Stall
# of plain emulation runs on for as long as the host holds the emulator back.
zelmo_bench_scenario(secure-boot-report BOARD Shipped SECURE_BOOT ALONE
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport StaleMarks.csv=marks.csv
  CHECKS report-table report-files
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540
  KEEP marks.csv timeline.svg)

# The signed recorder, driver and client load; LoadImage then refuses the unsigned driver, the
# signed driver with one byte changed, the driver signed with a key that is not in db, the driver
# with its signature removed, and the unsigned client, with the status the firmware answers for
# each; nothing is recorded from them, the recorder's records and counts are as before, and a
# second run of the signed client adds its regions.
zelmo_bench_scenario(secure-boot-refusals BOARD Shipped SECURE_BOOT
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient
    ZelmoPerformanceMeasurementDxe:unsigned ZelmoPerformanceMeasurementDxe:tampered
    ZelmoPerformanceMeasurementDxe:other-key ZelmoPerformanceMeasurementDxe:signature-removed
    ZelmoSampleClient:unsigned
  SECURE_BOOT_OFF_FAILS secure-boot-enforced refused-unsigned refused-tampered refused-other-key refused-signature-removed
    refused-unsigned-client nothing-recorded-from-refused)

# The unsigned bench as the boot program: the boot manager refuses it ("Access Denied"), starts
# nothing of ours, and ends at "No bootable option or device was found".
zelmo_bench_scenario(secure-boot-unsigned-program BOARD Shipped SECURE_BOOT UNSIGNED_BOOT_PROGRAM
  CHECKS boot-program-refused nothing-of-ours-ran
  SECURE_BOOT_OFF_FAILS boot-program-refused nothing-of-ours-ran
  TIMEOUT 120)

# Enrolling a key in db, as docs/secure-boot.md shows: the driver signed with a key of one's own
# is refused; the update that appends its certificate to db (cert-to-efi-sig-list and
# sign-efi-sig-list with the KEK, what efi-updatevar writes from Linux) is accepted by SetVariable;
# db grows; the same driver then loads and installs its protocol.
zelmo_bench_scenario(secure-boot-enrolled-key BOARD Shipped SECURE_BOOT
  VOLUME ZelmoPerformanceMeasurementDxe:other-key @other-key/db.auth
  SECURE_BOOT_OFF_FAILS refused-before-enrolment)

# Figures for run-benchmarks.sh, under -icount shift=0,sleep=off (one time-stamp tick per
# instruction; over a minute of CPU a boot), with the real-time clock on the guest's clock from a
# fixed date. Without sleep=off the counter also runs on in real time while the firmware waits
# halted, and with the host's clock behind the RTC the firmware's waits on it vary: boots of one
# image differed by about a million instructions, and now by about 100000 on a quiet machine and
# up to 500000 on a loaded one (disk reads still finish in host time).
# The probe image: a probe before the recorder, one after the driver and one with the sample's
# depex before the sample write where they were dispatched (images loaded, the counter, the
# architectural protocols present); the bench checks what firmware-dispatch does and counts the
# instructions from reset to its entry.
zelmo_bench_scenario(firmware-dispatch-probe BOARD Shipped FIRMWARE zelmo-probe
  CHECKS probe-lines
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540)

# The instructions from reset to the boot program on Debian's image and on the image with the
# recorder and the driver alone (without the sample's stalls): what the two drivers cost a boot.
zelmo_bench_scenario(boot-cost-debian BOARD Shipped
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540)
zelmo_bench_scenario(boot-cost-drivers BOARD Shipped FIRMWARE zelmo-drivers
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540)

# The same two boots, counted by the instructions each image executed on the way to the boot
# program (Tests/Bench/InstructionProfile): the boot program lists the loaded images and powers
# off, and QEMU's counting plugin leaves counts.txt. run-benchmarks.sh charges the counts to the
# images.
zelmo_bench_scenario(instructions-debian BOARD Shipped BOOT_PROGRAM ${ZELMO_IMAGE_MAP}
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
    -plugin ${ZELMO_COUNT_PLUGIN},out=@WORK@/counts.txt
  CHECKS image-map-counted TIMEOUT 540)
zelmo_bench_scenario(instructions-drivers BOARD Shipped FIRMWARE zelmo-drivers BOOT_PROGRAM ${ZELMO_IMAGE_MAP}
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
    -plugin ${ZELMO_COUNT_PLUGIN},out=@WORK@/counts.txt
  CHECKS image-map-counted TIMEOUT 540)

# Through the boot manager's driver options (the session of shell-persistent-install): in boot 2
# the recorder, loaded as Driver0000, recorded the load and start of Driver0001 (the measurement
# driver), the boot manager's connects, the shell's load and its start (still open when the
# report runs), and the sample client's and the report's; each image's load before its start,
# and one image's load and start before the next image's, by their times.
zelmo_bench_scenario(boot-records-driver-option BOARD Shipped SHELL persistent-install ALONE
  VOLUME ZelmoPerformanceRecorderDxe ZelmoSampleClient ZelmoReport
  CHECKS boot-records-in-boot-2 boot-records-in-boot-2-in-order)

# The firmware image with the recorder dispatched first, booted into its shell: the DXE drivers of
# the image's DXE volume that the shell's `dh` lists as loaded (the volume's a priori drivers,
# which run first, and the recorder aside) are in the recorder's image records exactly once each,
# by their user-interface names (from the volume, read by zelmo-fwimage), in the order `dh` lists
# them; the recorder also holds the boot manager's connects and the shell's start, still open.
zelmo_bench_scenario(boot-records-firmware BOARD Shipped SHELL firmware-boot-records FIRMWARE zelmo ALONE
  VOLUME ZelmoReport
  CHECKS boot-records-of-the-volume)

# Linux reads the boot back from the firmware image with the recorder dispatched first, before the
# ACPI tables exist: the recorder publishes at the boot manager's first load, and the checks of
# linux-fpdt hold (the sample DXE driver's regions, made during DXE, among the report's); the
# FPDT's connect records carry their controllers' names. The shell is the boot option there, and
# so the basic record's OS loader: its start, not the kernel's that it started. The recorder
# sampled until ExitBootServices: the kernel finds the HPET as the firmware left it and meets no
# interrupt it did not expect, and zelmo-boot read prints the sampled counts of the FBPT.
zelmo_bench_scenario(linux-fpdt-firmware BOARD Shipped SHELL firmware-linux FIRMWARE zelmo TIMEOUT 240
  VOLUME ZelmoSampleClient ZelmoReport ZelmoLinuxKernel ZelmoLinuxInitramfs
  CHECKS linux-basic-record linux-same-regions linux-metrics-match-read linux-loader-is-the-shell
    linux-timers-handed-over linux-sampled-table fpdt-connects-named
  KEEP marks.csv)
# The same firmware image and kernel with a boot loader in front of it: Debian's systemd-boot is
# the boot option (EFI/BOOT/BOOTX64.EFI), which starts the kernel from its loader entry without a
# menu. The basic record's OsLoaderStartImageStart is systemd-boot's start, not the kernel's.
zelmo_bench_scenario(linux-systemd-boot BOARD Shipped FIRMWARE zelmo TIMEOUT 240
  BOOT_PROGRAM /usr/lib/systemd/boot/efi/systemd-bootx64.efi PACKAGES systemd-boot-efi
  VOLUME ZelmoLinuxKernel=vmlinuz ZelmoLinuxInitramfs=initrd.img Linux/loader.conf=loader/loader.conf
    Linux/zelmo-linux.conf=loader/entries/zelmo-linux.conf
  CHECKS linux-basic-record linux-loader-is-systemd-boot)

# The recorder's sampler. On the image with the recorder dispatched first, the bench as the boot
# program: the sampler runs from an HPET comparator or the 8254, and the sample DXE driver's 50 ms
# spin on the counter is found in its image's range, 50 ms within 10 % at the offsets of its
# function SampleDxeSpin (the image's map). The sampler's scenarios run under -icount, where the
# spin, the Stall it is calibrated from and the sampler's timer follow the guest's instructions:
# on a loaded host, as when the whole bench runs side by side, plain emulation stretched a Stall
# or held a delivery back past the spin's end, and 10 % did not hold.
zelmo_bench_scenario(sampler-firmware BOARD Shipped FIRMWARE zelmo
  CHECKS sampler-spin-in-sample-dxe
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540)
# Debian's image, and its Secure Boot build with the signed recorder: the recorder loaded by the
# bench samples at once, and the bench's own 50 ms spin is found in the bench's image the same way
# (at its function BenchSpin, where the bench's map is beside it).
zelmo_bench_scenario(sampler-loaded BOARD Shipped
  VOLUME ZelmoPerformanceRecorderDxe
  CHECKS sampler-spin-in-bench
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540)
# The report on the image with the recorder dispatched first, under -icount as the sampler's
# trial ran: its section "where the time went, sampled" and samples.folded charge the boot to the
# shell (the samples in no start of the shell's session) above all to the DXE core and to the
# two drivers that poll the ACPI PM timer, AtaAtapiPassThruDxe and Ps2KeyboardDxe, which the time
# until the next dispatch shows at about 0 ms; flame.svg is well-formed.
zelmo_bench_scenario(sampled-report BOARD Shipped SHELL firmware-report FIRMWARE zelmo ALONE
  VOLUME ZelmoReport
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  CHECKS sampled-report-top-five
  KEEP marks.csv samples.folded flame.svg)
zelmo_bench_scenario(sampler-secure-boot BOARD Shipped SECURE_BOOT
  VOLUME ZelmoPerformanceRecorderDxe
  QEMU_OPTIONS -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540)
# The same on q35 without its HPET: the sampler takes the 8254's channel 0.
zelmo_bench_scenario(sampler-8254 BOARD Shipped
  VOLUME ZelmoPerformanceRecorderDxe
  CHECKS sampler-spin-in-bench
  QEMU_OPTIONS -machine hpet=off -icount shift=0,sleep=off -rtc base=2025-01-01T00:00:00,clock=vm
  TIMEOUT 540)
