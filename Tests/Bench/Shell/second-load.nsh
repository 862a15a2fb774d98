# A second load of the driver asserts; with the shipped debug mask that ends in the firmware's
# exception dump, and the machine stops there.
#include load.nsh
load fs0:\ZelmoPerformanceMeasurementDxe.efi
reset -s
