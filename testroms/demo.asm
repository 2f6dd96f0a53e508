; The demo that the program starts on when no BASIC ROM is installed: a title screen on the
; 80 x 25 text screen, then every key pressed on the keyboard matrix (ports 00h-0Fh, active
; low) is echoed below it, and each press sounds the beeper (port 40h bit 5) for a few frames.
; Frames are paced by the vertical retrace bit of port 40h (bit 5).

        include "pc88.inc"

PREV    equ 8900h               ; last state of matrix rows 0-9
ROW     equ 8A00h               ; cursor row and column
COL     equ 8A01h
BEEPT   equ 8A02h               ; frames the beeper still sounds
FIRSTROW equ 6                  ; the input area: rows 6-23
LASTROW equ 23
CURSOR  equ 7Fh                 ; solid block of the font
BEEPON  equ 20h

        org 0
        di
        ld sp, STACK
        call init_text
        ld hl, texts
show:   ld e, (hl)              ; each entry: address (2 bytes), zero-terminated text
        inc hl
        ld d, (hl)
        inc hl
        ld a, d
        or e
        jr z, shown
        call print
        inc hl
        jr show
shown:  ld hl, TVRAM + 5 * ROWBYTES
        ld b, COLUMNS
rule:   ld (hl), '-'
        inc hl
        djnz rule
        call setup_dma
        call setup_crtc
        ld hl, PREV             ; every key up
        ld b, 10
clear:  ld (hl), 0FFh
        inc hl
        djnz clear
        xor a
        ld (BEEPT), a
        out (40h), a
        ld (COL), a
        ld a, FIRSTROW
        ld (ROW), a
        call draw_cursor
        ld a, 0A5h
        ld (DONE), a

frame:  in a, (40h)             ; wait for the retrace to start
        and 20h
        jr z, frame
        call scan
        call beep_tick
retrace:
        in a, (40h)             ; and to end
        and 20h
        jr nz, retrace
        jr frame

; Reads rows 0-9; every key that went down since the last frame is typed.
scan:   in a, (08h)
        and 40h                 ; SHIFT, active low
        ld hl, keys_shift
        jr z, sc_tab
        ld hl, keys
sc_tab: ld de, PREV
        ld c, 0
sc_row: in a, (c)
        ld b, a
        ld a, (de)              ; down now and up before
        cpl
        or b
        cpl
        push af
        ld a, b
        ld (de), a
        pop af
        ld b, 8
sc_bit: rrca
        jr nc, sc_next
        push af
        push bc
        push de
        push hl
        ld a, (hl)
        or a
        call nz, type
        pop hl
        pop de
        pop bc
        pop af
sc_next:
        inc hl
        djnz sc_bit
        inc de
        inc c
        ld a, c
        cp 10
        jr nz, sc_row
        ret

; Types the character in A (0Dh new line, 08h back space) and starts the beep.
type:   push af
        ld a, 6
        ld (BEEPT), a
        ld a, BEEPON
        out (40h), a
        pop af
        cp 0Dh
        jr z, newline
        cp 08h
        jr z, backspace
        push af
        call cursor_addr
        pop af
        ld (hl), a
        ld a, (COL)
        inc a
        ld (COL), a
        cp COLUMNS
        jr z, nl_wrap           ; the row is full: on to the next one
        jr draw_cursor
backspace:
        ld a, (COL)
        or a
        ret z
        call cursor_addr
        ld (hl), ' '
        ld a, (COL)
        dec a
        ld (COL), a
        jr draw_cursor
newline:
        call cursor_addr
        ld (hl), ' '            ; the cursor goes
nl_wrap:
        xor a
        ld (COL), a
        ld a, (ROW)
        inc a
        cp LASTROW + 1
        jr nz, nl_set
        call clear_input
        ld a, FIRSTROW
nl_set: ld (ROW), a
draw_cursor:
        call cursor_addr
        ld (hl), CURSOR
        ret

; HL := address of the cursor cell.
cursor_addr:
        ld hl, TVRAM
        ld de, ROWBYTES
        ld a, (ROW)
        or a
        jr z, ca_col
        ld b, a
ca_row: add hl, de
        djnz ca_row
ca_col: ld a, (COL)
        ld e, a
        ld d, 0
        add hl, de
        ret

clear_input:
        ld hl, TVRAM + FIRSTROW * ROWBYTES
        ld c, LASTROW - FIRSTROW + 1
ci_row: ld b, COLUMNS
ci_chr: ld (hl), ' '
        inc hl
        djnz ci_chr
        ld de, ROWBYTES - COLUMNS
        add hl, de
        dec c
        jr nz, ci_row
        ret

beep_tick:
        ld a, (BEEPT)
        or a
        ret z
        dec a
        ld (BEEPT), a
        ret nz
        out (40h), a            ; A = 0: beeper off
        ret

        include "text.inc"

texts:  dw TVRAM + 1 * ROWBYTES + 33
        db "Tarvolin demo", 0
        dw TVRAM + 3 * ROWBYTES + 2
        db "Type on the keyboard: the keys you press appear below.", 0
        dw TVRAM + 4 * ROWBYTES + 2
        db "Return starts a new line, Backspace erases; every key sounds the beeper.", 0
        dw TVRAM + 24 * ROWBYTES + 2
        db "Test machine ROM - keyboard matrix on ports 00h-0Fh", 0
        dw 0

; Characters of matrix rows 0-9, bit 0 first; 0 types nothing.
keys:   db "01234567"                           ; 0: ten-key 0-7
        db "89*+=,.", 0Dh                       ; 1: ten-key 8, 9, *, +, =, ",", ".", return
        db "@ABCDEFG"                           ; 2
        db "HIJKLMNO"                           ; 3
        db "PQRSTUVW"                           ; 4
        db "XYZ[\\]^-"                          ; 5
        db "01234567"                           ; 6
        db "89:;,./_"                           ; 7
        db 0, 0, 0, 08h, 0, 0, 0, 0             ; 8: back space
        db 0, 0, 0, 0, 0, 0, " ", 0             ; 9: space
keys_shift:
        db "01234567"
        db "89*+=,.", 0Dh
        db "`abcdefg"
        db "hijklmno"
        db "pqrstuvw"
        db "xyz{|}~="
        db 0, "!", 22h, "#$%&'"
        db "()*+<>?_"
        db 0, 0, 0, 08h, 0, 0, 0, 0
        db 0, 0, 0, 0, 0, 0, " ", 0

        org 7FFFh
        db 0FFh
