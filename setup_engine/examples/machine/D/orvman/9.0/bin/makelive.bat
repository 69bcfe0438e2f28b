#!/bin/sh
# Stand-in for a release's makelive script (the last step of making it the
# default): records the call in $QMX_MACHINE/tools.log.
printf '%s [%s] in %s (%d args: %s)\n' makelive.bat "$QMX_CMDLINE" "$(pwd)" "$#" "$*" >> "$QMX_MACHINE/tools.log"
exit 0
