// The board as the measurement driver's configuration describes it: the sample's assertion lines
// take the same UART, and nothing of the sample's own changes with the board.
#include "../../../ZelmoPerformanceMeasurementDxe/Boards/Shipped/BoardConfiguration.h"
