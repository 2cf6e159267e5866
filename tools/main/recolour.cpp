// vortalis-recolour IN OUT: writes a copy of the IWAD IN to OUT in which
// every sprite picture has its palette indices remapped.
#include "tools/picture.h"
#include "tools/wadimage.h"

#include <cstdio>
#include <string>
#include <vector>

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: vortalis-recolour IN.WAD OUT.WAD\n");
        return 2;
    }
    std::vector<uint8_t> bytes;
    std::string error;
    WadImage image;
    if (!WI_ReadFile(argv[1], bytes, error) || !WI_Decode(bytes, image, error)) {
        std::fprintf(stderr, "vortalis-recolour: %s: %s\n", argv[1], error.c_str());
        return 1;
    }
    bytes.clear();
    const RecolourCount count = PIC_RecolourSprites(image, PIC_RecolourTable());
    if (!WI_WriteFile(argv[2], WI_Encode(image), error)) {
        std::fprintf(stderr, "vortalis-recolour: %s\n", error.c_str());
        return 1;
    }
    std::printf("%u sprites, %u recoloured, %u left as they were (not pictures)\n",
                count.sprites, count.recoloured, count.sprites - count.recoloured);
    return 0;
}
