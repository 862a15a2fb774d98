bcfg driver add 0 fs0:\ZelmoPerformanceRecorderDxe.efi "Zelmo performance recorder"
bcfg driver add 1 fs0:\ZelmoPerformanceMeasurementDxe.efi "Zelmo performance measurement"
reset
