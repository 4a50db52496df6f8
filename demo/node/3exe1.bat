@ECHO OFF
REM Clock
clock %1 %2
