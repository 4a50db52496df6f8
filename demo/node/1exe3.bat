@ECHO OFF
REM Quick Guess: 1 to 10
guess %1 %2 10
