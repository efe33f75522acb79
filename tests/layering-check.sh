#!/bin/sh
# Checks that the code folders' dependencies run one way:
#   platform, qelbox, qzxing  <  shell  <  content  <  bridge
# A library file may include its own folder and the folders below it, never a
# folder above it (nor a neighbour of the bottom row). The composition root
# (shell/main.cpp, shell/Startup.*, shell/ShellApplication.*) may include
# every folder. Also checks that no CMake file makes the linker go round
# libraries that use one another. Prints each offending line; fails if any.
set -u
root=${1:-$(dirname "$0")/..}
cd "$root" || exit 2

allowed() {
  case "$1" in
    platform) echo "platform" ;;
    qelbox)   echo "qelbox" ;;
    qzxing)   echo "qzxing" ;;
    shell)    echo "shell platform qelbox qzxing" ;;
    content)  echo "content shell platform qelbox qzxing" ;;
    bridge)   echo "bridge content shell platform qelbox qzxing" ;;
  esac
}

status=0
for folder in platform qelbox qzxing shell content bridge; do
  [ -d "$folder" ] || continue
  ok=$(allowed "$folder")
  for file in $(find "$folder" -type f \( -name '*.cpp' -o -name '*.h' -o -name '*.c' \) | sort); do
    case "$file" in
      shell/main.cpp|shell/Startup.*|shell/ShellApplication.*) continue ;;
    esac
    # Every quoted include of the form "folder/...".
    grep -n '^[[:space:]]*#[[:space:]]*include[[:space:]]*"[^"/]*/' "$file" | while IFS= read -r line; do
      target=$(printf '%s\n' "$line" | sed 's/^[^"]*"\([^"/]*\)\/.*/\1/')
      case " platform qelbox qzxing shell content bridge " in
        *" $target "*) ;;
        *) continue ;;   # not one of the code folders
      esac
      case " $ok " in
        *" $target "*) ;;
        *) echo "$file:$line: $folder/ may not include $target/"; echo x >&3 ;;
      esac
    done 3>>"${TMPDIR:-/tmp}/layering.$$"
  done
done
if [ -s "${TMPDIR:-/tmp}/layering.$$" ]; then status=1; fi
rm -f "${TMPDIR:-/tmp}/layering.$$"

if find . -path './build*' -prune -o \( -name CMakeLists.txt -o -name '*.cmake' \) -print \
   | xargs grep -n 'LINK_INTERFACE_MULTIPLICITY\|LINK_GROUP'; then
  echo "a CMake file repeats libraries on the link line"
  status=1
fi

[ "$status" -eq 0 ] && echo "layering: every include points down"
exit $status
