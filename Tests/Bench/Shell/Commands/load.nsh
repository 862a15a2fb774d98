load fs0:\ZelmoPerformanceRecorderDxe.efi
load fs0:\ZelmoPerformanceMeasurementDxe.efi
