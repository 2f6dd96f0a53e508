; Turns the beeper on and loops: a steady 2400 Hz tone for the sound output tests.

        org 0
        di
        ld a, 20h               ; port 40h bit 5: the beeper
        out (40h), a
loop:   jr loop
