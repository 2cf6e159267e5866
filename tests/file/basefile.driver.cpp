// Base file misuse that ends in a fatal report, one scenario per run, in the
// working directory the test gives.
#include "file/basefile.h"
#include "file/faultplan.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <sys/stat.h>

// Each scenario makes its calls on one BaseFile. A fatal report ends the program inside them,
// while calls that come back reach the last lines and give "returned" and status 0.
int main(int argc, char** argv)
{
    const char* scenario = argc > 1 ? argv[1] : "";
    auto is = [&](const char* name) { return std::strcmp(scenario, name) == 0; };
    char buffer[16] = {};
    BaseFile file;

    if (is("read-unopened")) {
        file.Read(buffer, 10);
    } else if (is("read-zero-unopened")) {
        file.Read(buffer, 0);
    } else if (is("write-closed")) {
        file.Open("THERE.WAD", 2);
        file.Close();
        file.Write(buffer, 1);
    } else if (is("write-mode1-missing")) {
        file.Open("NONE.WAD", 1);
        // Printed before the write, so the test can see that Open itself came back and what status
        // it left.
        std::fprintf(stderr, "status %d\n", file.status);
        file.Write(buffer, 4);
    } else if (is("read-in-error")) {
        file.Open("THERE.WAD", 0);
        // Reads past the end of the file until the status changes, so the next Read starts on a
        // file already in error.
        while (file.status == 0) {
            file.ReadByte();
        }
        file.Read(buffer, 1);
    } else if (is("mode0-missing")) {
        file.Open("NONE.WAD", 0);
    } else if (is("constructed-missing")) {
        BaseFile constructed("NODIR\\NONE.WAD", 0, 1);
    } else if (is("no-handler")) {
        // The conversions in the name would show if the report used it as a format and not as
        // plain text.
        file.Open("NEW%s%d.WAD", 2, nullptr);
    } else if (is("long-mode0")) {
        // Exists, but does not fit the 255 characters of fileName.
        std::string path;
        // Each "./" adds two characters without changing which file is meant, so only the length
        // can be the obstacle.
        while (path.size() < BaseFile::kFileNameSize) {
            path += "./";
        }
        file.Open((path + "THERE.WAD").c_str(), 0);
    } else if (is("read-directory")) {
        mkdir("GAMES", 0755);
        file.Open("GAMES", 0);
    } else if (is("read-write-directory")) {
        mkdir("GAMES", 0755);
        // Created as GAMES but opened in lower case, and with mode 2 where the scenario above uses
        // mode 0.
        file.Open("games", 2);
        file.Read(buffer, 1);
    } else if (is("create-in-missing-folder")) {
        file.Open("NODIR/NEW.WAD", 2);
        file.Write(buffer, 1);
    } else if (is("open-denied")) {
        // The probe opens; the open for writing is refused, as for a
        // read-only file.
        FaultPlan plan;
        plan.FailNth(FileCall::Open, 2, EACCES);
        plan.Install();
        file.Open("THERE.WAD", 2);
        file.Read(buffer, 1);
    } else if (is("copy-oom")) {
        FaultPlan plan;
        plan.LimitCopyBuffer(0);
        plan.Install();
        file.Open("THERE.WAD", 2);
        file.CopyRange(0, 1, 2);
    } else {
        std::fputs("unknown scenario\n", stderr);
        return 2;
    }
    std::fputs("returned\n", stderr);
    return 0;
}
