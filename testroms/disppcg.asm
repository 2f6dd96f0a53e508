; Programmable characters: 80h becomes a checkerboard and 81h a box through ports 00h-02h;
; row 2 shows them beside the ROM's 'A'.

        include "pc88.inc"

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, checker
        ld a, 80h
        call pcg_char
        ld hl, box
        ld a, 81h
        call pcg_char
        ld hl, blocks
        call put_blocks
        call setup_dma
        call setup_crtc
        jp finish

; Writes the 8 rows at HL into PCG character A (80h-FFh).
pcg_char:
        sub 80h
        ld e, a
        ld d, 0
        sla e
        rl d
        sla e
        rl d
        sla e
        rl d
        ld b, 8
pcg_row:
        ld a, (hl)
        out (00h), a
        ld a, e
        out (01h), a
        ld a, d
        or 10h                  ; write strobe
        out (02h), a
        ld a, d
        out (02h), a
        inc hl
        inc de
        djnz pcg_row
        ret

        include "text.inc"
        include "display.inc"

checker:
        db 0AAh, 55h, 0AAh, 55h, 0AAh, 55h, 0AAh, 55h
box:    db 0FFh, 81h, 81h, 81h, 81h, 81h, 81h, 0FFh

blocks:
        dw TVRAM
        db t0e - t0
t0:     db "PROGRAMMABLE CHARACTERS"
t0e:
        dw TVRAM + 2 * ROWBYTES
        db 8
        db 80h, 81h, 80h, 81h, ' ', 'A', ' ', 80h
        dw 0

        org 7FFFh
        db 0FFh
