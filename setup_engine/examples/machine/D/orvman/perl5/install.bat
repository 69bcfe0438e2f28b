#!/bin/sh
# Stand-in for the perl5 install script of an orvman directory (run when a
# release becomes the default): records that it ran, in which directory and
# with which command line, in $QMX_MACHINE/tools.log.
printf '%s [%s] in %s\n' install.bat "$QMX_CMDLINE" "$(pwd)" >> "$QMX_MACHINE/tools.log"
exit 0
