// Opens a WAD or Flex file and runs a few operations on it, for the tests
// whose outcome is a fatal report.
//   format_reports wad|flex <file> <mode> <size> [op arg...]...
// ops: read <i>, write <i> <bytes>, add <name>  (wad)
//      read <e>, write <e> <bytes>              (flex)
//      fault <plan>  install a fault plan (file/faultplan.h), counted from here
//      close 0
// "open <status>" and "done" go to standard error; a report ends the run first.
#include "format/flexfile.h"
#include "format/wadfile.h"
#include "file/faultplan.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace {
int16_t Number(const char* text)
{
    return static_cast<int16_t>(std::strtol(text, nullptr, 10));
}
} // namespace

int main(int argc, char** argv)
{
    if (argc < 5) {
        std::fputs("usage: format_reports wad|flex file mode size [op arg...]\n", stderr);
        return 2;
    }
    const bool wad = std::strcmp(argv[1], "wad") == 0;
    const char* path = argv[2];
    const int16_t mode = Number(argv[3]);
    const int16_t size = Number(argv[4]);
    std::vector<char> buffer(1 << 16, 'x');

    FaultPlan plan;
    WadFile wadFile;
    FlexFile flexFile;
    const int16_t status = wad ? wadFile.Open(path, mode, size) : flexFile.Open(path, mode, size);
    std::fprintf(stderr, "open %d\n", status);

    for (int i = 5; i + 1 < argc; i += 2) {
        const char* op = argv[i];
        const char* arg = argv[i + 1];
        if (std::strcmp(op, "read") == 0) {
            if (wad) {
                wadFile.ReadRecord(buffer.data(), Number(arg));
            } else {
                flexFile.ReadEntry(buffer.data(), Number(arg));
            }
        } else if (std::strcmp(op, "write") == 0 && i + 2 < argc) {
            const auto bytes = static_cast<uint32_t>(std::strtoul(argv[i + 2], nullptr, 10));
            if (wad) {
                wadFile.WriteRecord(buffer.data(), bytes, Number(arg));
            } else {
                flexFile.WriteEntry(buffer.data(), Number(arg), bytes);
            }
            ++i;
        } else if (std::strcmp(op, "add") == 0 && wad) {
            wadFile.AddRecord(arg);
        } else if (std::strcmp(op, "fault") == 0 && plan.Parse(arg)) {
            plan.Install();
        } else if (std::strcmp(op, "close") == 0) {
            if (wad) {
                wadFile.Close();
            } else {
                flexFile.Close();
            }
        } else {
            std::fprintf(stderr, "unknown op %s\n", op);
            return 2;
        }
    }
    std::fputs("done\n", stderr);
    return 0;
}
