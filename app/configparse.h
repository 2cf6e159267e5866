#pragma once
// The tokens of the configuration file: a record count, then that many pairs
// of a name word and a frame count, separated by any whitespace. Every
// token is checked, so a damaged file ends the run before the old patch set
// is touched instead of building from garbage; a report names the line.
#include <cstdint>
#include <cstdio>
#include <string>

class ConfigInput {
public:
    ConfigInput() = default;
    virtual ~ConfigInput() = default;
    ConfigInput(const ConfigInput&) = delete;
    ConfigInput& operator=(const ConfigInput&) = delete;
    // The next byte, or EOF.
    virtual int Get() = 0;
};

class FileConfigInput final : public ConfigInput {
public:
    explicit FileConfigInput(std::FILE* file) : file_(file) {}
    int Get() override;

private:
    std::FILE* file_;
};

class MemoryConfigInput final : public ConfigInput {
public:
    MemoryConfigInput(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    int Get() override { return position_ < size_ ? data_[position_++] : EOF; }

private:
    const uint8_t* data_;
    size_t size_;
    size_t position_ = 0;
};

class ConfigParser {
public:
    // maxFrames: the most frames that one patch set's index can take.
    ConfigParser(ConfigInput& input, int32_t maxFrames) : input_(input), maxFrames_(maxFrames) {}

    // Each gives false with Error() set when the file does not say what it
    // must at that place.
    bool ReadCount(int16_t& count);
    // Record number index (from 0) of count: the name word, read whole, and
    // its frame count.
    bool ReadRecord(int16_t index, int16_t count, std::string& word, int16_t& frameCount);
    // After the count's records: nothing follows them, and they take a
    // frame at least.
    bool ReadEnd(int16_t count);

    // The frames that the records own (counts of 0 or less own none).
    int32_t FrameTotal() const { return frameTotal_; }
    const std::string& Error() const { return error_; }

private:
    bool NextWord(std::string& word);
    // The text after the file's name and the line of the word read last.
    bool Fail(std::string text);

    ConfigInput& input_;
    int32_t maxFrames_;
    int32_t frameTotal_ = 0;
    std::string error_;
    // The frame count's token, its room kept from record to record.
    std::string token_;
    // The line being read, and the one the last word began on (0: none yet).
    int32_t line_ = 1;
    int32_t wordLine_ = 0;
};

// A word from the file made fit to be shown: control bytes become "?", and
// a long word is cut.
std::string ShownWord(const std::string& word, size_t limit = 24);
// One byte of such a word as shown: a control byte becomes '?'.
inline char ShownChar(unsigned char c)
{
    return (c < 0x20 || c == 0x7F) ? '?' : static_cast<char>(c);
}
// Parses a whole decimal token ("-12", "+3", "7") into 16 bits.
bool ParseInt16(const std::string& token, int16_t& value);
