# The demo, on the firmware image the build put the drivers into: the recorder and the driver
# are there before the shell starts; the client and the report, then power off.
#include run.nsh
reset -s
