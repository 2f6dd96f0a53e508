; Records one block of 3000 bytes on the tape once one is mounted (port 40h bit 2, the carrier),
; stops the motor (the deck writes the tape back) and waits: what is left unsaved stays so until
; the program ends.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        xor a                   ; the USART's reset sequence: whatever word it expects,
        out (21h), a            ; after the internal reset comes the mode
        out (21h), a
        out (21h), a
        ld a, 40h               ; internal reset
        out (21h), a
        ld a, 4Eh               ; mode: asynchronous x16, 8 bits, no parity
        out (21h), a
wait:   in a, (40h)
        and 04h
        jr z, wait
        ld a, 11h               ; command: transmit enable, error reset
        out (21h), a
        ld a, 08h               ; motor on
        out (30h), a
        ld hl, 3000
send:   ld a, l
        out (20h), a
        dec hl
        ld a, h
        or l
        jr nz, send
        xor a                   ; motor off: the tape is written back
        out (30h), a
idle:   jr idle

        org 7FFFh               ; a whole 32 KiB ROM
        db 0FFh
