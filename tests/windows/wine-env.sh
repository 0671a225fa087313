# Sourced by the Windows test runner and scripts/run --windows: a wine prefix of the build's
# own (build-windows/wine), made once, with Windows' UI fonts mapped to the installed CJK font
# so that Chinese text reads as it does on a Chinese Windows.
#   wine_env <build-windows folder>
# wine 8 does not pass variables named QT_* from Unix to the program: wine_run sets them inside.

wine_env() {
  local build=$1
  export WINEPREFIX=$build/wine WINEDEBUG=${WINEDEBUG:--all} WINEARCH=win64
  # No Mono or Gecko download prompts: kabrino needs neither.
  export WINEDLLOVERRIDES="mscoree,mshtml="
  if [ ! -f "$WINEPREFIX/.kabrino-ready" ]; then
    rm -rf "$WINEPREFIX"
    wineboot -i >/dev/null 2>&1
    wine regedit /S "$(winepath -w "$(dirname "${BASH_SOURCE[0]}")/fonts.reg")" >/dev/null 2>&1
    wineserver -w
    touch "$WINEPREFIX/.kabrino-ready"
  fi
}

# wine_run <folder> <program.exe> [arguments...]: runs the program in that folder with the QT_*
# variables of the Unix environment set inside wine, and returns its exit status.
wine_run() {
  local folder=$1 program=$2
  shift 2
  local line sets=
  while IFS= read -r line; do
    case $line in QT_*=*) sets+="set ${line}&& " ;; esac
  done < <(env)
  (cd "$folder" && wine cmd /c "${sets}${program} $*")
}
