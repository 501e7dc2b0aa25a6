#!/usr/bin/env bash
# Makes the seed corpora in fuzz/corpus/ with the project's own tools: the
# sample board, hkamutil databases of every table size, a real run of helomat,
# and damaged copies of each. Run it after a change to a file format or to a
# target's input layout, then commit what changed:
#
#   cmake --build --preset default && fuzz/make_corpus.sh
#
# The files of one input are joined with the marker line "--8<--" between
# them (fuzz/support.h). Inputs that once found a problem live in
# fuzz/regressions/ and are never made or removed here.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
bin=${HELOMAT_BIN_DIR:-$top/build/default/bin}
corpus=$top/fuzz/corpus
work=$(mktemp -d "${TMPDIR:-/tmp}/helomat-corpus.XXXXXX")
trap 'rm -rf "$work"' EXIT
hkamutil() { "$bin/hkamutil" "$@" >/dev/null; }

# pack FILE... : the files' bytes joined by the marker.
pack() {
  local first=1
  for f in "$@"; do
    [ $first -eq 1 ] || printf '\n--8<--\n'
    first=0
    cat "$f"
  done
}
# rows COUNT : a user CSV of COUNT callers; urows COUNT: a usermsg CSV.
rows() { seq 1 "$1" | awk 'BEGIN { print "name,level,caller_no" } { printf "CALLER %d,%s,%d\n", $1, substr("VRS", $1 % 3 + 1, 1), $1 }'; }
urows() { seq 1 "$1" | awk 'BEGIN { print "name,caller_no" } { printf "CALLER %d,%d\n", $1, $1 }'; }
# damage SRC DST OFFSET BYTES : a copy with BYTES (printf text) written at OFFSET.
damage() { cp "$1" "$2"; printf "$4" | dd of="$2" bs=1 seek="$3" conv=notrunc status=none; }

for t in text_stream dos_path records_futil record_manager hkamutil_raw hkamutil_import \
         hkamutil_commands command_lines helomat_run zq_cnf zq_user zq_mdir message_ctl msgctl; do
  rm -rf "${corpus:?}/$t"
  mkdir -p "$corpus/$t"
done

# The sample board, its user database, and one real posting.
board=$work/board
cp -r "$top/sample/." "$board/"
rm -f "$board/README.md"
mkdir -p "$board/LOGS" "$board/MAIL/PRIVATE/ZQMSGS"
: >"$board/MAIL/PRIVATE/MESSAGE.CTL"
hkamutil create "$board/ZQ/USER"
hkamutil import --no-reuse "$board/ZQ/USER" "$board/ZQ/users.csv"
cp "$board/MAIL/PRIVATE/MESSAGE.CTL" "$work/empty.ctl"
# At a fixed moment, so that the headers and the corpora made of them come
# out the same every time.
post() {
  (cd "$board" && DOSDRIVE_C=$board ZQPATH='C:\ZQ' TZ=UTC0 faketime '1990-03-01 14:07:55' \
    "$bin/helomat" /AV /Ihello.txt '/Mc:\mail\private' >/dev/null)
}
post
post
ctl=$board/MAIL/PRIVATE/MESSAGE.CTL

# text_stream: the board's text files, and CR, Ctrl-Z and long lines.
cp "$board/ZQ/ZQ.CNF" "$board/ZQ/ZQUSER.BBS" "$board/ZQ/ZQMDIR.BBS" "$board/ZQ/hello.txt" \
   "$board/ZQ/users.csv" "$corpus/text_stream/"
cp "$board"/MAIL/PRIVATE/ZQMSGS/00001.MSG "$corpus/text_stream/message.msg"
printf 'ONE\r\nTW\x1aO\r\n' >"$corpus/text_stream/ctrl-z"
printf 'A\rB\r\r\nC' >"$corpus/text_stream/lone-cr"
{ printf 'LO '; printf 'x%.0s' $(seq 1 300); printf '\r\n'; } >"$corpus/text_stream/long-line"

# dos_path: a path and the entries to make below the drive.
printf 'C:\\ZQ\\zq.cnf\n--8<--\nZQ/ZQ.CNF' >"$corpus/dos_path/case"
printf 'c:mail\\private\\MESSAGE.CTL\n--8<--\nmail/private/message.ctl\n--8<--\nMAIL/PRIVATE/' \
  >"$corpus/dos_path/two-spellings"
printf 'E:\\x' >"$corpus/dos_path/unset-drive"
printf 'D:\\\\a//b\\..\\C\n--8<--\na/b/\n--8<--\nc' >"$corpus/dos_path/separators"
printf 'C:\\zq\\NEW.IDX\n--8<--\nZq/' >"$corpus/dos_path/create"
printf 'c:\\\xe9T\xc9\n--8<--\n\xe9t\xe9' >"$corpus/dos_path/high-bytes"

# records_futil: real records and headers, and strings for the routines.
head -c 352 "$board/ZQ/USER.CTL" | tail -c 176 >"$corpus/records_futil/user-record"
head -c 128 "$ctl" >"$corpus/records_futil/message-header"
printf 'JO BLOGGS\0jo bloggs\0' >"$corpus/records_futil/names"
printf '  -2147483649xyz\0+00042\0' >"$corpus/records_futil/numbers"

# Databases: the sample, one with deleted records, one per table size.
db=$work/db
mkdir -p "$db"
cp "$board/ZQ/USER.CTL" "$db/sample.CTL"; cp "$board/ZQ/USER.IDX" "$db/sample.IDX"
hkamutil create "$db/deleted"
hkamutil import --no-reuse "$db/deleted" "$board/ZQ/users.csv"
hkamutil delete "$db/deleted" "ANN OTHER"
rows 400 >"$work/400.csv"
hkamutil create "$db/t2017"
hkamutil import --no-reuse "$db/t2017" "$work/400.csv"
sizes=(503:20 2017:400 4127:1600 8123:3200 16127:6200 32117:12200)
for s in "${sizes[@]}"; do
  slots=${s%%:*} count=${s##*:}
  urows "$count" >"$work/u$slots.csv"
  hkamutil --kind usermsg create "$db/m$slots"
  hkamutil --kind usermsg import --no-reuse "$db/m$slots" "$work/u$slots.csv"
done

# record_manager: a pair and a script.
script=$work/script
printf 'r JO BLOGGS\na NEW CALLER S\nd NEW CALLER\nu NEW CALLER\nr new caller\no\nn OTHER ONE V\n' >"$script"
printf 'lock\nd ANN OTHER\nu ANN OTHER\na ANN OTHER V\no\nr ANN OTHER\n' >"$work/script2"
printf 'x\nr JO BLOGGS\na NEW CALLER V\nx\n' >"$work/repair"
pack "$db/sample.CTL" "$db/sample.IDX" "$script" >"$corpus/record_manager/sample"
pack "$db/deleted.CTL" "$db/deleted.IDX" "$work/script2" >"$corpus/record_manager/deleted"
pack "$db/t2017.CTL" "$db/t2017.IDX" "$script" >"$corpus/record_manager/table-2017"
damage "$db/sample.IDX" "$work/count.IDX" 2 '\x09\x00'
pack "$db/sample.CTL" "$work/count.IDX" "$script" >"$corpus/record_manager/wrong-count"
head -c 1000 "$db/sample.IDX" >"$work/short.IDX"
pack "$db/sample.CTL" "$work/short.IDX" "$script" >"$corpus/record_manager/short-index"
head -c 400 "$db/sample.CTL" >"$work/short.CTL"
pack "$work/short.CTL" "$db/sample.IDX" "$script" >"$corpus/record_manager/cut-record"
pack "$work/short.CTL" "$work/count.IDX" "$work/repair" >"$corpus/record_manager/repair-damaged"
pack "$db/deleted.CTL" "$db/deleted.IDX" "$work/repair" >"$corpus/record_manager/repair-clean"
damage "$db/sample.CTL" "$work/twice.CTL" 177 'JO BLOGGS\0'
pack "$work/twice.CTL" "$db/sample.IDX" "$work/repair" >"$corpus/record_manager/repair-two-keys"

# hkamutil_raw: the same pairs, damaged ones, and usermsg pairs of every size.
for name in sample deleted t2017; do
  pack "$db/$name.CTL" "$db/$name.IDX" >"$corpus/hkamutil_raw/$name"
done
pack "$db/sample.CTL" "$work/count.IDX" >"$corpus/hkamutil_raw/wrong-count"
pack "$work/short.CTL" "$work/short.IDX" >"$corpus/hkamutil_raw/both-short"
damage "$db/sample.CTL" "$work/noname.CTL" 177 'XXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXXX'
pack "$work/noname.CTL" "$db/sample.IDX" >"$corpus/hkamutil_raw/unterminated-name"
printf 'usermsg' >"$work/usermsg"
for s in "${sizes[@]}"; do
  slots=${s%%:*}
  pack "$db/m$slots.CTL" "$db/m$slots.IDX" "$work/usermsg" >"$corpus/hkamutil_raw/usermsg-$slots"
done

# record_manager: repairs without the index, and with a USER.CUT found.
printf 'X\nr JO BLOGGS\na NEW CALLER V\n' >"$work/no-index"
pack "$db/sample.CTL" "$db/sample.IDX" "$work/no-index" >"$corpus/record_manager/repair-no-index"
pack "$db/m503.CTL" "$db/m503.IDX" "$work/no-index" >"$corpus/record_manager/repair-no-index-usermsg"
# A USER.CUT left by a repair that stopped: the start of the part record, and other bytes.
head -c 372 "$db/sample.CTL" | tail -c 20 >"$work/cut-start"
pack "$work/short.CTL" "$db/sample.IDX" "$work/repair" "$work/cut-start" \
  >"$corpus/record_manager/repair-cut-started"
pack "$work/short.CTL" "$db/sample.IDX" "$work/repair" "$work/usermsg" \
  >"$corpus/record_manager/repair-cut-foreign"

# hkamutil_import: the sample's users, a listing, bad files.
cp "$board/ZQ/users.csv" "$corpus/hkamutil_import/users.csv"
"$bin/hkamutil" list "$db/deleted" --all --csv >"$corpus/hkamutil_import/listing.csv"
printf 'name,level\r\n"QUOTED, NAME",V\r\n"ANN ""X"" OTHER",R\r\n' >"$corpus/hkamutil_import/quoted.csv"
printf 'name,level\nSAME,V\nsame,R\n' >"$corpus/hkamutil_import/duplicate.csv"
printf 'level\nV\n' >"$corpus/hkamutil_import/no-name.csv"
printf 'name,deleted\nA,1\nA,0\nB,2\n' >"$corpus/hkamutil_import/bad-flag.csv"
head -c 2000 "$work/400.csv" >"$corpus/hkamutil_import/many.csv"
"$bin/hkamutil" list "$db/deleted" --all --csv --all-fields --with-passwords \
  >"$corpus/hkamutil_import/all-fields.csv"
"$bin/hkamutil" list "$db/deleted" --all --json --with-passwords --codepage 437 \
  >"$corpus/hkamutil_import/listing.json"
printf '{"name":"JO BLOGGS","level":"V","home":"Le\\u00e9ds"}\n\n{"name":"ANN","deleted":true}\n' \
  >"$corpus/hkamutil_import/lines.json"

# hkamutil_commands: pairs and scripts of commands, their words split by tabs.
printf 'set\tJO BLOGGS\t--level\tX\t--home\tLEEDS\nget\tjo bloggs\t--json\nlist\t--name\tj[a-o]*\t--csv\nadd\tNEW ONE\t--level\tV\t--phone\t555\ndelete\tNEW ONE\nundelete\tNEW ONE\nreorg\nbackup\nfind\t--hash\t0x1234\t--caller-no\t7\nstats\t--json\n' \
  >"$work/commands"
printf 'set\tANN OTHER\t--credit\t70000\nset\tANN OTHER\t--banned\t1\ndelete\tANN OTHER\nadd\tANN OTHER\t--deleted\nrepair\nlist\t--all\t--name\t*[!]X]?\ncheck\n' \
  >"$work/commands2"
printf 'set\tCALLER 5\t--caller-no\t5\t--prior-read\t9\t--highest-read\t0x10\nget\tCALLER 5\t--caller-no\t5\nadd\tCALLER 21\t--caller-no\t21\ndelete\tCALLER 21\n' \
  >"$work/commands-usermsg"
pack "$db/sample.CTL" "$db/sample.IDX" "$work/commands" >"$corpus/hkamutil_commands/sample"
pack "$db/deleted.CTL" "$db/deleted.IDX" "$work/commands2" >"$corpus/hkamutil_commands/deleted"
pack "$work/short.CTL" "$work/count.IDX" "$work/commands" >"$corpus/hkamutil_commands/damaged"
pack "$db/m503.CTL" "$db/m503.IDX" "$work/commands-usermsg" "$work/usermsg" \
  >"$corpus/hkamutil_commands/usermsg"

# command_lines: a first byte choosing the program (even: hkamutil), then
# the words, each ended by a zero byte.
printf '\x01/AV\0/Ihello.txt\0/Mc:\\mail\\private\0/SJo_Sysop' >"$corpus/command_lines/helomat"
printf '\x01/A\0/AVV\0/L\0/M' >"$corpus/command_lines/helomat-bad"
printf '\x01?' >"$corpus/command_lines/helomat-help"
printf '\x00--kind\0usermsg\0import\0C:\\ZQ\\USER\0-\0--no-reuse' >"$corpus/command_lines/hkamutil"
printf '\x00get\0--json\0BASE\0--\0-NAME\0--caller-no=7' >"$corpus/command_lines/hkamutil-dashes"
printf '\x00list\0--help' >"$corpus/command_lines/hkamutil-help"
printf '\x00check\0C:USER' >"$corpus/command_lines/hkamutil-drive-base"

# helomat_run: the board's files in order, then the fault rule and level.
zq=$board/ZQ
run_input() {  # NAME MESSAGE.CTL RULE-AND-LEVEL [ZQUSER.BBS]
  printf '%b' "$3" >"$work/last"
  pack "$zq/ZQ.CNF" "${4:-$zq/ZQUSER.BBS}" "$zq/ZQMDIR.BBS" "$zq/hello.txt" "$zq/USER.CTL" \
    "$zq/USER.IDX" "$2" "$work/last" >"$corpus/helomat_run/$1"
}
run_input first-post "$work/empty.ctl" '\nV'
run_input third-post "$ctl" '\nV'
run_input other-level "$ctl" '\nR'
printf 'R ANN OTHER X 2400 ANSI\r\n' >"$work/ann.bbs"
run_input other-caller "$ctl" '\nR' "$work/ann.bbs"
printf 'V NO BODY X 2400 ANSI\r\n' >"$work/nobody.bbs"
run_input unknown-caller "$ctl" '\nV' "$work/nobody.bbs"
run_input text-write-fails "$ctl" 'write:2:fail:ENOSPC\nV'
run_input header-write-short "$ctl" 'write:1:short\nV'
run_input lock-held "$ctl" 'lock:1:fail:EACCES\nV'
run_input template-read-fails "$ctl" 'read:9:fail\nV'
head -c 200 "$ctl" >"$work/cut.ctl"
run_input damaged-length "$work/cut.ctl" '\nV'
damage "$ctl" "$work/last32767.ctl" 128 '\xff\x7f'
run_input last-32767 "$work/last32767.ctl" '\nV'
damage "$ctl" "$work/negative.ctl" 128 '\x00\x80'
run_input last-negative "$work/negative.ctl" '\nV'
pack "$zq/ZQ.CNF" "$zq/ZQUSER.BBS" >"$corpus/helomat_run/no-message-base-list"

# zq_cnf, zq_user, zq_mdir: the board's files and their awkward cases.
long=$(printf 'x%.0s' $(seq 1 120))
cp "$zq/ZQ.CNF" "$corpus/zq_cnf/sample"
printf 'NODES 2\r\nLO\r\nLO C:\\LOGS\r\n' >"$corpus/zq_cnf/empty-value"
printf '%s LO in a later piece\r\nLO C:\\%s\r\n' "$long" "$long" >"$corpus/zq_cnf/long-lines"
printf 'LO C:\\LO\0GS\r\nLO D:\\\r\n' >"$corpus/zq_cnf/zero-byte"
printf 'lo c:\\logs\r\nMSGS C:\\MAIL\x1aLO C:\\HIDDEN\r\n' >"$corpus/zq_cnf/ctrl-z"
cp "$zq/ZQUSER.BBS" "$corpus/zq_user/sample"
printf '  V\tJO\n\nBLOGGS  VISITOR 2400 ANSI EXTRA\r\n' >"$corpus/zq_user/separators"
printf 'V JO\0HIDDEN\nBLOGGS X\r\n' >"$corpus/zq_user/zero-byte"
printf 'V ABCDEFGHIJKLMNOP QRSTUVWXYZABCDE\r\n' >"$corpus/zq_user/name-too-long"
printf 'V JO' >"$corpus/zq_user/one-name"
printf 'C:\\MAIL\\PRIVATE' >"$work/parmm"
pack "$work/parmm" "$zq/ZQMDIR.BBS" >"$corpus/zq_mdir/sample"
printf 'C:\\MAIL\\PUBLIC' >"$work/public"
pack "$work/public" "$zq/ZQMDIR.BBS" >"$corpus/zq_mdir/public-only"
printf 'C:\\MAIL\\PRIVATE\n--8<--\n%s c:\\mail\\private\r\n^C:\\MAIL\\PRIVATE\0\r\n' "$long" \
  >"$corpus/zq_mdir/pieces"
printf 'D:\\NONE\n--8<--\nC:\\MAIL\\PRIVATE\r\n' >"$corpus/zq_mdir/not-listed"

# message_ctl: MESSAGE.CTL, then the template.
pack "$ctl" "$zq/hello.txt" >"$corpus/message_ctl/sample"
pack "$work/empty.ctl" "$zq/hello.txt" >"$corpus/message_ctl/empty"
cp "$work/cut.ctl" "$corpus/message_ctl/damaged-length"
cp "$work/last32767.ctl" "$corpus/message_ctl/last-32767"
cp "$work/negative.ctl" "$corpus/message_ctl/last-negative"
printf 'Dear %%F and %%F\r\n%s%%F\r\nno line end' "$long" >"$work/marks.txt"
pack "$ctl" "$work/marks.txt" >"$corpus/message_ctl/marks"

# msgctl: message bases as they are and damaged.
cp "$ctl" "$corpus/msgctl/two-headers"
cp "$work/cut.ctl" "$corpus/msgctl/partial-header"
cp "$work/negative.ctl" "$corpus/msgctl/negative"
{ head -c 128 "$ctl" | tr '\000' '\377'; } >"$corpus/msgctl/no-terminators"
: >"$corpus/msgctl/empty"

du -sh "$corpus"/* | sed "s|$top/||"
