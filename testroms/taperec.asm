; Records on the tape again and again, as a program that saves in a loop does. Each round waits
; for a tape (port 40h bit 2, the carrier), records a block of 16 bytes through the USART with the
; motor on, stops the motor (the deck writes the tape back), counts the round in RESULT+0 and
; pauses about 40 ms at 4 MHz.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        ld hl, 0
        ld (RESULT + 0), hl
        xor a                   ; the USART's reset sequence: whatever word it expects,
        out (21h), a            ; after the internal reset comes the mode
        out (21h), a
        out (21h), a
        ld a, 40h               ; internal reset
        out (21h), a
        ld a, 4Eh               ; mode: asynchronous x16, 8 bits, no parity
        out (21h), a
        ld a, 0A5h
        ld (DONE), a
round:  in a, (40h)
        and 04h
        jr z, round
        ld a, 11h               ; command: transmit enable, error reset
        out (21h), a
        ld a, 08h               ; motor on
        out (30h), a
        ld b, 16
send:   ld a, b
        out (20h), a
        djnz send
        xor a                   ; motor off: the tape is written back
        out (30h), a
        ld hl, (RESULT + 0)
        inc hl
        ld (RESULT + 0), hl
        ld bc, 6000             ; 6000 x 26 clocks
pause:  dec bc
        ld a, b
        or c
        jr nz, pause
        jr round

        org 7FFFh               ; a whole 32 KiB ROM
        db 0FFh
