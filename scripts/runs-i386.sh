#!/usr/bin/env bash
# Says whether this machine runs 32-bit x86 programs itself: exit 0 if it
# does, 1 if it does not (a kernel without 32-bit support, or one that
# hands them to an emulator through binfmt_misc), with one line saying which.
#   runs-i386.sh [--quiet]
# HANN_I386=native or HANN_I386=emulated forces the answer, so that either
# way can be tried on one machine (emulated works everywhere).
set -uo pipefail
say() { [ "${1:-}" = --quiet ] || echo "$2"; }
quiet=${1:-}

case ${HANN_I386:-} in
  native) say "$quiet" "32-bit x86: runs natively (HANN_I386=native)"; exit 0 ;;
  emulated) say "$quiet" "32-bit x86: emulated with qemu-i386 (HANN_I386=emulated)"; exit 1 ;;
  '') ;;
  *) echo "runs-i386: HANN_I386 is native, emulated or unset, not '$HANN_I386'" >&2; exit 2 ;;
esac

# An emulator registered for i386 programs would make any probe run, so
# that counts as "not natively".
for entry in /proc/sys/fs/binfmt_misc/*; do
  [ -f "$entry" ] || continue
  if grep -qx enabled "$entry" 2> /dev/null && grep -q '^interpreter .*qemu-i386' "$entry" 2> /dev/null; then
    say "$quiet" "32-bit x86: emulated (binfmt_misc hands i386 programs to qemu-i386: $entry)"
    exit 1
  fi
done

# The smallest static i386 program: exit(0) through int 0x80.
probe=$(mktemp)
trap 'rm -f "$probe"' EXIT
python3 - "$probe" <<'PYTHON'
import struct, sys
base, code = 0x08048000, bytes([0x31, 0xDB, 0xB8, 1, 0, 0, 0, 0xCD, 0x80])
size = 52 + 32 + len(code)
header = b"\x7fELF\x01\x01\x01" + bytes(9) + struct.pack(
    "<HHIIIIIHHHHHH", 2, 3, 1, base + 84, 52, 0, 0, 52, 32, 1, 0, 0, 0)
program = struct.pack("<IIIIIIII", 1, 0, base, base, size, size, 5, 0x1000)
open(sys.argv[1], "wb").write(header + program + code)
PYTHON
chmod +x "$probe"
if "$probe" 2> /dev/null; then
  say "$quiet" "32-bit x86: runs natively"
  exit 0
fi
say "$quiet" "32-bit x86: not run by this machine (a static i386 program is refused); emulated with qemu-i386"
exit 1
