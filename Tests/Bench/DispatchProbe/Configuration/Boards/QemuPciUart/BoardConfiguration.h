// The board as the measurement driver's configuration describes it: the probe's lines take the
// same UART.
#include "../../../../../../Configuration/ZelmoPerformanceMeasurementDxe/Boards/QemuPciUart/BoardConfiguration.h"
