fs0:\ZelmoSampleClient.efi
fs0:\ZelmoReport.efi
