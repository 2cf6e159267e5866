#pragma once
#include "tools/wadimage.h"

#include <array>
#include <cstddef>
#include <cstdint>

using RemapTable = std::array<uint8_t, 256>;

// The demo's recolouring: the red ramp and the green ramp of the Doom palette
// change places, and so do the dark reds and the blues. Each pair has the
// same length and runs from light to dark, so shading survives.
RemapTable PIC_RecolourTable();

// Remaps the palette indices of one picture in the Doom picture format, in
// place. The whole picture is checked first: a picture that is malformed in
// any way (a column or post outside the data, a post over the header or over
// another post's bytes) is left exactly as it was and false returned. Columns
// that share their posts are remapped once.
bool PIC_Remap(uint8_t* picture, size_t size, const RemapTable& table);

struct RecolourCount {
    uint32_t sprites = 0;    // records between the sprite markers
    uint32_t recoloured = 0; // of those, pictures remapped
};

// Every record between S_START and S_END (or SS_START and SS_END).
bool PIC_IsSpriteStart(const std::string& name);
bool PIC_IsSpriteEnd(const std::string& name);
RecolourCount PIC_RecolourSprites(WadImage& image, const RemapTable& table);
