#!/usr/bin/env python3
"""Writes a KRIX Script program of about N lines for the compiler's benchmark: globals,
functions with parameters and results, loops with waits, conditions of several
terms, integer and float arithmetic, as an author's large script would mix them.

usage: gen_krs_program.py LINES OUT.krs
"""
import sys

lines_wanted, out = int(sys.argv[1]), sys.argv[2]
head = [
    'include "standin.kxh"',
    "global score: int at 0",
    "global speed: float at 4",
    "global rounds: int at 8",
    "const LIMIT = 40",
]
lines = list(head)
n = 0
while len(lines) < lines_wanted:
    k = n
    lines += [
        "function step%d(a: int, b: int) -> int, int" % k,
        "    var t = a * 3 + b - %d" % (k % 97),
        "    if t > LIMIT and a != b or t < 0 then",
        "        t = t / 2",
        "    elseif t == %d then" % (k % 13),
        "        t += 1",
        "    else",
        "        t -= b % 7 + 1",
        "    end",
        "    return t, a + b",
        "end",
        "function run%d()" % k,
        "    var i = 0",
        "    var f = 0.5",
        "    while i < 3 do",
        "        var x, y = step%d(i, rounds)" % k,
        "        score += x - y * 2",
        "        f = f * 1.5 + float(i) - speed / 2.0",
        "        if not (score < 0) and (rounds == %d or x >= y) then" % (k % 5),
        "            rounds = (rounds + 1) % 1000",
        "        end",
        "        speed = f",
        "        i += 1",
        "        wait",
        "    end",
        "end",
        "run%d()" % k,
    ]
    n += 1
open(out, "w").write("\n".join(lines) + "\n")
