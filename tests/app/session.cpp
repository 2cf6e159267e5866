/*
 * Swaps standard input for a pipe and starts the headless screen before each test, undoes both
 * afterwards, and lets tests write keys into the pipe and read back the text and attributes of
 * screen cells.
 */
#include "tests/app/session.h"

#include "app/app.h"
#include "screen/screentext.h"
#include "screen/terminal.h"
#include "screen/tvport.h"

#include <unistd.h>

namespace apptest {

void Session::SetUp()
{
    InTempDir::SetUp();
    makeMode = 0;
    restoreMode = 0;
    TERM_ForceHeadless(true);
    int fds[2];
    ASSERT_EQ(pipe(fds), 0);
    // The real standard input is kept before dup2 replaces it, so that TearDown can put it back.
    savedInput_ = dup(STDIN_FILENO);
    ASSERT_GE(dup2(fds[0], STDIN_FILENO), 0);
    close(fds[0]);
    keysFd_ = fds[1];
    VP_Init();
    TC_Init();
}

void Session::TearDown()
{
    TC_Done();
    VP_Done();
    dup2(savedInput_, STDIN_FILENO);
    close(savedInput_);
    close(keysFd_);
    makeMode = 0;
    restoreMode = 0;
    InTempDir::TearDown();
}

void Session::Keys(const std::string& keys) const
{
    ASSERT_EQ(write(keysFd_, keys.data(), keys.size()), static_cast<ssize_t>(keys.size()));
}

std::string Session::Row(int row)
{
    std::string text = VP_ScreenRow(row);
    while (!text.empty() && text.back() == ' ') {
        text.pop_back();
    }
    return text;
}

uint8_t Session::Attr(int column, int row)
{
    return VP_CellAttr(column, row);
}

int Session::Find(const std::string& text, int row)
{
    // One byte is added per cell, so an offset in line is also a column.
    std::string line;
    for (int column = 0; column < 80; ++column) {
        line += static_cast<char>(VP_CellChar(column, row));
    }
    const size_t at = line.find(text);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

} // namespace apptest
