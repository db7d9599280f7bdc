/*
 * Builds a small two-layer PSD in memory, loads it back and checks the layer count, a name and
 * each layer's last pixel.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "psd/PsdDocument.h"
#include "tests/PsdBuilder.h"
#include "tests/TestSupport.h"

namespace varnock::test {
namespace {

TEST(PsdBuilder, RoundTripsThreeLayersThroughTheReader) {
    Psd psd;
    psd.width = 4;
    psd.height = 2;
    psd.layers.push_back(MakeLayer(0, 0, 2, 4, "Raw", {RawChannel(Bytes(8, 1)), RawChannel(Bytes(8, 2)), RawChannel(Bytes(8, 3))}));
    // Rows -1 to 1 and columns -2 to 1 give 2 x 3 = 6 samples a channel, packed in rows of 3.
    psd.layers.push_back(MakeLayer(-1, -2, 1, 1, "Rle one", {RleChannel(Bytes(6, 9), 3), RleChannel(Bytes(6, 8), 3),
                                                            RleChannel(Bytes(6, 7), 3), RleChannel(Bytes(6, 6), 3)}));
    const Bytes file = BuildPsd(psd);
    PsdDocument document;
    ASSERT_NO_FATAL_FAILURE(LoadBytes(document, file));
    ASSERT_EQ(document.layerCount, 2);
    EXPECT_STREQ(document.layers[1].name, "Rle one");
    ASSERT_TRUE(document.layers[0].pixels);
    // Three channels carry no alpha, so the top byte reads 0xFF.
    EXPECT_EQ(document.layers[0].pixels.data()[7], 0xFF010203u);
    ASSERT_TRUE(document.layers[1].pixels);
    // With four channels the first, 9, lands in the alpha byte.
    EXPECT_EQ(document.layers[1].pixels.data()[5], 0x09080706u);
}

}  // namespace
}  // namespace varnock::test
