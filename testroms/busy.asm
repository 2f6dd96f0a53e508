; Keeps the CPU busy for the benchmark: block moves, arithmetic and port reads in a loop, with
; the 600 Hz clock interrupt taken in IM 2. RESULT+0 counts the interrupts, RESULT+2 the loops.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        ld hl, 0
        ld (RESULT + 0), hl
        ld (RESULT + 2), hl
        ld hl, clock
        ld (VECTORS + 4), hl
        ld a, VECTORS shr 8
        ld i, a
        im 2
        ld a, 01h               ; source: the clock
        out (0E6h), a
        ld a, 03h
        out (0E4h), a
        ld a, 0A5h
        ld (DONE), a
        ei
loop:   ld hl, 0000h            ; ROM to RAM, a short block
        ld de, 9000h
        ld bc, 0040h
        ldir
        ld ix, 9000h
        ld hl, 9100h
        ld b, 0
        xor a
sum:    add a, (ix + 1)         ; memory, index and arithmetic work
        xor c
        rlca
        ld (hl), a
        inc hl
        inc ix
        push bc
        call mix
        pop bc
        djnz sum
        in a, (31h)
        ld hl, (RESULT + 2)
        inc hl
        ld (RESULT + 2), hl
        jr loop

mix:    ld c, a
        srl c
        adc a, c
        ret nz
        inc a
        ret

clock:  push af
        push hl
        ld hl, (RESULT + 0)
        inc hl
        ld (RESULT + 0), hl
        ld a, 03h
        out (0E4h), a
        pop hl
        pop af
        ei
        reti

        org 7FFFh
        db 0FFh
