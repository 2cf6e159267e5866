#pragma once
// An in-process session of the installer's screen, headless, in a fresh
// working directory, with keys fed to standard input through a pipe. Each
// test hands over exactly the keys its steps take: the end of the input
// would end the process ("User Abort").
#include "tests/app/appfixture.h"

#include <string>

namespace apptest {

class Session : public InTempDir {
protected:
    void SetUp() override;
    void TearDown() override;

    void Keys(const std::string& keys) const;
    // Screen row (0-based) as text, with trailing blanks cut.
    static std::string Row(int row);
    static uint8_t Attr(int column, int row);
    // The first 0-based column of text on row, or -1.
    static int Find(const std::string& text, int row);

private:
    int savedInput_ = -1;
    int keysFd_ = -1;
};

} // namespace apptest
