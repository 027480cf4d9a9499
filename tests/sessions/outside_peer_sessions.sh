#!/usr/bin/env bash
# Runs `periphery sessions` with the example plan against a simulated Vesk receiver in another
# process behind a pty, in real time: checks the progress and the result, that the receiver got
# exactly the stop and the 28 checksummed session commands in order (and nothing else) on the
# controller's port, and that it holds the plan afterwards.
set -euo pipefail
bench=$1; cli=$2; plan=$3
work=$(mktemp -d)
trap 'kill "$pid" 2>/dev/null || true; wait "$pid" 2>/dev/null || true; rm -rf "$work"' EXIT
"$bench" --language vesk --transcript --print-sessions </dev/null >"$work/bench" 2>"$work/transcript" &
pid=$!
for _ in $(seq 100); do [ -s "$work/bench" ] && break; sleep 0.05; done
tty=$(head -n 1 "$work/bench")
[ -c "$tty" ] || { echo "no pty from periphery-bench"; exit 1; }
"$cli" --device "$tty" sessions "$plan" >"$work/out" 2>"$work/err" || { cat "$work/out" "$work/err"; exit 1; }
cat "$work/out"
kill -TERM "$pid"   # the bench prints its session tree and stops
wait "$pid" || true

grep -qx 'Plan survey.plan: 3 of 16 jobs, 2 of 8 commands, 3 of 16 slots active; the rest is cleared.' "$work/out"
grep -qxF '[##############################] 30/30' "$work/out"
grep -qx 'Session plan written into the receiver: 28 commands sent, session mode on.' "$work/out"

# Every command line the receiver took on the controller's port, in order.
sed -n 's/^ *[0-9.]\+ a \+<- //p' "$work/transcript" >"$work/got"
cat >"$work/want" <<'LINES'
dm
%ACT_SESS%set,/par/sess/mode,off@AE
%CLEAR_SESS_ACT%set,/par/sess/active,n@71
%SET_SESS_JOB0%set,/par/sess/job/0,{0d1h0m0s,1,1,/dev/null}@4A
%SET_SESS_JOB1%set,/par/sess/job/1,{0d0h30m0s,5,1,/dev/null}@1F
%SET_SESS_JOB2%set,/par/sess/job/2,{1d0h0m0s,30,1,/dev/null}@0A
%CLEAR_SESS_JOB3%set,/par/sess/job/3,{_d_h_m_s,0,0,/dev/null}@F5
%CLEAR_SESS_JOB4%set,/par/sess/job/4,{_d_h_m_s,0,0,/dev/null}@F5
%CLEAR_SESS_JOB5%set,/par/sess/job/5,{_d_h_m_s,0,0,/dev/null}@F5
%CLEAR_SESS_JOB6%set,/par/sess/job/6,{_d_h_m_s,0,0,/dev/null}@F5
%CLEAR_SESS_JOB7%set,/par/sess/job/7,{_d_h_m_s,0,0,/dev/null}@F5
%CLEAR_SESS_JOB8%set,/par/sess/job/8,{_d_h_m_s,0,0,/dev/null}@F5
%CLEAR_SESS_JOB9%set,/par/sess/job/9,{_d_h_m_s,0,0,/dev/null}@F5
%CLEAR_SESS_JOB10%set,/par/sess/job/10,{_d_h_m_s,0,0,/dev/null}@A0
%CLEAR_SESS_JOB11%set,/par/sess/job/11,{_d_h_m_s,0,0,/dev/null}@E1
%CLEAR_SESS_JOB12%set,/par/sess/job/12,{_d_h_m_s,0,0,/dev/null}@22
%CLEAR_SESS_JOB13%set,/par/sess/job/13,{_d_h_m_s,0,0,/dev/null}@63
%CLEAR_SESS_JOB14%set,/par/sess/job/14,{_d_h_m_s,0,0,/dev/null}@A5
%CLEAR_SESS_JOB15%set,/par/sess/job/15,{_d_h_m_s,0,0,/dev/null}@E4
%SET_SESS_CMD0%set,/par/sess/cmds/0,"em,/dev/ser/a,/msg/nmea/GGA"@B0
%SET_SESS_CMD1%set,/par/sess/cmds/1,"dm,/dev/ser/a"@66
%CLEAR_SESS_CMD2%set,/par/sess/cmds/2,""@C3
%CLEAR_SESS_CMD3%set,/par/sess/cmds/3,""@D7
%CLEAR_SESS_CMD4%set,/par/sess/cmds/4,""@BB
%CLEAR_SESS_CMD5%set,/par/sess/cmds/5,""@AF
%CLEAR_SESS_CMD6%set,/par/sess/cmds/6,""@93
%CLEAR_SESS_CMD7%set,/par/sess/cmds/7,""@87
%SET_SESS_ACT%set,/par/sess/active,{y,y,y,n,n,n,n,n,n,n,n,n,n,n,n,n}@5F
%ACT_SESS%set,/par/sess/mode,on@F3
LINES
diff -u "$work/want" "$work/got"

# What the receiver keeps.
grep -qxF '/par/sess/mode on' "$work/bench"
grep -qxF '/par/sess/active {y,y,y,n,n,n,n,n,n,n,n,n,n,n,n,n}' "$work/bench"
grep -qxF '/par/sess/job/1 {0d0h30m0s,5,1,/dev/null}' "$work/bench"
grep -qxF '/par/sess/job/3 {_d_h_m_s,0,0,/dev/null}' "$work/bench"
grep -qxF '/par/sess/cmds/0 "em,/dev/ser/a,/msg/nmea/GGA"' "$work/bench"
grep -qxF '/par/sess/cmds/2 ""' "$work/bench"
echo "outside peer (sessions): ok"
