#!/bin/sh
# Stand-in for the perl5 clean-up script rmperl.bat of an orvman directory:
# records that it ran, and where, in $QMX_MACHINE/rmperl.log.
echo "rmperl $(pwd)" >> "$QMX_MACHINE/rmperl.log"
exit 0
