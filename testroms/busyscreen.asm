; The busiest frame a program makes, for the whole-machine benchmark. Every frame (counted by
; the VRTC interrupt) it writes one plane byte in every 16 graphics addresses, so that the whole
; 640 x 200 colour screen is repainted, and gives every text row a new colour, so that every text
; cell is repainted; the beeper sounds all the time. The rest of each frame goes on block moves,
; index arithmetic, calls and port reads; the CPU never halts. The VRTC and 600 Hz clock
; interrupts are taken in IM 2.
; RESULT+0 counts the clock interrupts, RESULT+2 the frames, RESULT+4 the repaints, RESULT+6
; the work loops.

        include "pc88.inc"

SEEN    equ RESULT + 8          ; frame count at the last repaint
PLANE   equ RESULT + 9          ; plane of the last repaint, 0-2

        org 0
        di
        ld sp, STACK
        ld hl, RESULT
        ld b, 10
clear:  ld (hl), 0
        inc hl
        djnz clear
        call init_text
        call fill_text
        call setup_dma
        call setup_crtc
        ld a, 19h               ; colour, graphics on, 200 lines
        out (31h), a
        ld a, 20h               ; beeper on
        out (40h), a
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
frame:  ld a, (RESULT + 2)
        ld (SEEN), a
        call repaint
work:   call crunch
        ld hl, (RESULT + 6)
        inc hl
        ld (RESULT + 6), hl
        ld a, (SEEN)
        ld b, a
        ld a, (RESULT + 2)
        cp b
        jr z, work
        jr frame

; One plane byte in each 16 addresses, the plane changing every frame, then the colour of the
; first attribute pair of every text row.
repaint:
        ld hl, (RESULT + 4)
        inc hl
        ld (RESULT + 4), hl
        ld a, (PLANE)
        inc a
        cp 3
        jr c, rp_plane
        xor a
rp_plane:
        ld (PLANE), a
        add a, 5Ch
        ld c, a
        out (c), a              ; the plane in C000h-FFFFh
        ld a, (RESULT + 4)
        ld hl, 0C000h
        ld de, 16
        ld b, 100
rp_gfx: rept 10
        ld (hl), a
        add hl, de
        endm
        djnz rp_gfx
        out (5Fh), a            ; main RAM again
        ld a, (RESULT + 4)
        rrca                    ; the count's low bits as colour bits 5-7
        rrca
        rrca
        and 0E0h
        or 08h                  ; colour form
        ld hl, TVRAM + COLUMNS + 1
        ld de, ROWBYTES
        ld b, ROWS
rp_text:
        ld (hl), a
        add hl, de
        djnz rp_text
        ret

; A slice of work: a block move from ROM to RAM, then arithmetic over it through IX.
crunch: ld hl, 0000h
        ld de, 9000h
        ld bc, 0040h
        ldir
        ld ix, 9000h
        ld hl, 9100h
        ld b, 32
        xor a
cr_sum: add a, (ix + 1)
        xor c
        rlca
        ld (hl), a
        inc hl
        inc ix
        push bc
        call mix
        pop bc
        djnz cr_sum
        in a, (31h)
        ret

mix:    ld c, a
        srl c
        adc a, c
        ret nz
        inc a
        ret

; Printable characters in every text cell, a different run on each row.
fill_text:
        ld hl, TVRAM
        ld c, ROWS
        ld a, 21h
ft_row: ld b, COLUMNS
ft_chr: ld (hl), a
        inc hl
        inc a
        cp 7Fh
        jr c, ft_next
        ld a, 21h
ft_next:
        djnz ft_chr
        ld de, 2 * ATTRPAIRS
        add hl, de
        dec c
        jr nz, ft_row
        ret

vrtc:   push af
        push hl
        ld hl, (RESULT + 2)
        inc hl
        ld (RESULT + 2), hl
        jr done

clock:  push af
        push hl
        ld hl, (RESULT + 0)
        inc hl
        ld (RESULT + 0), hl
done:   ld a, 03h
        out (0E4h), a
        pop hl
        pop af
        ei
        reti

        include "text.inc"

        org 7FFFh
        db 0FFh
