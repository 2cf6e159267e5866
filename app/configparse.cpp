/*
 * Turns the configuration's bytes into whitespace-separated words and checks each as a name or a
 * 16-bit number. The input is read once, forwards, so the calls must come in the order ReadCount,
 * ReadRecord for each record, ReadEnd. Between them the parser carries the frame total and the
 * line numbers that Fail puts into its report.
 */
#include "app/configparse.h"

#include "app/frametable.h"

#include <cctype>

int FileConfigInput::Get()
{
    return std::getc(file_);
}

bool ParseInt16(const std::string& token, int16_t& value)
{
    size_t i = 0;
    bool negative = false;
    if (i < token.size() && (token[i] == '-' || token[i] == '+')) {
        negative = token[i] == '-';
        ++i;
    }
    // An empty token or a lone sign has no digits and is refused.
    if (i == token.size()) {
        return false;
    }
    int32_t magnitude = 0;
    for (; i < token.size(); ++i) {
        const auto c = static_cast<unsigned char>(token[i]);
        if (!std::isdigit(c)) {
            return false;
        }
        magnitude = magnitude * 10 + (c - '0');
        // Tested at each digit, so a long token cannot overflow: the largest value reached is
        // 32767 * 10 + 9. 32768 itself passes here because -32768 is valid; without the minus sign
        // it is refused below.
        if (magnitude > 32768) {
            return false;
        }
    }
    const int32_t result = negative ? -magnitude : magnitude;
    if (result > INT16_MAX) {
        return false;
    }
    value = static_cast<int16_t>(result);
    return true;
}

std::string ShownWord(const std::string& word, size_t limit)
{
    std::string shown;
    for (size_t i = 0; i < word.size() && i < limit; ++i) {
        shown += ShownChar(static_cast<unsigned char>(word[i]));
    }
    if (word.size() > limit) {
        shown += "...";
    }
    return shown;
}

bool ConfigParser::Fail(std::string text)
{
    error_ = wordLine_ > 0 ? "VORTALIS.CFG, line " + std::to_string(wordLine_) + ": " : "VORTALIS.CFG: ";
    error_ += text;
    return false;
}

bool ConfigParser::NextWord(std::string& word)
{
    word.clear();
    int c = input_.Get();
    while (c != EOF && std::isspace(c)) {
        line_ += c == '\n' ? 1 : 0;
        c = input_.Get();
    }
    // At the end of the file wordLine_ keeps the line of the last word found, so a report of a
    // missing word points there.
    if (c != EOF) {
        wordLine_ = line_;
    }
    while (c != EOF && !std::isspace(c)) {
        word += static_cast<char>(c);
        c = input_.Get();
    }
    // The newline that ends a word is already consumed, so it is counted here or not at all.
    line_ += c == '\n' ? 1 : 0;
    return !word.empty();
}

bool ConfigParser::ReadCount(int16_t& count)
{
    std::string token;
    if (!NextWord(token)) {
        return Fail("the file holds no record count.");
    }
    if (!ParseInt16(token, count)) {
        return Fail("the record count '" + ShownWord(token) + "' is not a number.");
    }
    if (count < 1 || count > kMaxFrameRecords) {
        return Fail("the record count " + std::to_string(count) + " is outside 1 to " +
                    std::to_string(kMaxFrameRecords) + ".");
    }
    return true;
}

bool ConfigParser::ReadEnd(int16_t count)
{
    std::string word;
    if (NextWord(word)) {
        return Fail("the record count says " + std::to_string(count) + ", but more runs follow ('" +
                    ShownWord(word) + "').");
    }
    if (frameTotal_ == 0) {
        // This fault belongs to no single line, so Fail is made to leave the line number out.
        wordLine_ = 0;
        return Fail("no run takes a frame, so there is nothing to build.");
    }
    return true;
}

namespace {
// Made only for a report: a run of many records reads them all without it.
std::string Place(int16_t index, int16_t count)
{
    return "record " + std::to_string(index + 1) + " of " + std::to_string(count);
}
} // namespace

bool ConfigParser::ReadRecord(int16_t index, int16_t count, std::string& word, int16_t& frameCount)
{
    if (!NextWord(word)) {
        return Fail("the file ends before " + Place(index, count) + ".");
    }
    std::string& token = token_;
    if (!NextWord(token)) {
        return Fail("the file ends before the frame count of " + Place(index, count) + ".");
    }
    if (!ParseInt16(token, frameCount)) {
        return Fail("the frame count '" + ShownWord(token) + "' of '" + ShownWord(word) +
                    "' is not a number from -32768 to 32767.");
    }
    // Negative counts are accepted but not added, so they cannot make room for frames beyond the
    // limit: 5, -3 and 4 total 9.
    if (frameCount > 0) {
        frameTotal_ += frameCount;
    }
    if (frameTotal_ > maxFrames_) {
        return Fail("more than " + std::to_string(maxFrames_) + " frames do not fit one patch set.");
    }
    return true;
}
