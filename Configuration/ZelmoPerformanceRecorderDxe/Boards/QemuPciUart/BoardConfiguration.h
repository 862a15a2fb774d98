// The board as the measurement driver's configuration describes it: the recorder's assertion lines
// take the same UART, and nothing of the recorder's own changes with the board.
#include "../../../ZelmoPerformanceMeasurementDxe/Boards/QemuPciUart/BoardConfiguration.h"
