@ECHO OFF
REM About DOS Doors
bulletin dos %1 %2
