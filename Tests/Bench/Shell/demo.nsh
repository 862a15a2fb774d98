# The demo: the images for this boot only, the client and the report, then power off.
#include load.nsh
#include run.nsh
reset -s
