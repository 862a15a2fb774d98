fs0:\ZelmoSampleClient.efi
