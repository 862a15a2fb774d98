// The configuration as shipped: a 16550 at I/O port 0x3F8 on the board's legacy serial routing.
#ifndef ZELMO_BOARD_CONFIGURATION_H_
#define ZELMO_BOARD_CONFIGURATION_H_

constexpr void ApplyBoardConfiguration(PCD_CONFIG &) {}

#endif  // ZELMO_BOARD_CONFIGURATION_H_
