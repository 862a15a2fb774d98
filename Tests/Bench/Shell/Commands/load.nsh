load fs0:\ZelmoPerformanceMeasurementDxe.efi
