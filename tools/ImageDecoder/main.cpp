// The image decoder program: see ImageDecoderProgram.hpp.
#include "ImageDecoder/ImageDecoderProgram.hpp"

int main(int argc, char** argv) { return vemora::runImageDecoder(argc, argv, vemora::decodeBoundedImage); }
