; UARTECHO.COM: a DOS door that drives the 8250 at COM1 (3F8h) itself, as most doors do:
; raises DTR and RTS, waits for carrier (DCD), greets the caller by the name in C:\DOOR.SYS,
; echoes every key until "q" and ends; it ends at once when the carrier drops.
; nasm -f bin -o UARTECHO.COM uartecho.asm
        cpu     8086
        org     100h

COM1    equ     3f8h
RBR     equ     COM1 + 0                ; receive buffer / transmit holding register
IER     equ     COM1 + 1
LCR     equ     COM1 + 3
MCR     equ     COM1 + 4
LSR     equ     COM1 + 5
MSR     equ     COM1 + 6
LSR_DATA_READY  equ     01h
LSR_THR_EMPTY   equ     20h
MCR_DTR_RTS_OUT2 equ    0bh
MSR_DCD         equ     80h

%define SEND_BYTE send_byte

start:
        mov     dx, IER
        xor     al, al                  ; no interrupts: the door polls
        out     dx, al
        mov     dx, LCR
        mov     al, 03h                 ; 8 data bits, no parity, 1 stop bit
        out     dx, al
        mov     dx, MCR
        mov     al, MCR_DTR_RTS_OUT2
        out     dx, al
        mov     dx, MSR
.wait_carrier:
        in      al, dx
        test    al, MSR_DCD
        jz      .wait_carrier

        mov     si, text_hello
        call    send_text
        call    find_caller_name
        call    send_text
        mov     si, text_prompt
        call    send_text

.echo:
        mov     dx, MSR
        in      al, dx
        test    al, MSR_DCD
        jz      .carrier_lost
        mov     dx, LSR
        in      al, dx
        test    al, LSR_DATA_READY
        jz      .echo
        mov     dx, RBR
        in      al, dx
        cmp     al, 'q'
        je      .quit
        call    send_byte
        jmp     .echo
.quit:
        mov     si, text_bye
        call    send_text
        mov     ax, 4c00h
        int     21h
.carrier_lost:
        mov     ax, 4c01h
        int     21h

; Sends AL once the transmit holding register is free.
send_byte:
        push    ax
        mov     dx, LSR
.wait:
        in      al, dx
        test    al, LSR_THR_EMPTY
        jz      .wait
        pop     ax
        mov     dx, RBR
        out     dx, al
        ret

%include "door_common.inc"

text_hello      db      "UART door. Hello, ", 0

section .bss
drop_buffer     resb    DROP_BUFFER_SIZE
