bcfg driver add 0 fs0:\ZelmoPerformanceMeasurementDxe.efi "Zelmo performance measurement"
reset
