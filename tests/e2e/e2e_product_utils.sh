#!/bin/sh
# SetupAssist's release, default-version, registry-tree and drive exports
# through the stand-in setup engine on a copy of the example machine, with
# the example script product.txt: every call succeeds, the product's tools
# run with the expected command lines and directories, regutil.dll copies
# the key, the history store holds the records, the chosen drive is D: and
# the renamed folder is deleted by remove.bat.
#   e2e_product_utils.sh ENGINE SETUPASSIST_SO LIBQMXHIST_SO REGUTIL_SO EXAMPLES
set -eu
engine=$1 setupassist=$2 histdll=$3 regutil=$4 examples=$5

. "$(dirname "$0")/e2e_lib.sh"

copy_machine "$examples"
ln -s "$histdll" "$m/C/WINDOWS/system32/qmxhist.dll"
ln -s "$regutil" "$m/D/orvman/9.0/bin/SUP/regutil.dll"
m=$(cd "$m" && pwd -P)

"$engine" --machine "$m" --ui-script "$examples/product_ui.txt" --transcript "$work/ui.jsonl" \
  --trace "$work/trace.txt" "$setupassist" "$examples/product.txt" >"$work/out.txt"
cat >"$work/expected.txt" <<'OUT'
GetVersionOrvRoot -> 0
  arg 1: "D:\orvman\9.0"
GetVersionOrvmanPath -> 0
  arg 1: "D:\orvman"
GetDefaultVersion -> 0
  arg 1: "9.0"
FindLatestRelatedVersion -> 8
  arg 2: ""
SpecialTest -> 0
SetDefaultVersion -> 0
ClearDefaultEntryInUnusedRegistryTree -> 0
CopyRegistryTree -> 0
ClearRegistryKey -> 0
ChooseDrive -> 1
  arg 1: "D:"
RenameDirectory -> 0
DeleteDirectory -> 0
OUT
cmp -s "$work/out.txt" "$work/expected.txt" || fail "engine output: $(cat "$work/out.txt")"
! grep -q '"event":"box"' "$work/ui.jsonl" || fail "boxes: $(grep '"event":"box"' "$work/ui.jsonl")"

# The product's tools, in order, with their command lines and directories.
cat >"$work/tools.txt" <<TOOLS
install.bat [D:\\orvman\\perl5\\install.bat] in $m/D/orvman/perl5
orvreg.exe [D:\\orvman\\9.0\\bin\\orvreg.exe r 9.0 l] in $m/D/orvman (3 args: r 9.0 l)
orvreg.exe [D:\\orvman\\9.0\\bin\\orvreg.exe f D:\\orvman r] in $m/D/orvman (3 args: f D:\\orvman r)
orvreg.exe [D:\\orvman\\9.0\\bin\\orvreg.exe p D:\\orvman\\9.0] in $m/D/orvman (2 args: p D:\\orvman\\9.0)
orvreg.exe [D:\\orvman\\9.0\\bin\\orvreg.exe e D:\\orvman\\9.0] in $m/D/orvman (2 args: e D:\\orvman\\9.0)
makelive.bat [D:\\orvman\\9.0\\bin\\makelive.bat D:\\orvman\\9.0] in $m/D/orvman (1 args: D:\\orvman\\9.0)
TOOLS
cmp -s "$m/tools.log" "$work/tools.txt" || fail "tools: $(cat "$m/tools.log")"

# The copy made through regutil.dll exists and was emptied; the original stays.
grep -qi '^\[HKEY_LOCAL_MACHINE\\SOFTWARE\\Veldmark\\Orvell\\Backup9.0\]' "$m/registry.reg" \
  || fail "no Backup9.0 key"
[ "$(grep -c '"ORVROOT"="D:\\\\orvman\\\\9.0"' "$m/registry.reg")" = 1 ] || fail "ORVROOT copies: $(cat "$m/registry.reg")"

# History: SpecialTest's two records, then the default-version change.
tr '\a' '|' <"$m/C/WINDOWS/Veldmark/history/orvell-9.0" | sed 's/|D=.*//' >"$work/history.txt"
cat >"$work/expected_history.txt" <<'HIST'
SP=0|N=0|T=1|O=1|ST=1|UN=sa-test-1
SP=0|N=7|T=6|O=1|ST=1|UN=sa-test-2|C=Set Default Version to 9.0
SP=0|N=0|T=6|O=1|ST=3|UN=jsmith|C=Set Default to 9.0
HIST
cmp -s "$work/history.txt" "$work/expected_history.txt" || fail "history: $(cat "$work/history.txt")"

# The drive page showed the fixed drives only; the renamed folder is gone.
grep -q '"rows":\["C:\\\\   4.0 Gb free space","D:\\\\   1024 Mb free space"\]' "$work/ui.jsonl" \
  || fail "drive rows: $(grep '"rows"' "$work/ui.jsonl")"
[ ! -e "$m/D/orvman/9.0/files" ] && [ ! -e "$m/D/orvman/9.0/files.old" ] || fail "files folder left"
[ -e "$m/D/orvman/9.0/bin/orvserv.exe" ] || fail "remove.bat deleted more than its folder"
grep -q 'SetupAssist.DLL -- Entering SetDefaultVersion' "$work/trace.txt" || fail "no trace"
echo "ok"
