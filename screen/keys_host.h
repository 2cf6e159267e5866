#pragma once
#include <cstdint>
#include <deque>
#include <string>

// Keys as the PC's BIOS delivered them: scan code in the high byte,
// character code in the low byte; extended keys have character 0.
using Keystroke = uint16_t;

constexpr Keystroke MakeKeystroke(uint8_t character, uint8_t scan)
{
    return static_cast<Keystroke>((scan << 8) | character);
}

namespace scan {
constexpr uint8_t kEsc = 0x01;
constexpr uint8_t kBackspace = 0x0E;
constexpr uint8_t kTab = 0x0F;
constexpr uint8_t kEnter = 0x1C;
constexpr uint8_t kF1 = 0x3B; // F1 to F10 follow on
constexpr uint8_t kHome = 0x47;
constexpr uint8_t kUp = 0x48;
constexpr uint8_t kPgUp = 0x49;
constexpr uint8_t kLeft = 0x4B;
constexpr uint8_t kRight = 0x4D;
constexpr uint8_t kEnd = 0x4F;
constexpr uint8_t kDown = 0x50;
constexpr uint8_t kPgDn = 0x51;
constexpr uint8_t kIns = 0x52;
constexpr uint8_t kDel = 0x53;
constexpr uint8_t kF11 = 0x85;
constexpr uint8_t kF12 = 0x86;
} // namespace scan

// A byte below 128 as a terminal sends it: printable characters with their
// PC scan codes, control characters as the keys that make them ("\r" and
// "\n" Enter, DEL and ^H Backspace, ESC Esc, ^A Ctrl-A). False above 127.
bool KBD_FromAscii(uint8_t byte, Keystroke& key);
// A character beyond ASCII arrives as an Alt + keypad entry would: its code
// page 437 byte with scan code 0. False when code page 437 has no such
// character.
bool KBD_FromUnicode(char32_t character, Keystroke& key);
// An ncurses function-key code (KEY_UP, KEY_F(1), ...); false for keys the
// PC keyboard had no equivalent for.
bool KBD_FromCurses(int keyCode, Keystroke& key);

// Turns what a terminal sends into keystrokes: characters, and the escape
// sequences of the cursor and function keys (ESC [ ... and ESC O ...).
// An ESC followed by anything else is the Esc key, then that input; whether
// more input follows an ESC at all is the reader's call (Flush when none
// came in time). Unknown sequences are consumed and give no key.
class KeyDecoder {
public:
    // bytes: the units are bytes of UTF-8 text (a pipe); otherwise they are
    // characters already decoded (ncurses).
    explicit KeyDecoder(bool bytes) : bytes_(bytes) {}

    void Push(char32_t unit);
    void PushText(const std::string& text);
    // No more input came in time: a waiting ESC is the Esc key; a broken
    // sequence is dropped.
    void Flush();
    void Queue(Keystroke key) { keys_.push_back(key); }

    bool Pending() const { return state_ != State::kGround; }
    // An ESC with nothing after it yet.
    bool EscapePending() const { return state_ == State::kEscape; }
    bool HasKey() const { return !keys_.empty(); }
    Keystroke Pop();

private:
    enum class State { kGround, kEscape, kCsi, kSs3, kUtf8 };

    void Ground(char32_t unit);
    void FinishCsi(char32_t final);
    void FinishSs3(char32_t final);
    bool FinishCursor(char32_t final);
    void EmitRawUtf8();
    void Emit(bool ok, Keystroke key);

    bool bytes_;
    State state_ = State::kGround;
    std::string params_;
    uint8_t utf8_[4] = {};
    int utf8Have_ = 0;
    int utf8Need_ = 0;
    std::deque<Keystroke> keys_;
};
