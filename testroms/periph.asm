; Reaches the board peripherals through their ports and stores what they answer at RESULT:
;   +0, +1   kanji ROM 1, word 1234h: port E9h, then E8h
;   +2, +3   kanji ROM 2, word 0001h: port EDh, then ECh
;   +4..+9   the calendar's 48-bit register read back after setting SETTIME serially
;   +10, +11 the two USARTs' status after a mode and a command
        include "pc88.inc"

        org 0
        di
        ld sp, STACK

        ld a, 34h
        out (0E8h), a
        ld a, 12h
        out (0E9h), a
        in a, (0E9h)
        ld (RESULT + 0), a
        in a, (0E8h)
        ld (RESULT + 1), a
        ld a, 01h
        out (0ECh), a
        xor a
        out (0EDh), a
        in a, (0EDh)
        ld (RESULT + 2), a
        in a, (0ECh)
        ld (RESULT + 3), a

        ; The calendar starts in the 48-bit mode: commands are shifted in behind the data.
        ld a, 1                 ; register shift, so the data reaches the register
        call shiftcmd
        call strobe
        ld hl, SETTIME
        ld b, 6
        call shiftbytes
        ld a, 2                 ; time set
        call shiftcmd
        call strobe
        ld a, 3                 ; time read (in hold only the command register shifts)
        call shiftcmd
        call strobe
        ld a, 1                 ; register shift: data out on
        call shiftcmd
        call strobe
        ld hl, RESULT + 4
        ld b, 6
readbyte:
        ld c, 0
        ld d, 8
readbit:
        in a, (40h)
        and 10h                 ; data out
        add a, 0F0h             ; into the carry
        rr c                    ; first bit ends in bit 0
        xor a
        call clockbit
        dec d
        jr nz, readbit
        ld (hl), c
        inc hl
        djnz readbyte

        ld a, 4Eh               ; x16, 8 bits, no parity, 1 stop
        out (21h), a
        ld a, 15h               ; receiver and transmitter on, error reset
        out (21h), a
        in a, (21h)
        ld (RESULT + 10), a
        ld a, 4Eh
        out (0C3h), a
        ld a, 05h
        out (0C3h), a
        in a, (0C3h)
        ld (RESULT + 11), a

        ld a, 0A5h
        ld (DONE), a
idle:   jr idle

; Shifts the 6 bytes at HL into the calendar, low bit first. Uses A, B, C, D, HL.
shiftbytes:
        ld c, (hl)
        ld d, 8
sb1:    ld a, c
        and 1
        call clockbit
        srl c
        dec d
        jr nz, sb1
        inc hl
        djnz shiftbytes
        ret

; Shifts the 4-bit command in A into the calendar, low bit first. Uses A, C, D.
shiftcmd:
        ld c, a
        ld d, 4
sc1:    ld a, c
        and 1
        call clockbit
        srl c
        dec d
        jr nz, sc1
        ret

; One shift clock with data in = A (0 or 1), command bits 7. Uses A.
clockbit:
        rlca
        rlca
        rlca
        or 07h
        out (10h), a
        ld a, 04h
        out (40h), a
        xor a
        out (40h), a
        ret

; Runs the command held in the serial command register (command bits 7). Uses A.
strobe: ld a, 07h
        out (10h), a
        ld a, 02h
        out (40h), a
        xor a
        out (40h), a
        ret

; 2025-05-06 07:08:09, a Tuesday: second, minute, hour, day, month << 4 | weekday, year.
SETTIME:
        db 09h, 08h, 07h, 06h, 52h, 25h
