// KeyMatrixTable: which host keys press each bit of the keyboard matrix. One line per bit; each
// lists its host keys in the order they are tried (the first pressed one decides).
#include "machine/Key.h"
#include "platform/KeyCodes.h"

namespace PC8801 {

using namespace VK;

const KeyBitEntries KeyMatrixTable[16][8] = {
    {
        // row 0: ten-key 0-7; the pad's editing codes (Num Lock off); cursors as ten-key
        {{NUMPAD0, KeyAny}, {INSERT, KeyPlain}},                           // 0
        {{NUMPAD1, KeyAny}, {END, KeyPlain}},                              // 1
        {{NUMPAD2, KeyAny}, {DOWN, KeyPlain}, {DOWN, KeyTenKeyHeld}},      // 2
        {{NUMPAD3, KeyAny}, {NEXT, KeyPlain}},                             // 3
        {{NUMPAD4, KeyAny}, {LEFT, KeyPlain}, {LEFT, KeyTenKeyHeld}},      // 4
        {{NUMPAD5, KeyAny}, {CLEAR, KeyPlain}},                            // 5
        {{NUMPAD6, KeyAny}, {RIGHT, KeyPlain}, {RIGHT, KeyTenKeyHeld}},    // 6
        {{NUMPAD7, KeyAny}, {HOME, KeyPlain}},                             // 7
    },
    {
        // row 1: ten-key 8, 9, *, +, =, comma, period, RETURN
        {{NUMPAD8, KeyAny}, {UP, KeyPlain}, {UP, KeyTenKeyHeld}},          // 0
        {{NUMPAD9, KeyAny}, {PRIOR, KeyPlain}},                            // 1
        {{MULTIPLY, KeyAny}},                                              // 2
        {{ADD, KeyAny}},                                                   // 3
        {},                                                                // 4 ten-key =
        {{SEPARATOR, KeyAny}, {DELETE, KeyPlain}},                         // 5
        {{DECIMAL, KeyAny}},                                               // 6
        {{RETURN, KeyAny}},                                                // 7
    },
    {
        // row 2: @ A-G
        {{OEM_3, KeyAny}},  // 0 @
        {{'A', KeyAny}},    // 1
        {{'B', KeyAny}},    // 2
        {{'C', KeyAny}},    // 3
        {{'D', KeyAny}},    // 4
        {{'E', KeyAny}},    // 5
        {{'F', KeyAny}},    // 6
        {{'G', KeyAny}},    // 7
    },
    {
        // row 3: H-O
        {{'H', KeyAny}},  // 0
        {{'I', KeyAny}},  // 1
        {{'J', KeyAny}},  // 2
        {{'K', KeyAny}},  // 3
        {{'L', KeyAny}},  // 4
        {{'M', KeyAny}},  // 5
        {{'N', KeyAny}},  // 6
        {{'O', KeyAny}},  // 7
    },
    {
        // row 4: P-W
        {{'P', KeyAny}},  // 0
        {{'Q', KeyAny}},  // 1
        {{'R', KeyAny}},  // 2
        {{'S', KeyAny}},  // 3
        {{'T', KeyAny}},  // 4
        {{'U', KeyAny}},  // 5
        {{'V', KeyAny}},  // 6
        {{'W', KeyAny}},  // 7
    },
    {
        // row 5: X Y Z [ yen ] ^ -
        {{'X', KeyAny}},        // 0
        {{'Y', KeyAny}},        // 1
        {{'Z', KeyAny}},        // 2
        {{OEM_4, KeyAny}},      // 3 [
        {{OEM_5, KeyAny}},      // 4 yen
        {{OEM_6, KeyAny}},      // 5 ]
        {{OEM_7, KeyAny}},      // 6 ^
        {{OEM_MINUS, KeyAny}},  // 7 -
    },
    {
        // row 6: 0-7
        {{'0', KeyAny}},  // 0
        {{'1', KeyAny}},  // 1
        {{'2', KeyAny}},  // 2
        {{'3', KeyAny}},  // 3
        {{'4', KeyAny}},  // 4
        {{'5', KeyAny}},  // 5
        {{'6', KeyAny}},  // 6
        {{'7', KeyAny}},  // 7
    },
    {
        // row 7: 8 9 : ; , . / _
        {{'8', KeyAny}},         // 0
        {{'9', KeyAny}},         // 1
        {{OEM_1, KeyAny}},       // 2 :
        {{OEM_PLUS, KeyAny}},    // 3 ;
        {{OEM_COMMA, KeyAny}},   // 4 ,
        {{OEM_PERIOD, KeyAny}},  // 5 .
        {{OEM_2, KeyAny}},       // 6 /
        {{OEM_102, KeyAny}},     // 7 _
    },
    {
        // row 8: CLR/HOME, cursor up, right, INS/DEL, GRPH, KANA, SHIFT, CTRL
        {{HOME, KeyExtended}},                                                  // 0 CLR/HOME
        {{UP, KeyNoTenKeyExt}, {DOWN, KeyNModeHeld}},                           // 1 up
        {{RIGHT, KeyNoTenKeyExt}, {LEFT, KeyNModeHeld}},                        // 2 right
        {{BACK, KeyAny}, {INSERT, KeyExtended}, {DELETE, KeyExtended}},         // 3 INS/DEL
        {{MENU, KeyAny}},                                                       // 4 GRPH
        {{SCROLL, KeyToggled}},                                                 // 5 KANA
        {{SHIFT, KeyAny}, {F6, KeyAny}, {F7, KeyAny}, {F8, KeyAny}, {F9, KeyAny},
         {F10, KeyAny}, {INSERT, KeyExtended}, {DOWN, KeyNModeCursor}},         // 6 SHIFT
        {{CONTROL, KeyAny}},                                                    // 7 CTRL
    },
    {
        // row 9: STOP, f.1-f.5, space, ESC; F6-F10 are f.1-f.5 with SHIFT
        {{F11, KeyAny}, {PAUSE, KeyAny}},                                // 0 STOP
        {{F1, KeyAny}, {F6, KeyAny}},                                    // 1 f.1
        {{F2, KeyAny}, {F7, KeyAny}},                                    // 2 f.2
        {{F3, KeyAny}, {F8, KeyAny}},                                    // 3 f.3
        {{F4, KeyAny}, {F9, KeyAny}},                                    // 4 f.4
        {{F5, KeyAny}, {F10, KeyAny}},                                   // 5 f.5
        {{SPACE, KeyAny}, {CONVERT, KeyAny}, {NONCONVERT, KeyAny}},      // 6 space
        {{ESCAPE, KeyAny}},                                              // 7 ESC
    },
    {
        // row 10: TAB, cursor down, left, HELP, COPY, ten-key -, /, CAPS
        {{TAB, KeyAny}},                          // 0 TAB
        {{DOWN, KeyNoTenKeyExt}},                 // 1 down
        {{LEFT, KeyNoTenKeyExt}},                 // 2 left
        {{END, KeyExtended}, {HELP, KeyAny}},     // 3 HELP
        {{F12, KeyAny}},                          // 4 COPY
        {{SUBTRACT, KeyAny}},                     // 5 ten-key -
        {{DIVIDE, KeyAny}},                       // 6 ten-key /
        {{CAPITAL, KeyToggled}},                  // 7 CAPS
    },
    {
        // row 11: ROLL UP, ROLL DOWN
        {{NEXT, KeyExtended}},   // 0 ROLL UP
        {{PRIOR, KeyExtended}},  // 1 ROLL DOWN
        {},                      // 2
        {},                      // 3
        {},                      // 4
        {},                      // 5
        {},                      // 6
        {},                      // 7
    },
    {
        // row 12: f.6-f.10, BS, INS, DEL
        {{F6, KeyAny}},              // 0 f.6
        {{F7, KeyAny}},              // 1 f.7
        {{F8, KeyAny}},              // 2 f.8
        {{F9, KeyAny}},              // 3 f.9
        {{F10, KeyAny}},             // 4 f.10
        {{BACK, KeyAny}},            // 5 BS
        {{INSERT, KeyExtended}},     // 6 INS
        {{DELETE, KeyExtended}},     // 7 DEL
    },
    {
        // row 13: conversion keys, full/half width
        {{CONVERT, KeyAny}},                       // 0 henkan
        {{NONCONVERT, KeyAny}, {ACCEPT, KeyAny}},  // 1 kettei
        {},                                        // 2
        {{OEM_ENLW, KeyAny}},                      // 3 zenkaku
        {},                                        // 4
        {},                                        // 5
        {},                                        // 6
        {},                                        // 7
    },
    {
        // row 14: the two RETURN keys, the two SHIFT keys
        {{RETURN, KeyPlain}},     // 0 main RETURN
        {{RETURN, KeyExtended}},  // 1 ten-key RETURN
        {{LSHIFT, KeyAny}},       // 2 left SHIFT
        {{RSHIFT, KeyAny}},       // 3 right SHIFT
        {},                       // 4
        {},                       // 5
        {},                       // 6
        {},                       // 7
    },
    {
        // row 15: never pressed
        {}, {}, {}, {}, {}, {}, {}, {},
    },
};

}  // namespace PC8801
