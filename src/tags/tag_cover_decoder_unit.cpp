// The picture decoders behind DecodeCoverPicture (stb_image, Debian's libstb-dev), compiled once.
// Only the formats covers come in: the other stb decoders (TGA has no signature at all) would
// turn arbitrary bytes into pictures and widen what outside bytes can reach.
#define STBI_ONLY_JPEG
#define STBI_ONLY_PNG
#define STBI_ONLY_BMP
#define STBI_ONLY_GIF
#define STBI_NO_STDIO
#define STBI_NO_LINEAR
#define STBI_NO_HDR
#define STBI_MAX_DIMENSIONS 32768
#define STB_IMAGE_IMPLEMENTATION
#include <stb/stb_image.h>
