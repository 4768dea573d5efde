#!/usr/bin/env bash
# The debug adapter as the test client starts it: kxrun.exe --dap under Wine.
exec wine "${KXRUN_EXE:?}" --dap
