@ECHO OFF
REM Big Guess: 1 to 1000
guess %1 %2 1000
