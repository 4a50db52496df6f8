; INT14ECH.COM: a DOS door that talks to COM1 only through the BIOS (int 14h), as simple doors
; and FOSSIL-less programs do: greets the caller by the name in C:\DOOR.SYS, echoes every key
; until "q" and ends. The BIOS tells nothing of carrier, so it does not wait for one.
; nasm -f bin -o INT14ECH.COM int14echo.asm
        cpu     8086
        org     100h

%define SEND_BYTE send_byte

start:
        mov     ax, 00e3h               ; initialise: 9600 baud, no parity, 1 stop, 8 bits
        xor     dx, dx                  ; COM1
        int     14h

        mov     si, text_hello
        call    send_text
        call    find_caller_name
        call    send_text
        mov     si, text_prompt
        call    send_text

.echo:
        mov     ah, 03h
        xor     dx, dx
        int     14h
        test    ah, 01h                 ; data ready
        jz      .echo
        mov     ah, 02h                 ; receive
        xor     dx, dx
        int     14h
        test    ah, 80h                 ; timed out: nothing after all
        jnz     .echo
        cmp     al, 'q'
        je      .quit
        call    send_byte
        jmp     .echo
.quit:
        mov     si, text_bye
        call    send_text
        mov     ax, 4c00h
        int     21h

; Sends AL through int 14h.
send_byte:
        push    dx
        mov     ah, 01h
        xor     dx, dx
        int     14h
        pop     dx
        ret

%include "door_common.inc"

text_hello      db      "INT 14h door. Hello, ", 0

section .bss
drop_buffer     resb    DROP_BUFFER_SIZE
