#!/usr/bin/env bash
# hann-smooth -o as another user would attack it and as a careful user relies
# on it: what the file had is kept, nothing another user plants steers a
# write, signals and limits leave no temporary file behind, every legal name
# works, and a replacement that cannot succeed is refused before any input is
# read. Run as root (as CI does), the other user is uid 65534 through setpriv;
# every file and device stays in this test's own folder.
#   hann_smooth_output_test.sh EXAMPLE_CSV -- COMMAND...
set -u
example=$(realpath "$1")
shift 2
smooth=("$@")
last=$((${#smooth[@]} - 1))
[ -e "${smooth[$last]}" ] && smooth[$last]=$(realpath "${smooth[$last]}")
# The test build's twin of the program, which stops at a step of the commit
# that HANN_SMOOTH_TEST_STOP_AT names (CTest gives its path).
hooked=("${smooth[@]}")
hooked[$last]=${HANN_SMOOTH_TEST_HOOKS_PROGRAM:?the path of hann-smooth-test-hooks}
source "$(dirname "${BASH_SOURCE[0]}")/smooth_test_common.sh"

cp "$example" example.csv
"${smooth[@]}" --length 14 --column FTSE example.csv > expected.csv
printf 'day,price\n' > long-bad.csv
awk 'BEGIN { for (i = 1; i <= 30; i++) print i "," i; print "31,oops" }' >> long-bad.csv
no_temporary() { ! find "$work" -name '*tmp-*' | grep -q .; }
# strace on the program (LeakSanitizer, in a sanitized build, cannot run under ptrace).
traced=(env "ASAN_OPTIONS=${ASAN_OPTIONS:-}:detect_leaks=0" strace)

# Names of 245 to 255 bytes, new or replaced: the temporary name is cut to fit.
for size in 245 250 255; do
  name=$(printf 'n%.0s' $(seq $((size - 4)))).csv
  for round in new existing; do
    if "${smooth[@]}" --length 14 --column FTSE -o "$name" example.csv 2> err.txt && cmp -s "$name" expected.csv &&
       no_temporary; then pass; else fail "-o a $round name of $size bytes: $(cat err.txt)"; fi
  done
  rm -f "$name"
done

# Under Wine a stop is Ctrl-C or kill sent to the process group, as a
# terminal sends it (Wine runs the program in a process of its own under
# start.exe): a run that did not finish leaves no temporary file, keeps the
# old file and does not exit 0 (Ctrl-C gives STATUS_CONTROL_C_EXIT, whose
# low byte Wine makes the status).
if [ "$under_wine" = 1 ]; then
  for signal in INT TERM; do
    rm -f feed && mkfifo feed && echo old > stopped.csv
    setsid env --default-signal=INT "${smooth[@]}" --length 1 -o stopped.csv feed > /dev/null 2> err.txt &
    group=$!
    exec 4> feed
    printf 'p\n1\n2\n3\n' >&4
    tries=0
    while no_temporary && [ $tries -lt 400 ]; do sleep 0.05; tries=$((tries + 1)); done
    kill -s $signal -- -$group
    # The input stays open until the run has ended (Wine stops it from a
    # thread of its own; at the end of its input it would finish), and the
    # wineserver, which deletes the file as the process goes, may lag.
    tries=0
    while kill -0 $group 2> /dev/null && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
    exec 4>&-
    { wait $group; } 2> /dev/null
    status=$?
    tries=0
    while ! no_temporary && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
    if [ $status != 0 ] && no_temporary && [ "$(cat stopped.csv)" = old ]; then
      pass; else fail "$signal under Wine: status $status, $(head -c 40 stopped.csv) $(cat err.txt)"; fi
  done
  # A file that another program holds open (cmd's >> here) is refused before
  # the input is read, naming the sharing violation, and keeps its bytes.
  echo old > held.csv
  wine_run=("${smooth[@]:0:$last}")
  # (ping writes its lines at its end: the file is held from cmd's start,
  # which shows nothing, so the run waits 3 seconds and counts only if ping
  # was still running after it.)
  "${wine_run[@]}" cmd /c "ping -n 10 127.0.0.1 >> held.csv" > /dev/null 2>&1 &
  holder=$!
  sleep 3
  "${smooth[@]}" --length 3 -o held.csv long-bad.csv > /dev/null 2> err.txt < /dev/null
  status=$?
  if ! kill -0 $holder 2> /dev/null; then
    skipped "cmd ended before the run: the check of a file held open"
  elif [ $status = 2 ] && grep -qF "cannot write held.csv: another program has the file open" err.txt &&
     grep -q "sharing violation" err.txt && [ "$(head -1 held.csv)" = old ] && no_temporary; then
    pass; else fail "a file held open under Wine: status $status, $(cat err.txt)"; fi
  wait $holder
  # Ctrl-C at the commit, while the test build's twin waits there (the
  # temporary file is no longer marked for deletion before the rename): the
  # stop waits for the commit, the run ends as it succeeded and nothing is
  # left; just after the rename, too.
  for step in rename renamed; do
    echo old > committed.csv
    HANN_SMOOTH_TEST_STOP_AT=$step setsid env --default-signal=INT "${hooked[@]}" --length 14 --column FTSE \
      -o committed.csv example.csv > /dev/null 2> err.txt < /dev/null &
    group=$!
    tries=0
    while ! grep -q "stopped at $step" err.txt && [ $tries -lt 400 ]; do sleep 0.05; tries=$((tries + 1)); done
    kill -s INT -- -$group
    { wait $group; } 2> /dev/null
    status=$?
    tries=0
    while ! no_temporary && [ $tries -lt 100 ]; do sleep 0.05; tries=$((tries + 1)); done
    if [ $status = 0 ] && cmp -s committed.csv expected.csv && no_temporary; then
      pass; else fail "Ctrl-C at $step under Wine: status $status, $(head -c 40 committed.csv) $(cat err.txt)"; fi
  done
  finish
  exit
fi

# /dev/stdout, /dev/stderr, /dev/fd/N and /proc/self/fd/N are the open
# descriptor, written through as the shell writes it: a file opened for
# appending keeps what it had, and stays the same file. (Not under qemu-user:
# paths from / are not what they are; see smooth_test_common.sh.)
[ "$under_qemu" = 1 ] || while read -r target fd; do
  printf 'KEEP\n' > app.csv
  inode=$(stat -c %i app.csv)
  case $fd in
    1) "${smooth[@]}" --length 14 --column FTSE -o "$target" example.csv >> app.csv ;;
    2) "${smooth[@]}" --length 14 --column FTSE -o "$target" example.csv 2>> app.csv ;;
    3) "${smooth[@]}" --length 14 --column FTSE -o "$target" example.csv 3>> app.csv ;;
  esac
  status=$?
  if [ $status = 0 ] && [ "$(stat -c %i app.csv)" = "$inode" ] && cmp -s app.csv <(echo KEEP; cat expected.csv); then
    pass; else fail "-o $target: status $status, inode $inode became $(stat -c %i app.csv), $(head -c 60 app.csv)"; fi
done <<'DESCRIPTORS'
/dev/stdout 1
/dev/stderr 2
/dev/fd/3 3
/proc/self/fd/1 1
/proc/thread-self/fd/1 1
DESCRIPTORS
if [ "$under_qemu" = 0 ]; then
  ln -s /dev/stdout stdout-link.csv
  if "${smooth[@]}" --length 14 --column FTSE -o stdout-link.csv example.csv | cmp -s - expected.csv; then
    pass; else fail "-o a link to /dev/stdout"; fi
fi

# The input's own file as standard output or as an open descriptor, by any
# path, is refused before anything is read, as cat refuses it (appended to
# itself it grew, opened read-write it was cut); -o FILE FILE replaces it.
[ "$under_qemu" = 1 ] || while read -r how; do
  cp example.csv self.csv && ln -sf self.csv self-link.csv
  eval "\"\${smooth[@]}\" --length 14 --column FTSE $how" < /dev/null > /dev/null 2> err.txt
  status=$?
  if [ $status = 2 ] && grep -qF "it is the input file" err.txt && grep -qF "(as cat refuses it)" err.txt &&
     [ "$(wc -l < err.txt)" = 1 ] && cmp -s self.csv example.csv; then
    pass; else fail "the input as its own output ($how): status $status, $(cat err.txt)"; fi
done <<'SELF'
self.csv >> self.csv
self-link.csv >> self.csv
- < self.csv >> self.csv
-o /proc/self/fd/3 self.csv 3<> self.csv
-o /dev/stdout self-link.csv 1<> self.csv
SELF
cp example.csv self.csv
if "${smooth[@]}" --length 14 --column FTSE -o self.csv self.csv && cmp -s self.csv expected.csv; then
  pass; else fail "-o FILE FILE"; fi

# Standard output closed: -o /dev/stdout and standard output say so (no file
# the program opens takes descriptor 1). A socket is named as one.
if [ "$under_qemu" = 0 ]; then
  while read -r target expected; do
    [ "$target" = - ] && target=
    "${smooth[@]}" --length 3 ${target:+-o "$target"} long-bad.csv >&- 2> err.txt
    status=$?
    [ $status = 2 ] && [ "$(cat err.txt)" = "hann-smooth: $expected" ] && pass ||
      fail "${target:-standard output} closed: status $status, $(cat err.txt)"
  done <<'CLOSED'
/dev/stdout cannot write /dev/stdout: standard output (descriptor 1) is closed
- cannot write standard output: it is closed
CLOSED
fi
if /usr/bin/python3 -c 'import socket, sys; socket.socket(socket.AF_UNIX).bind(sys.argv[1])' listening.sock 2> /dev/null; then
  "${smooth[@]}" --length 3 -o listening.sock long-bad.csv 2> err.txt
  grep -qF "cannot write listening.sock: a socket, which cannot be opened as a file" err.txt && pass ||
    fail "-o a socket: $(cat err.txt)"
fi
# A replaced file keeps its access ACL (the group does not gain the mask's
# rights, the named user keeps theirs) and its extended attributes; a file
# that had no ACL gets none from its folder's default ACL.
if ! command -v setfacl > /dev/null || ! command -v setfattr > /dev/null; then
  missing_tool "no setfacl or setfattr (Debian packages acl, attr): the checks of ACLs and user attributes"
elif echo x > acl.csv && setfacl -m u:65534:rw acl.csv 2> /dev/null &&
   setfattr -n user.origin -v ours acl.csv 2> /dev/null; then
  chmod 640 acl.csv && setfacl -m u:65534:rw acl.csv
  before=$(getfacl -cp acl.csv)
  "${smooth[@]}" --length 14 --column FTSE -o acl.csv example.csv
  if [ "$(getfacl -cp acl.csv)" = "$before" ] && [ "$(getfattr --only-values -n user.origin acl.csv)" = ours ] &&
     cmp -s acl.csv expected.csv; then pass; else fail "-o acl.csv: ACL $(getfacl -cp acl.csv | tr '\n' ' '), attribute lost"; fi
  mkdir defaults && echo x > defaults/plain.csv && chmod 640 defaults/plain.csv
  setfacl -d -m u:65534:rwx defaults
  "${smooth[@]}" --length 14 --column FTSE -o defaults/plain.csv example.csv
  if [ "$(getfacl -cp defaults/plain.csv | grep -c .)" = 3 ] && [ "$(stat -c %a defaults/plain.csv)" = 640 ]; then
    pass; else fail "-o defaults/plain.csv gained entries: $(getfacl -cp defaults/plain.csv | tr '\n' ' ')"; fi
else
  skipped "no ACLs or user attributes here: their checks"
fi

# A stop at the commit, from the test build's twin of the program (which
# sends itself SIGTERM at the step named): before the rename it stops the run
# and leaves the old file; after it the run has succeeded and ends with 0.
echo old > old.txt
while read -r step expected_status expected_file; do
  echo old > committed.csv
  HANN_SMOOTH_TEST_STOP_AT=$step "${hooked[@]}" --length 14 --column FTSE -o committed.csv example.csv 2> err.txt
  status=$?
  if [ $status = "$expected_status" ] && cmp -s committed.csv "$expected_file" && no_temporary; then
    pass; else fail "a stop at $step: status $status, expected $expected_status; $(head -c 30 committed.csv) $(cat err.txt)"; fi
done <<'STEPS'
rename 143 old.txt
renamed 0 expected.csv
STEPS

if [ "$(id -u)" != 0 ]; then
  skipped "another user's attacks and the owners kept: they need root (another user through setpriv)"
else
# The other user, and the folders and files that user may reach.
other=(setpriv --reuid=65534 --regid=65534 --clear-groups)
chmod 711 "$work"
chmod 644 example.csv long-bad.csv

# The owner stays where the caller may give the file to them (root may): the
# user whose file root smooths can still write it. The set-user-ID and
# set-group-ID bits go with the old content, as cp and install drop them,
# whoever the owner is.
echo old > theirs.csv && chown 65534:65534 theirs.csv && chmod 644 theirs.csv
echo old > setuid.csv && chown 65534:65534 setuid.csv && chmod 4755 setuid.csv
echo old > roots-setid.csv && chmod 6755 roots-setid.csv
for file in theirs.csv setuid.csv roots-setid.csv; do "${smooth[@]}" --length 14 --column FTSE -o $file example.csv; done
if [ "$(stat -c '%u %g %a' theirs.csv setuid.csv roots-setid.csv | tr '\n' ' ')" = "65534 65534 644 65534 65534 755 0 0 755 " ] &&
   cmp -s theirs.csv expected.csv; then pass; else fail "owners kept: $(stat -c '%u %g %a' theirs.csv setuid.csv roots-setid.csv)"; fi
mkdir -m 777 open
echo old > open/roots.csv && chmod 4777 open/roots.csv
"${other[@]}" "${smooth[@]}" --length 14 --column FTSE -o open/roots.csv example.csv
if [ "$(stat -c '%u %a' open/roots.csv)" = "65534 777" ]; then
  pass; else fail "another user's replacement of a set-user-ID file: $(stat -c '%u %a' open/roots.csv)"; fi

# A replacement that cannot succeed is refused before the input is read (the
# input's bad row would be named otherwise), saying why and that > FILE
# writes in place: another user's file in a sticky folder, a folder the
# caller may not write.
mkdir -m 1777 sticky && mkdir -m 755 closed
echo old > sticky/roots.csv && echo old > closed/roots.csv && chmod 666 sticky/roots.csv closed/roots.csv
while read -r target expected; do
  "${other[@]}" "${smooth[@]}" --length 3 -o "$target" long-bad.csv > out.txt 2> err.txt
  status=$?
  if [ $status = 2 ] && grep -qF "cannot write $target: $expected" err.txt && grep -qF "> $target writes it in place" err.txt &&
     [ "$(wc -l < err.txt)" = 1 ] && [ "$(cat "$target")" = old ]; then
    pass; else fail "-o $target as another user: status $status, $(cat err.txt)"; fi
done <<'REFUSED'
sticky/roots.csv another user's file in a sticky folder
closed/roots.csv its folder may not be written
REFUSED
no_temporary && pass || fail "temporary files left after refusals"

# refused EXPECTED-MESSAGE-PART TARGET [RUNNER...]: -o TARGET is refused before
# the input is read (its bad row would be named otherwise), in one line, and
# TARGET keeps its bytes.
refused() {
  local expected=$1 target=$2 before
  shift 2
  before=$([ -p "$target" ] || cat "$target" 2> /dev/null)
  timeout 20 "$@" "${smooth[@]}" --length 3 -o "$target" long-bad.csv > out.txt 2> err.txt < /dev/null
  local status=$?
  if [ $status = 2 ] && grep -qF -- "cannot write $target: $expected" err.txt && [ "$(wc -l < err.txt)" = 1 ] &&
     { [ -p "$target" ] || [ "$(cat "$target")" = "$before" ]; } && no_temporary; then
    pass; else fail "-o $target: status $status, $(cat err.txt) (expected: $expected)"; fi
}

# A file or a FIFO that another user planted in a sticky folder that others
# may write is not written, even by root and whatever fs.protected_regular and
# fs.protected_fifos say; the message says whose it is. (The FIFO has no
# reader: root's run would wait for one.)
"${other[@]}" sh -c 'echo planted > sticky/report.csv && chmod 600 sticky/report.csv && mkfifo -m 666 sticky/pipe'
refused "a file of nobody (uid 65534) in a sticky folder that others may write" sticky/report.csv
refused "a FIFO of nobody (uid 65534) in a sticky folder that others may write" sticky/pipe
grep -qF "> sticky/pipe writes through it if that is really wanted" err.txt && pass || fail "no hint: $(cat err.txt)"
[ "$(stat -c %U sticky/report.csv)" = nobody ] || [ "$(stat -c %u sticky/report.csv)" = 65534 ] && pass ||
  fail "the planted file changed hands"

# A file of more than one name that others may write is refused (a root-owned
# 666 file hard-linked into a sticky folder would give root's result mode 666
# there); one that only its owner may write is replaced under its own name.
echo old > shared-666.csv && chmod 666 shared-666.csv && ln shared-666.csv sticky/hard.csv
refused "the file has 2 names (hard links) and others may write it: anyone may have linked it in, and the new file would keep that mode; chmod go-w sticky/hard.csv first" sticky/hard.csv
echo old > linked-644.csv && chmod 644 linked-644.csv && ln linked-644.csv linked-other.csv
if "${smooth[@]}" --length 14 --column FTSE -o linked-644.csv example.csv && cmp -s linked-644.csv expected.csv &&
   [ "$(cat linked-other.csv)" = old ] && [ "$(stat -c %a linked-644.csv)" = 644 ]; then
  pass; else fail "-o a file of two names that only its owner may write"; fi

# A hint to write in place is quoted for the shell; root may write a file of
# mode 444 in place.
mkdir -m 755 quoted && echo old > "quoted/my report;1.csv" && chmod 666 "quoted/my report;1.csv"
refused "its folder may not be written, which a replacement needs; > 'quoted/my report;1.csv' writes it in place" \
  "quoted/my report;1.csv" "${other[@]}"
# The hint (here for a read-only file, which root may write) names the file when pasted, even where the
# name holds a line break (the line shows it escaped).
mkdir -m 755 broken && name=$'broken/a\nb;c.csv' && echo old > "$name" && chmod 444 "$name"
"${smooth[@]}" --length 3 -o "$name" long-bad.csv 2> err.txt
word=$(sed -n 's/.*; > \(.*\) writes it in place$/\1/p' err.txt)
[ "$word" = "\$'broken/a\\nb;c.csv'" ] && eval "[ \"\$(cat $word)\" = old ]" && pass ||
  fail "the hint for a name with a line break: $(cat err.txt)"
echo old > roots-444.csv && chmod 444 roots-444.csv
refused "the file is read-only; > roots-444.csv writes it in place" roots-444.csv

# Append-only and immutable (chattr +a, +i), on the file and on its folder:
# refused before the input is read, naming the attribute and how to clear it.
if touch probe-attributes && chattr +a probe-attributes 2> /dev/null; then
  chattr -a probe-attributes
  mkdir held && echo old > held/file.csv && echo old > attributes.csv
  while read -r attribute where target expected; do
    chattr "+$attribute" "$where"
    refused "$expected" "$target"
    chattr "-$attribute" "$where"
  done <<ATTRIBUTES
a attributes.csv attributes.csv the file is append-only (chattr +a), which may only be added to; chattr -a attributes.csv clears it
i attributes.csv attributes.csv the file is immutable (chattr +i), which not even root may change; chattr -i attributes.csv clears it
a held held/file.csv its folder $work/held is append-only (chattr +a), where no file may be renamed
i held held/file.csv its folder $work/held is immutable (chattr +i), so no file in it may be made or replaced
a held held/new.csv its folder $work/held is append-only (chattr +a)
ATTRIBUTES
else
  skipped "no append-only or immutable attributes on this file system: their checks"
fi

# A failure after the temporary file exists that cannot remove it names it:
# the folder made immutable mid-run, with a bad row to come and at the rename.
if touch probe-attributes && chattr +a probe-attributes 2> /dev/null; then
  chattr -a probe-attributes
  mkdir frozen && echo old > frozen/file.csv
  for rest in '4\n5,oops\n' '4\n5\n'; do
    rm -f feed && mkfifo feed
    "${smooth[@]}" --length 1 --column p -o frozen/file.csv feed > /dev/null 2> err.txt &
    pid=$!
    exec 4> feed
    printf 'p\n1\n2\n3\n' >&4
    tries=0
    while no_temporary && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
    left=$(find "$work/frozen" -name '*tmp-*')
    chattr +i frozen
    printf "$rest" >&4
    exec 4>&-
    wait $pid
    status=$?
    chattr -i frozen
    if [ $status = 2 ] && [ "$(wc -l < err.txt)" = 1 ] &&
       grep -qF "; the temporary file $left is left behind, as it could not be removed (permission denied)" err.txt &&
       [ "$(cat frozen/file.csv)" = old ]; then pass; else fail "a temporary file left behind ($rest): status $status, $(cat err.txt)"; fi
    rm -f frozen/*tmp-*
  done
else
  skipped "no immutable attribute on this file system: a temporary file left behind"
fi

# A file that is a mount point of its own (a bind mount of one file, as
# docker -v FILE:FILE makes) is refused before the input is read, with the
# hint that > FILE writes it in place.
echo old > mounted.csv && echo old > mount-source.csv
if mount --bind mount-source.csv mounted.csv 2> /dev/null; then
  refused "the file is a mount point (a bind mount of the file, as docker -v FILE:FILE makes), which cannot be replaced; > mounted.csv writes it in place" mounted.csv
  umount mounted.csv
else
  skipped "no bind mounts here: their check"
fi

# A link planted by another user in a sticky folder that anyone may write is
# not followed, wherever it stands in the path (hann_smooth_test.sh has the
# last part): here as a folder on the way.
mkdir -m 700 private && echo private > private/secret.csv
"${other[@]}" ln -s "$work/private" sticky/results
"${smooth[@]}" --length 14 --column FTSE -o sticky/results/secret.csv example.csv 2> err.txt
status=$?
if [ $status = 2 ] && grep -q "a symbolic link of another user in a sticky folder" err.txt &&
   [ "$(cat private/secret.csv)" = private ]; then pass; else fail "-o through a planted folder link: status $status, $(cat err.txt)"; fi

# A sticky folder that only its group may write (1770 root:65533) is as
# shared as /tmp: a member's link is not followed, at the end of the path or
# part way, whether root or another member runs the program.
mkdir -m 1770 drop && chgrp 65533 drop
printf 'p\n1\n2\n3\n' > small-watch.csv && chmod 644 small-watch.csv
member=(setpriv --reuid=65534 --regid=65534 --groups=65533)
other_member=(setpriv --reuid=65532 --regid=65532 --groups=65533)
mkdir -m 700 victim && echo config > victim/config
mkdir -m 755 members && echo mine > members/own.csv && chown -R 65532 members
"${member[@]}" sh -c "ln -s '$work/victim/config' drop/report.csv && ln -s '$work/victim' drop/sub &&
  ln -s '$work/members/own.csv' drop/theirs.csv"
refused "a symbolic link of another user in a sticky folder that others may write (nobody (uid 65534)'s)" drop/report.csv
refused "a symbolic link of another user in a sticky folder that others may write" drop/sub/config
refused "a symbolic link of another user in a sticky folder that others may write" drop/theirs.csv "${other_member[@]}"
[ "$(cat victim/config)" = config ] && [ "$(cat members/own.csv)" = mine ] && pass ||
  fail "a member's link in a group-writable sticky folder was followed"

# The new file is never more open than its ACL: it stays 0600 until the ACL
# is in place and takes its mode last (the order of the calls, from strace),
# and a group member whom the ACL shuts out, watching the folder with
# inotify, opens none of the temporary files.
if command -v setfacl > /dev/null && mkdir -m 750 watched && chgrp 65533 watched && echo old > watched/shut.csv &&
   chgrp 65533 watched/shut.csv && chmod 640 watched/shut.csv && setfacl -m u:65534:--- watched/shut.csv 2> /dev/null; then
  if [ "$under_qemu" = 1 ]; then
    echo "not under qemu-user, where strace would trace qemu: the order of the new file's modes"
  elif command -v strace > /dev/null && ! strace -o /dev/null true 2> /dev/null; then
    skipped "strace cannot trace here (ptrace refused): the order of the new file's modes"
  elif command -v strace > /dev/null; then
    "${traced[@]}" -o calls.txt -e trace=openat,fchmod,fsetxattr "${smooth[@]}" --length 14 --column FTSE -o watched/shut.csv example.csv
    order=$(grep -E 'tmp-.*O_CREAT|fchmod|posix_acl_access' calls.txt | sed -E 's/^openat.*O_CREAT.*, (0[0-7]+)\).*/create \1/;
      s/^fsetxattr.*/acl/; s/^fchmod\([0-9]+, (0[0-7]+)\).*/mode \1/' | tr '\n' ' ')
    [ "$order" = "create 0600 acl mode 0640 " ] && pass || fail "the new file's modes before its ACL: $order"
  elif [ "${CI:-}" = true ]; then fail "no strace: the order of the new file's modes"
  else skipped "no strace: the order of the new file's modes"; fi
  "${member[@]}" /usr/bin/python3 -c '
import ctypes, os, select, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
watch = libc.inotify_init1(0)
libc.inotify_add_watch(watch, sys.argv[1].encode(), 0x100)  # IN_CREATE
print("watching", flush=True)
seen = opened = 0
while True:
    data = os.read(watch, 65536)
    while data:
        _, _, _, length = struct.unpack_from("iIII", data)
        name = data[16:16 + length].rstrip(b"\0").decode()
        data = data[16 + length:]
        if name == "stop":
            print(seen, opened)
            sys.exit()
        seen += 1
        try:
            os.close(os.open(os.path.join(sys.argv[1], name), os.O_RDONLY))
            opened += 1
        except OSError:
            pass
 ' "$work/watched" > watch.txt &
  watcher=$!
  tries=0
  while ! grep -q watching watch.txt && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  for run in $(seq 40); do "${smooth[@]}" --length 1 -o watched/shut.csv small-watch.csv 2> /dev/null; done
  touch watched/stop
  wait $watcher
  read -r seen opened < <(tail -1 watch.txt)
  [ "${seen:-0}" -gt 0 ] && [ "$opened" = 0 ] && [ "$(stat -c %a watched/shut.csv)" = 640 ] && pass ||
    fail "a member shut out by the ACL opened $opened of $seen temporary files"
else
  skipped "no ACLs here: the new file's mode before its ACL"
fi

# With too few descriptors the ACL and the attributes cannot be read: the run
# stops, naming them, and keeps the old file; with enough, everything is kept.
if command -v setfacl > /dev/null && echo old > limited-acl.csv && setfacl -m u:65534:r limited-acl.csv 2> /dev/null &&
   setfattr -n user.origin -v ours limited-acl.csv 2> /dev/null; then
  before=$(getfacl -cp limited-acl.csv)
  named=0
  # (From 6 up, so that descriptors left open by whatever started the test
  # only move the limit that stops it there; bash itself may not start below.)
  for descriptors in $(seq 6 20); do
    (ulimit -n $descriptors; exec "${smooth[@]}" --length 14 --column FTSE -o limited-acl.csv example.csv 2> err.txt 3>&-)
    status=$?
    [ $status != 0 ] && [ $status != 2 ] && ! grep -q '^hann-smooth:' err.txt && continue
    if { [ $status = 2 ] && [ "$(wc -l < err.txt)" = 1 ] && [ "$(cat limited-acl.csv)" = old ]; } ||
       { [ $status = 0 ] && cmp -s limited-acl.csv expected.csv && [ "$(getfacl -cp limited-acl.csv)" = "$before" ] &&
         [ "$(getfattr --only-values -n user.origin limited-acl.csv)" = ours ]; }; then
      pass; else fail "ulimit -n $descriptors: status $status, ACL $(getfacl -cp limited-acl.csv | tr '\n' ' '), $(cat err.txt)"; fi
    no_temporary || fail "ulimit -n $descriptors left a temporary file"
    grep -qF "cannot write limited-acl.csv: its access list and extended attributes cannot be read to be kept: Too many open files" err.txt &&
      named=1
    echo old > limited-acl.csv && setfacl -m u:65534:r limited-acl.csv
  done
  [ $named = 1 ] && pass || fail "no descriptor limit stopped the run at the ACL's copy"
else
  skipped "no ACLs or user attributes here: a descriptor limit's check"
fi

# Another user's descriptor, opened by root, is written as standard output is.
if [ "$under_qemu" = 0 ]; then
  printf 'KEEP\n' > roots-log.csv && chmod 600 roots-log.csv
  "${other[@]}" "${smooth[@]}" --length 14 --column FTSE -o /dev/stdout example.csv >> roots-log.csv
  if cmp -s roots-log.csv <(echo KEEP; cat expected.csv); then pass; else fail "-o /dev/stdout as another user into root's file"; fi
fi

# The race: another user swaps a device in a sticky folder, over and over,
# with a link to root's file while root writes -o to the device. Nothing of
# root's file may change. (The device is one of our own: /dev/null's numbers.)
mkdir -m 1777 race
mknod race/out c 1 3 && chown 65534 race/out
head -c 3000 /dev/urandom | od -An -x > victim.txt && chmod 600 victim.txt && cp victim.txt victim-copy.txt
"${other[@]}" ln -s "$work/victim.txt" race/spare
printf 'p\n1\n2\n3\n' > small.csv && chmod 644 small.csv
"${other[@]}" /usr/bin/python3 -c '
import ctypes, os, sys
libc = ctypes.CDLL(None, use_errno=True)
folder = os.open(sys.argv[1], os.O_RDONLY | os.O_DIRECTORY)
while os.path.exists(sys.argv[2]):
    libc.renameat2(folder, b"out", folder, b"spare", 2)  # RENAME_EXCHANGE
' "$work/race" "$work/race-running" &
swapper=$!
touch race-running
runs=0 start=$SECONDS
while [ $runs -lt 1500 ] && [ $((SECONDS - start)) -lt 20 ] && cmp -s victim.txt victim-copy.txt; do
  "${smooth[@]}" --length 1 -o race/out small.csv > /dev/null 2>&1
  runs=$((runs + 1))
done
rm race-running
wait $swapper
if cmp -s victim.txt victim-copy.txt && [ "$(stat -c %a victim.txt)" = 600 ]; then
  pass; else fail "the device swapped for a link: root's file written at run $runs"; fi
echo "device and link swapped through $runs runs"
fi

# Signals: a stop signal removes the temporary file and leaves the old file;
# one ignored when the program started stays ignored (nohup, a script's
# background job); a file-size limit is the one-line message.
stop_test() {  # stop_test SIGNAL ENV-OPTION EXPECTED-STATUS
  local signal=$1 how=$2 expected=$3
  rm -f feed && mkfifo feed && echo old > stopped.csv
  env "$how" "${smooth[@]}" --length 1 -o stopped.csv feed > /dev/null 2> err.txt &
  local pid=$!
  exec 4> feed
  printf 'p\n1\n2\n3\n' >&4
  local tries=0
  while no_temporary && [ $tries -lt 200 ]; do sleep 0.05; tries=$((tries + 1)); done
  kill -s "$signal" $pid
  # (Where the program has stopped, the write fails rather than stop this script.)
  if [ "$expected" = 0 ]; then sleep 0.2; (trap '' PIPE; printf '4\n5\n' >&4) 2> /dev/null; fi
  exec 4>&-
  { wait $pid; } 2> /dev/null
  local status=$? kept
  kept=$(cat stopped.csv)
  if [ "$status" = "$expected" ] && no_temporary &&
     { [ "$expected" = 0 ] && [ "$(tail -1 stopped.csv)" = 5,3 ] || [ "$kept" = old ]; }; then
    pass; else fail "$signal ($how): status $status, expected $expected; $(head -c 40 stopped.csv) $(cat err.txt)"; fi
}
ulimit -c 0  # (QUIT and SYS would dump core)
# (qemu-user maps the real-time signals to others of its own and does not
# pass on a CPU-time limit's SIGXCPU: those are checked natively only.)
signals="HUP INT QUIT TERM USR1 USR2 ALRM PIPE VTALRM PROF IO PWR SYS STKFLT"
[ "$under_qemu" = 1 ] || signals+=" XCPU RTMIN RTMAX"
for signal in $signals; do
  stop_test $signal --default-signal=$signal $((128 + $(kill -l $signal)))
done

# A CPU-time limit (ulimit -t, as a batch scheduler sets) ends the run with
# SIGXCPU's status, the old file and no temporary file: the input never
# ends, and a long window keeps the output small.
if [ "$under_qemu" = 0 ]; then
  echo old > cpu.csv
  { { echo p; yes 1; } | (ulimit -S -t 1; exec timeout 120 env --default-signal=XCPU "${smooth[@]}" --length 5000 -o cpu.csv - 2> err.txt)
    status=${PIPESTATUS[1]}; } 2> /dev/null  # (bash's note of the signal)
  if [ "$status" = $((128 + $(kill -l XCPU))) ] && [ "$(cat cpu.csv)" = old ] && no_temporary; then
    pass; else fail "ulimit -t 1: status $status, $(head -c 30 cpu.csv) $(cat err.txt)"; find "$work" -name '*tmp-*' -delete; fi
fi

# SIGPIPE at each system call of a run, from strace: before the rename the
# run ends with SIGPIPE's status and the old file, after it with 0 and the
# new one; never with a temporary file left.
if [ "$under_qemu" = 1 ]; then
  echo "not under qemu-user, where strace would trace qemu: SIGPIPE at each system call"
elif command -v strace > /dev/null && ! strace -o /dev/null true 2> /dev/null; then
  skipped "strace cannot trace here (ptrace refused): SIGPIPE at each system call"
elif command -v strace > /dev/null; then
  printf 'p\n1\n2\n3\n' > piped-input.csv
  "${smooth[@]}" --length 1 piped-input.csv > piped-expected.csv
  # (strace counts a system call's own invocations: the Nth call of NAME.)
  "${traced[@]}" -o calls.txt -qq "${smooth[@]}" --length 1 -o piped.csv piped-input.csv
  points=$(grep -o '^[a-z_0-9]*(' calls.txt | tr -d '(' | awk '{ print $1 ":" ++seen[$1] }')
  calls=$(echo "$points" | grep -c .)
  wrong=
  for point in $points; do
    echo old > piped.csv
    env --default-signal=PIPE "${traced[@]}" -o /dev/null -e inject="${point%:*}":signal=PIPE:when="${point#*:}" \
      "${smooth[@]}" --length 1 -o piped.csv piped-input.csv 2> /dev/null
    status=$?
    { [ $status = 141 ] && [ "$(cat piped.csv)" = old ]; } || { [ $status = 0 ] && cmp -s piped.csv piped-expected.csv; } &&
      no_temporary || { wrong+=" $point:$status"; find "$work" -name '*tmp-*' -delete; }
  done
  [ "$calls" -gt 50 ] && [ -z "$wrong" ] && pass || fail "SIGPIPE at system calls (of $calls) gave the wrong status, file or a temporary file:$wrong"
elif [ "${CI:-}" = true ]; then fail "no strace: SIGPIPE at each system call"
else skipped "no strace: SIGPIPE at each system call"; fi
stop_test HUP --ignore-signal=HUP 0
stop_test INT --ignore-signal=INT 0
(ulimit -f 8; "${smooth[@]}" --length 14 --column FTSE -o limited.csv example.csv 2> err.txt)
status=$?
if [ $status = 2 ] && [ "$(cat err.txt)" = "hann-smooth: cannot write limited.csv: File too large" ] && [ ! -e limited.csv ] &&
   no_temporary; then pass; else fail "a file-size limit: status $status, $(cat err.txt)"; fi

finish
