; Takes the first FM board's timer-B interrupt (line 4) in IM 2, with the board's mask open
; (port 32h bit 7 clear), and counts it at RESULT+0 (16 bits); RESULT+2 keeps the status port
; as the last handler read it. Each handler clears the timer's flag, which lowers the chip's
; line, and opens the priority level again.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        ld hl, 0
        ld (RESULT + 0), hl
        ld (RESULT + 2), hl
        ld hl, sound
        ld (VECTORS + 8), hl
        ld a, VECTORS shr 8
        ld i, a
        im 2
        xor a                   ; no clock, VRTC or serial requests
        out (0E6h), a
        ld a, 05h               ; level: lines 0-4
        out (0E4h), a
        ld a, 26h               ; timer B: 256 - 200 counts
        out (44h), a
        ld a, 200
        out (45h), a
        ld a, 27h
        out (44h), a
        ld a, 2Ah               ; reset flag B, enable flag B, load B
        out (45h), a
        xor a                   ; open the board's interrupt mask
        out (32h), a
        ld a, 0A5h
        ld (DONE), a
        ei
idle:   halt
        jr idle

sound:  push af
        push hl
        in a, (44h)
        ld (RESULT + 2), a
        ld hl, (RESULT + 0)
        inc hl
        ld (RESULT + 0), hl
        ld a, 27h
        out (44h), a
        ld a, 2Ah               ; the flag drops, timer B runs on
        out (45h), a
        ld a, 05h
        out (0E4h), a
        pop hl
        pop af
        ei
        reti

        org 7FFFh
        db 0FFh
