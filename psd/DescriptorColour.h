#pragma once
// Colours as descriptors give them (a solid colour fill, the colour of a
// layer effect, a gradient's stops): an object whose class names the model
// and whose items are its components.

#include <string>

#include "psd/Descriptor.h"

namespace varnock {

// `model` is the descriptor's class: "RGBC" red, green, blue 0-255; "Grsc"
// grey 0-100, 100 black; "CMYC" cyan, magenta, yellow, black 0-100; "HSBC"
// hue in degrees, saturation and brightness 0-100. Empty: none was read.
struct PsdColour {
    std::string model;
    double components[4] = {};
};

// Reads a colour object; false (and `out` untouched) for a model it does not
// know or a component that is missing.
bool ReadDescriptorColour(const DescriptorValue& colour, PsdColour& out);

// The colour as 0..1 samples of a document with `colourChannels` channels
// (1 grey, 3 RGB, 4 CMYK), as the file stores them: grey and CMYK samples
// are the complement of their ink. An unknown model is black.
void ColourSamples(const PsdColour& colour, int colourChannels, float (&out)[4]);

}  // namespace varnock
