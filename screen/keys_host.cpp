/*
 * Turns terminal input into BIOS keystrokes in two layers. Stateless lookups map one ASCII byte,
 * Unicode character or curses code to a keystroke; above them KeyDecoder runs a state machine that
 * takes one unit at a time and queues finished keys for Pop. Push picks the step by state, and
 * Ground starts an escape sequence or a UTF-8 character. An unfinished sequence stays held between
 * calls, so the reader must call Flush when input pauses.
 */
#include "screen/keys_host.h"

#include "screen/cp437_host.h"

#include <curses.h>
#include <cstdlib>

namespace {
// PC scan codes of the US keyboard for the printable ASCII characters
// (0x20-0x7E), shifted or not.
constexpr uint8_t kPrintableScan[95] = {
    0x39, 0x02, 0x28, 0x04, 0x05, 0x06, 0x08, 0x28, // space ! " # $ % & '
    0x0A, 0x0B, 0x09, 0x0D, 0x33, 0x0C, 0x34, 0x35, // ( ) * + , - . /
    0x0B, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, // 0-7
    0x09, 0x0A, 0x27, 0x27, 0x33, 0x0D, 0x34, 0x35, // 8 9 : ; < = > ?
    0x03, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, // @ A-G
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // H-O
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, // P-W
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x07, 0x0C, // X Y Z [ \ ] ^ _
    0x29, 0x1E, 0x30, 0x2E, 0x20, 0x12, 0x21, 0x22, // ` a-g
    0x23, 0x17, 0x24, 0x25, 0x26, 0x32, 0x31, 0x18, // h-o
    0x19, 0x10, 0x13, 0x1F, 0x14, 0x16, 0x2F, 0x11, // p-w
    0x2D, 0x15, 0x2C, 0x1A, 0x2B, 0x1B, 0x29,       // x y z { | } ~
};

struct CursesKey {
    int code;
    Keystroke key;
};

Keystroke Extended(uint8_t scanCode)
{
    return MakeKeystroke(0, scanCode);
}
} // namespace

bool KBD_FromAscii(uint8_t byte, Keystroke& key)
{
    // The table ends at 0x7E, so DEL must stay out of this range. 'A' (0x41) reads entry 33, scan
    // code 0x1E, and becomes 0x1E41.
    if (byte >= 0x20 && byte < 0x7F) {
        key = MakeKeystroke(byte, kPrintableScan[byte - 0x20]);
        return true;
    }
    // These cases must come before the Ctrl + letter range, which also covers 0x08, 0x09, 0x0A and
    // 0x0D: Ctrl-H, I, J and M thus count as Backspace, Tab and Enter.
    switch (byte) {
    case 0x00:
        key = Extended(0x03); // Ctrl-@
        return true;
    case '\b':
    case 0x7F:
        key = MakeKeystroke('\b', scan::kBackspace);
        return true;
    case '\t':
        key = MakeKeystroke('\t', scan::kTab);
        return true;
    case '\n':
    case '\r':
        key = MakeKeystroke('\r', scan::kEnter);
        return true;
    case 0x1B:
        key = MakeKeystroke(0x1B, scan::kEsc);
        return true;
    case 0x1C: // Ctrl-\ Ctrl-] Ctrl-^ Ctrl-_
        key = MakeKeystroke(byte, 0x2B);
        return true;
    case 0x1D:
        key = MakeKeystroke(byte, 0x1B);
        return true;
    case 0x1E:
        key = MakeKeystroke(byte, 0x07);
        return true;
    case 0x1F:
        key = MakeKeystroke(byte, 0x0C);
        return true;
    default:
        break;
    }
    if (byte >= 0x01 && byte <= 0x1A) { // Ctrl + letter: the letter's scan code
        // ^C (3) looks up 'c', scan code 0x2E, but keeps its own control code as the character:
        // 0x2E03.
        key = MakeKeystroke(byte, kPrintableScan['a' + byte - 1 - 0x20]);
        return true;
    }
    // Just the bytes from 0x80 up get here; key is left untouched.
    return false;
}

bool KBD_FromUnicode(char32_t character, Keystroke& key)
{
    // ASCII takes the other path because it carries real scan codes, while the code page lookup
    // below gives scan code 0.
    if (character < 0x80) {
        return KBD_FromAscii(static_cast<uint8_t>(character), key);
    }
    uint8_t byte = 0;
    if (!CP437_FromUnicode(character, byte)) {
        return false;
    }
    key = MakeKeystroke(byte, 0);
    return true;
}

bool KBD_FromCurses(int keyCode, Keystroke& key)
{
    // F11 and F12 need rows of their own, as their scan codes do not follow F10's. Back-tab is
    // Tab's scan code with character 0 (0x0F00), which keeps it apart from Tab (0x0F09).
    static const CursesKey table[] = {
        {KEY_UP, Extended(scan::kUp)},       {KEY_DOWN, Extended(scan::kDown)},
        {KEY_LEFT, Extended(scan::kLeft)},   {KEY_RIGHT, Extended(scan::kRight)},
        {KEY_HOME, Extended(scan::kHome)},   {KEY_END, Extended(scan::kEnd)},
        {KEY_PPAGE, Extended(scan::kPgUp)},  {KEY_NPAGE, Extended(scan::kPgDn)},
        {KEY_IC, Extended(scan::kIns)},      {KEY_DC, Extended(scan::kDel)},
        {KEY_A1, Extended(scan::kHome)},     {KEY_A3, Extended(scan::kPgUp)},
        {KEY_C1, Extended(scan::kEnd)},      {KEY_C3, Extended(scan::kPgDn)},
        {KEY_F(11), Extended(scan::kF11)},   {KEY_F(12), Extended(scan::kF12)},
        {KEY_BTAB, Extended(scan::kTab)},
        {KEY_BACKSPACE, MakeKeystroke('\b', scan::kBackspace)},
        {KEY_ENTER, MakeKeystroke('\r', scan::kEnter)},
    };
    // Both numberings run without gaps here: F10 gives 0x3B + 9 = 0x44.
    if (keyCode >= KEY_F(1) && keyCode <= KEY_F(10)) {
        key = Extended(static_cast<uint8_t>(scan::kF1 + keyCode - KEY_F(1)));
        return true;
    }
    for (const CursesKey& entry : table) {
        if (entry.code == keyCode) {
            key = entry.key;
            return true;
        }
    }
    return false;
}

// Call only when HasKey() is true: front() on an empty deque is undefined.
Keystroke KeyDecoder::Pop()
{
    const Keystroke key = keys_.front();
    keys_.pop_front();
    return key;
}

// Takes a lookup's result directly, so a character without a keystroke vanishes silently.
void KeyDecoder::Emit(bool ok, Keystroke key)
{
    if (ok) {
        keys_.push_back(key);
    }
}

void KeyDecoder::PushText(const std::string& text)
{
    for (char c : text) {
        // Without the cast a signed char such as 0xC3 would widen to 0xFFFFFFC3 and no longer be a
        // byte.
        Push(static_cast<uint8_t>(c));
    }
}

// A unit that does not fit the sequence in progress is not lost: it goes on to Ground as fresh
// input.
void KeyDecoder::Push(char32_t unit)
{
    switch (state_) {
    case State::kGround:
        Ground(unit);
        return;
    case State::kEscape:
        if (unit == '[') {
            params_.clear();
            state_ = State::kCsi;
        } else if (unit == 'O') {
            state_ = State::kSs3;
        } else {
            Emit(true, MakeKeystroke(0x1B, scan::kEsc));
            // Reset before Ground, which may set a new state: of two ESCs in a row, the first
            // becomes the Esc key and the second waits again.
            state_ = State::kGround;
            Ground(unit);
        }
        return;
    case State::kCsi:
        if (unit >= 0x20 && unit <= 0x3F) {
            // Parameters past 16 characters are ignored but still consumed, so an endless sequence
            // cannot grow the string.
            if (params_.size() < 16) {
                params_ += static_cast<char>(unit);
            }
        } else if (unit >= 0x40 && unit <= 0x7E) {
            state_ = State::kGround;
            FinishCsi(unit);
        } else {
            // A control character or a unit above 0x7E breaks the sequence off; an ESC here begins
            // a new one.
            state_ = State::kGround;
            Ground(unit);
        }
        return;
    case State::kSs3:
        state_ = State::kGround;
        if (unit >= 0x40 && unit <= 0x7E) {
            FinishSs3(unit);
        } else {
            Ground(unit);
        }
        return;
    case State::kUtf8:
        if (unit >= 0x80 && unit <= 0xBF) {
            utf8_[utf8Have_++] = static_cast<uint8_t>(unit);
            if (utf8Have_ == utf8Need_) {
                // The mask strips the lead byte's length bits: 0x1F, 0x0F or 0x07 for 2, 3 or 4
                // bytes. C3 A9 gives 3, then (3 << 6) | 0x29 = 0xE9.
                char32_t c = utf8_[0] & (0x7F >> utf8Need_);
                for (int i = 1; i < utf8Need_; ++i) {
                    c = (c << 6) | (utf8_[i] & 0x3F);
                }
                static const char32_t kMinimum[5] = {0, 0, 0x80, 0x800, 0x10000};
                state_ = State::kGround;
                // Overlong forms, surrogates and values past Unicode's end are not characters, so
                // their bytes come out singly. E0 80 80 decodes to 0, below the 0x800 that three
                // bytes must reach.
                if (c < kMinimum[utf8Need_] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) {
                    EmitRawUtf8();
                } else {
                    Keystroke key = 0;
                    // Valid text that code page 437 lacks gives no key at all, unlike malformed
                    // bytes.
                    const bool known = KBD_FromUnicode(c, key);
                    Emit(known, key);
                }
            }
        } else {
            state_ = State::kGround;
            EmitRawUtf8();
            Ground(unit);
        }
        return;
    }
}

void KeyDecoder::Ground(char32_t unit)
{
    if (unit == 0x1B) {
        state_ = State::kEscape;
        return;
    }
    Keystroke key = 0;
    if (unit < 0x80 || !bytes_) {
        const bool known = KBD_FromUnicode(unit, key);
        Emit(known, key);
        return;
    }
    // A UTF-8 lead byte starts a character; any other high byte stands for
    // itself, as a code page 437 character.
    utf8_[0] = static_cast<uint8_t>(unit);
    utf8Have_ = 1;
    // C0 and C1 could only start overlong forms, and F5 and up only values beyond Unicode, so they
    // count as single characters.
    if (unit >= 0xC2 && unit <= 0xDF) {
        utf8Need_ = 2;
    } else if (unit >= 0xE0 && unit <= 0xEF) {
        utf8Need_ = 3;
    } else if (unit >= 0xF0 && unit <= 0xF4) {
        utf8Need_ = 4;
    } else {
        EmitRawUtf8();
        return;
    }
    state_ = State::kUtf8;
}

// Leaves state_ to the caller; clearing the count keeps the bytes from being sent twice.
void KeyDecoder::EmitRawUtf8()
{
    for (int i = 0; i < utf8Have_; ++i) {
        Emit(true, MakeKeystroke(utf8_[i], 0));
    }
    utf8Have_ = 0;
}

void KeyDecoder::FinishCsi(char32_t final)
{
    if (final == '~') {
        // atoi stops at the semicolon, so "3;5" is still 3, Del; no parameter gives 0, which
        // matches no key.
        const int number = std::atoi(params_.c_str());
        switch (number) {
        case 1:
        case 7:
            Emit(true, Extended(scan::kHome));
            return;
        case 2:
            Emit(true, Extended(scan::kIns));
            return;
        case 3:
            Emit(true, Extended(scan::kDel));
            return;
        case 4:
        case 8:
            Emit(true, Extended(scan::kEnd));
            return;
        case 5:
            Emit(true, Extended(scan::kPgUp));
            return;
        case 6:
            Emit(true, Extended(scan::kPgDn));
            return;
        case 23:
            Emit(true, Extended(scan::kF11));
            return;
        case 24:
            Emit(true, Extended(scan::kF12));
            return;
        default:
            break;
        }
        // F1-F5 are 11-15, F6-F10 are 17-21: 16 was never used.
        if (number >= 11 && number <= 15) {
            Emit(true, Extended(static_cast<uint8_t>(scan::kF1 + number - 11)));
        } else if (number >= 17 && number <= 21) {
            // 17 gives 0x3B + 5 = 0x40, F6.
            Emit(true, Extended(static_cast<uint8_t>(scan::kF1 + 5 + number - 17)));
        }
        return;
    }
    // Modifier parameters ("1;5A") are dropped: the BIOS keys are plain.
    if (!FinishCursor(final) && final == 'Z') {
        Emit(true, Extended(scan::kTab));
    }
}

// Shared by both sequence kinds, so ESC [ A and ESC O A are the same Up key. False lets the caller
// try its own finals.
bool KeyDecoder::FinishCursor(char32_t final)
{
    static const struct {
        char32_t final;
        uint8_t scan;
    } table[] = {{'A', scan::kUp},   {'B', scan::kDown}, {'C', scan::kRight},
                 {'D', scan::kLeft}, {'H', scan::kHome}, {'F', scan::kEnd}};
    for (const auto& entry : table) {
        if (entry.final == final) {
            Emit(true, Extended(entry.scan));
            return true;
        }
    }
    return false;
}

void KeyDecoder::FinishSs3(char32_t final)
{
    if (FinishCursor(final)) {
        return;
    }
    if (final >= 'P' && final <= 'S') {
        Emit(true, Extended(static_cast<uint8_t>(scan::kF1 + (final - 'P'))));
    } else if (final == 'M') { // keypad Enter
        Emit(true, MakeKeystroke('\r', scan::kEnter));
    }
}

// Incomplete ESC [ and ESC O sequences give nothing, while the bytes of an incomplete UTF-8
// character are kept as single keys.
void KeyDecoder::Flush()
{
    switch (state_) {
    case State::kEscape:
        Emit(true, MakeKeystroke(0x1B, scan::kEsc));
        break;
    case State::kUtf8:
        EmitRawUtf8();
        break;
    default:
        break;
    }
    state_ = State::kGround;
}
