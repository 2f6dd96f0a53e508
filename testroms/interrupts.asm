; Takes the VRTC (line 1) and 600 Hz clock (line 2) interrupts in IM 2 and counts them at
; RESULT: +0 clock count (16 bits), +2 VRTC count (16 bits), +4 count of any other vector.
; Each handler opens the priority level again (E4h), since acknowledging closes it.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        ld hl, 0
        ld (RESULT + 0), hl
        ld (RESULT + 2), hl
        ld (RESULT + 4), hl
        ld hl, VECTORS          ; every vector first counts as unexpected
        ld b, 8
fill:   ld de, other
        ld (hl), e
        inc hl
        ld (hl), d
        inc hl
        djnz fill
        ld hl, vrtc
        ld (VECTORS + 2), hl
        ld hl, clock
        ld (VECTORS + 4), hl
        ld a, VECTORS shr 8
        ld i, a
        im 2
        ld a, 03h               ; sources: clock and VRTC
        out (0E6h), a
        ld a, 03h               ; level: lines 0-2
        out (0E4h), a
        ld a, 0A5h
        ld (DONE), a
        ei
idle:   halt
        jr idle

clock:  push af
        push hl
        ld hl, (RESULT + 0)
        inc hl
        ld (RESULT + 0), hl
        jr done

vrtc:   push af
        push hl
        ld hl, (RESULT + 2)
        inc hl
        ld (RESULT + 2), hl
        jr done

other:  push af
        push hl
        ld hl, (RESULT + 4)
        inc hl
        ld (RESULT + 4), hl
done:   ld a, 03h
        out (0E4h), a
        pop hl
        pop af
        ei
        reti

        org 7FFFh
        db 0FFh
